"""The alignment distance: worked examples, empty operands, the built-in weights, and
the module against the plain reference on random inputs."""
import itertools
import random
import sys

import pytest
from hypothesis import given, settings, strategies as st

import pyqorn
import reference
from pyqorn_fit import transitions_content
from reference import BUILTIN, INF

# Tables the worked examples use; None is the built-in table (no file).
TABLES = {
    "builtin": None,
    "letters": reference.letters_table(),
    "empty": {},
    "a_weighs_3": {b"a": {b"a": 3.0}},
}


@pytest.mark.parametrize(
    "table, extracted, desired, expected",
    [
        ("letters", "abc", "abc", 0.0),
        ("letters", "abc", "axc", 1.0),
        ("letters", "ab", "b", 2.0),
        ("letters", "b", "ab", 2.0),
        ("letters", "abcd", "abd", 2.0),
        ("letters", "a", "abc", 4.0),
        ("letters", "xyz", "abc", 3.0),
        ("letters", "sunday", "saturday", 5.0),
        # Up and left tie below the diagonal at the last cell: the walk goes diagonally.
        ("letters", "aba", "bab", 2.0),
        ("letters", "a", "A", 0.0),
        ("letters", "A", "a", 1.0),
        ("empty", "a", "a", 1.0),
        ("empty", "ab", "ab", 2.0),
        ("empty", "abc", "abc", 3.0),
        ("builtin", "hello", "hello", 0.0),
        ("builtin", "Hello", "hello", 0.0),
        ("builtin", "0", "o", 0.5),
        # The entry "rn" under "m" takes no part: only one-byte keys do.
        ("builtin", "rn", "m", 2.7),
        ("a_weighs_3", "a", "a", -2.0),
        # The -2 from above is not above -1, so it counts as 0; the step up adds 1.
        ("a_weighs_3", "aa", "a", -1.0),
    ],
)
def test_worked_examples(impl, table, extracted, desired, expected):
    assert impl.distance(extracted, desired, TABLES[table]) == expected


@pytest.mark.parametrize("table", ["builtin", "empty", "a_weighs_3"])
@pytest.mark.parametrize(
    "extracted, desired, expected",
    [
        ("", "abc", 6.0),
        ("abc", "", 6.0),
        ("", "", 0.0),
        ("é", "", 4.0),
        (b"", b"a\0", 4.0),
    ],
)
def test_an_empty_operand_costs_two_per_byte_of_the_other(impl, table, extracted, desired, expected):
    assert impl.distance(extracted, desired, TABLES[table]) == expected


def test_every_single_byte_weight_of_the_builtin_table_shows_as_one_minus_it():
    assert len(BUILTIN) == 97
    assert sum(len(inner) for inner in BUILTIN.values()) == 688
    wrong = []
    for d in range(256):
        # The desired byte is lowered, so an upper-case desired letter uses the
        # lower-case row.
        inner = BUILTIN.get(reference.lower(bytes([d])), {})
        for e in range(256):
            weight = inner.get(bytes([e]))
            expected = 1.0 if weight is None else 1.0 - weight
            got = pyqorn.distance(bytes([e]), bytes([d]))
            if got != expected:
                wrong.append((bytes([e]), bytes([d]), got, expected))
    assert wrong == []


# --- the module against the reference --------------------------------------------

# Bytes the built-in table knows, a comma and a quote for the file's quoting, and the
# two bytes of an accented letter; any other byte now and then.
ALPHABET = b'aAbBoO0lI1 rnm.,"\r\xc3\xa9'
# Random tables use fewer bytes, so that their pairs meet often in the strings.
TABLE_ALPHABET = b'aAb0,"\xc3'


def byte_strings(alphabet):
    return st.lists(
        st.one_of(st.sampled_from(alphabet), st.integers(0, 255)), max_size=12
    ).map(bytes)


strings = byte_strings(ALPHABET)
table_strings = byte_strings(TABLE_ALPHABET)
keys = st.one_of(
    st.sampled_from(TABLE_ALPHABET).map(lambda byte: bytes([byte])),
    st.lists(st.sampled_from(TABLE_ALPHABET), min_size=2, max_size=2).map(bytes),
)
# No subnormal weights: the writer refuses them, as the reader would skip them (the
# transitions file tests show that skip).
unit_weights = st.floats(sys.float_info.min, 1.0)
large_weights = st.one_of(
    unit_weights,
    st.floats(1.0, 4.0),
    st.floats(4.0, 1e308),
    st.sampled_from([1.5, 3.0, 1e300, INF]),
)


def allowed_chars(alphabet):
    return st.one_of(st.just(b""), st.lists(st.sampled_from(alphabet), max_size=4).map(bytes))


@pytest.fixture(scope="module")
def scratch_file(tmp_path_factory):
    """One file path per module, rewritten by every example."""
    return tmp_path_factory.mktemp("tables") / "table.csv"


@settings(max_examples=200, deadline=None)
@given(extracted=strings, desired=strings)
def test_builtin_table_distance_equals_the_reference(extracted, desired):
    assert pyqorn.distance(extracted, desired) == reference.distance(extracted, desired, BUILTIN)


@pytest.mark.parametrize("weights", [unit_weights, large_weights], ids=["unit", "above_one"])
@settings(max_examples=100, deadline=None)
@given(data=st.data())
def test_file_table_distance_equals_the_reference(scratch_file, weights, data):
    table = data.draw(st.dictionaries(keys, st.dictionaries(keys, weights, max_size=6), max_size=6))
    allowed = data.draw(allowed_chars(TABLE_ALPHABET))
    extracted, desired = data.draw(table_strings), data.draw(table_strings)
    content = transitions_content(table)
    scratch_file.write_bytes(content)
    expected = reference.distance(
        extracted, desired, reference.restrict(reference.read_transitions(content), allowed)
    )
    assert pyqorn.distance(extracted, desired, str(scratch_file), allowed) == expected


@settings(max_examples=100, deadline=None)
@given(extracted=strings, desired=strings, allowed=allowed_chars(ALPHABET))
def test_builtin_table_restricted_equals_the_reference(extracted, desired, allowed):
    expected = reference.distance(extracted, desired, reference.restrict(BUILTIN, allowed))
    assert pyqorn.distance(extracted, desired, "", allowed) == expected


def _long_pair(seed, length, edits):
    """A random string and a copy with some bytes replaced, dropped or doubled."""
    rng = random.Random(seed)
    extracted = bytearray(rng.choice(ALPHABET) for _ in range(length))
    desired = bytearray(extracted)
    for _ in range(edits):
        at = rng.randrange(len(desired))
        action = rng.choice(["replace", "drop", "double"])
        if action == "replace":
            desired[at] = rng.choice(ALPHABET)
        elif action == "drop":
            del desired[at]
        else:
            desired.insert(at, desired[at])
    return bytes(extracted), bytes(desired)


# Long enough that the kernel's two rows are reused many times over.
@pytest.mark.parametrize(
    "extracted, desired",
    [
        _long_pair(1, 320, 40),
        _long_pair(2, 450, 5),
        (b"abc", _long_pair(3, 400, 0)[0]),
        (_long_pair(4, 380, 0)[0], b"Or"),
    ],
    ids=["320_edited", "450_close", "short_against_long", "long_against_short"],
)
@pytest.mark.parametrize(
    "table", [None, {b"o": {b"0": 0.5, b"o": 1.0, b"O": 2.5}, b"l": {b"1": INF}}], ids=["builtin", "above_one"]
)
def test_long_strings_equal_the_reference(write_file, extracted, desired, table):
    path = "" if table is None else write_file(transitions_content(table))
    used = BUILTIN if table is None else reference.read_transitions(transitions_content(table))
    assert pyqorn.distance(extracted, desired, path) == reference.distance(extracted, desired, used)


@pytest.mark.parametrize("weight", [1.2, 1.5, 3.0, INF])
def test_all_short_strings_under_a_weight_above_one_equal_the_reference(write_file, weight):
    # Negative cells steer the fill and the walk through rules that random inputs
    # rarely reach; every pair of short strings over three bytes reaches them.
    table = {b"a": {b"a": weight}, b"b": {b"b": 1.0}}
    path = write_file(transitions_content(table))
    short = [bytes(s) for n in range(1, 4) for s in itertools.product(b"abc", repeat=n)]
    wrong = [
        (extracted, desired)
        for extracted in short
        for desired in short
        if pyqorn.distance(extracted, desired, path) != reference.distance(extracted, desired, table)
    ]
    assert wrong == []
