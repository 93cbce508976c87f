"""match: ranking a list of options by their distance to one extracted string."""
import collections
import random

import pytest
from hypothesis import given, settings, strategies as st

import pyqorn
import reference
from pyqorn_fit import transitions_content
from reference import BUILTIN, MISSING, Data, Items, Text, ranking, records, run_apart

@pytest.fixture
def letters_file(write_file):
    """A transitions file with weight 1.0 for each of a to z under itself and nothing else."""
    return write_file(transitions_content(reference.letters_table()))


def test_arguments_may_come_by_position_or_keyword(letters_file):
    by_position = records(pyqorn.match("ab", ["ay", "ab"], 2, letters_file, "ab"))
    assert by_position == [("ab", 0.0), ("ay", 1.0)]
    by_keyword = pyqorn.match(allowedChars="ab", transitionsFilepath=letters_file, N=2,
                              options=["ay", "ab"], extracted="ab")
    assert records(by_keyword) == by_position
    assert records(pyqorn.match("ab", ["ay", "ab"], 1, "", "")) == records(pyqorn.match("ab", ["ay", "ab"]))


@pytest.mark.parametrize("keyword", ["numResults", "transitions", "allowed", "n"])
def test_docstring_names_are_no_keywords(keyword):
    with pytest.raises(TypeError):
        pyqorn.match("a", ["a"], **{keyword: 1 if keyword in ("numResults", "n") else ""})


@pytest.mark.parametrize(
    "table, extracted, options, n, ranked",
    [
        ("letters", "ab", ["ax", "ay", "ab"], 3, [("ab", 0.0), ("ax", 1.0), ("ay", 1.0)]),
        ("letters", "ab", ["ax", "ay", "ab"], 2, [("ab", 0.0), ("ax", 1.0)]),
        ("letters", "ab", ["ay", "ab", "ax", "ab", "ay"], 5,
         [("ab", 0.0), ("ab", 0.0), ("ay", 1.0), ("ax", 1.0), ("ay", 1.0)]),
        # The option side is lowered for the distance, but each value keeps its case.
        ("builtin", "hello", ["hello", "Hello"], 2, [("hello", 0.0), ("Hello", 0.0)]),
        ("builtin", "hello", ["Hello", "hello"], 2, [("Hello", 0.0), ("hello", 0.0)]),
        # "1" has weight 0.8 under "l" and 0.2 under "i".
        ("builtin", "c1ty", ["city", "clty"], 2, [("clty", 1 - 0.8), ("city", 1 - 0.2)]),
    ],
)
def test_worked_examples(impl, table, extracted, options, n, ranked):
    table = reference.letters_table() if table == "letters" else None
    assert impl.match(extracted, options, n, table) == ranked


@pytest.mark.parametrize("weight, extracted, best", [(2.5, "bbaa", 0.0), (1.5, "bbaaa", 2.5)])
def test_weights_above_one_never_hide_the_best_option(impl, weight, extracted, best):
    # A weight above 1 makes a pairing cost less than nothing, and a letter paired
    # again and again keeps lowering the cells: 'bba' beats 'aa', which comes first.
    assert impl.match(extracted, ["aa", "bba"], 1, {b"a": {b"a": weight}}) == [("bba", best)]


@pytest.mark.parametrize("length", [33, 200, 1000])
def test_ties_keep_list_order_for_lists_of_any_length(length):
    # Case variants tie with each other, so the order among equal distances shows; the
    # near misses make the best N change hands along the list.
    pool = ["ab", "Ab", "aB", "AB", "ba", "xy", "a", "abc", "ABC", "", "cb", "Cb", "a6", "Ah", "ad", "0b", "abb",
            "aab", "b", "a b"]
    rng = random.Random(length)
    options = [rng.choice(pool) for _ in range(length)]
    for n in (1, 10, 33, length):
        assert records(pyqorn.match("ab", options, n)) == ranking("ab", options, n, BUILTIN)


@pytest.mark.parametrize(
    "n, kept", [(0, 0), (1, 1), (2, 2), (3, 3), (4, 3), (2**31 - 1, 3), (True, 1), (False, 0)]
)
def test_n_takes_the_first_n_records_or_all(n, kept):
    options = ["ay", "ab", "ax"]
    assert records(pyqorn.match("ab", options, n)) == ranking("ab", options, 3, BUILTIN)[:kept]


def test_default_n_gives_one_record_and_an_empty_list_gives_none():
    assert records(pyqorn.match("ab", ["ay", "ab", "ax"])) == [("ab", 0.0)]
    assert pyqorn.match("ab", []) == []
    assert pyqorn.match("ab", [], 5) == []


@pytest.mark.parametrize("n", [-1, -(2**31)])
@pytest.mark.parametrize("options", [[], ["ab", "ay"]])
def test_negative_n_is_a_length_error(n, options):
    with pytest.raises(ValueError, match="^vector too long$"):
        pyqorn.match("ab", options, n)


@pytest.mark.parametrize(
    "options",
    [
        ("ay", "ab", "ax"),
        Items(["ay", "ab", "ax"]),
        collections.deque(["ay", "ab", "ax"]),
        [Text("ay"), Data(b"ab"), "ax"],
        [b"ay", b"ab", b"ax"],
    ],
    ids=["tuple", "sequence", "deque", "subclasses", "bytes"],
)
def test_any_sequence_of_strings_is_accepted(options):
    assert records(pyqorn.match("ab", options, 3)) == [("ab", 0.0), ("ay", 1.0), ("ax", 1.0)]


def call(*args, **kwargs):
    return pytest.param(args, kwargs, id=repr(args + tuple(kwargs.values())))


@pytest.mark.parametrize(
    "args, kwargs",
    [
        call("ab", "ab", transitionsFilepath=MISSING),
        call("ab", b"ab", transitionsFilepath=MISSING),
        call("ab", bytearray(b"ab"), transitionsFilepath=MISSING),
        call("ab", {"ab"}, transitionsFilepath=MISSING),
        call("ab", {"ab": 1}, transitionsFilepath=MISSING),
        pytest.param(("ab", (option for option in ["ab"])), {"transitionsFilepath": MISSING}, id="generator"),
        call("ab", range(2), transitionsFilepath=MISSING),
        call("ab", None, transitionsFilepath=MISSING),
        call("ab", ["ab", None], transitionsFilepath=MISSING),
        call("ab", ["ab", 1], transitionsFilepath=MISSING),
        call("ab", ["ab", bytearray(b"ab")], transitionsFilepath=MISSING),
        call("ab", ["ab", "\ud800"], transitionsFilepath=MISSING),
        call(None, ["ab"], transitionsFilepath=MISSING),
        call(bytearray(b"ab"), ["ab"], transitionsFilepath=MISSING),
        call("ab", ["ab"], 1.0, MISSING),
        call("ab", ["ab"], 2.5, MISSING),
        call("ab", ["ab"], None, MISSING),
        call("ab", ["ab"], "1", MISSING),
        call("ab", ["ab"], 2**31, MISSING),
        call("ab", ["ab"], -(2**31) - 1, MISSING),
        call("ab", ["ab"], 1, None),
        call("ab", ["ab"], 1, MISSING, None),
        call("ab", ["ab"], 1, MISSING, "", ""),
        call("ab", transitionsFilepath=MISSING),
        call("ab", ["ab"], 1, MISSING, transitionsFilepath=MISSING),
    ],
)
def test_unconvertible_arguments_are_refused_before_the_table_is_prepared(capfd, args, kwargs):
    # Preparing the table would print two lines for the file that cannot be opened.
    with pytest.raises(TypeError):
        pyqorn.match(*args, **kwargs)
    assert capfd.readouterr().err == ""


def test_callers_list_is_unchanged_and_values_come_back_byte_for_byte():
    options = ["Straße", "ÉCOLE", "caf\u00e9".encode(), "日本", "a\x00b", "Hello", "😀"]
    before = list(options)
    ranked = pyqorn.match("cafe", options, len(options))
    assert options == before
    assert all(now is then for now, then in zip(options, before))
    texts = [o.decode() if isinstance(o, bytes) else o for o in options]
    assert sorted(match.value for match in ranked) == sorted(texts)
    assert all(type(match.value) is str for match in ranked)
    assert records(ranked) == ranking("cafe", texts, len(options), BUILTIN)


@pytest.mark.parametrize(
    "options, n, raises",
    [([], 1, False), ([], 0, False), (["ab"] * 50, 3, False), ([], -1, True), (["ab", "ax"], -1, True)],
)
def test_the_table_is_prepared_once_per_call(capfd, tmp_path, options, n, raises):
    missing = str(tmp_path / "missing.csv")
    if raises:
        with pytest.raises(ValueError, match="^vector too long$"):
            pyqorn.match("ab", options, n, missing)
    else:
        # An unopenable file falls back to the built-in table.
        assert records(pyqorn.match("ab", options, n, missing)) == records(pyqorn.match("ab", options, n))
    assert capfd.readouterr() == ("", f"Could not open transitions file: {missing}\nUsing default transitions map.\n")


@pytest.mark.parametrize(
    "extracted, options, ranked",
    [
        ("abc", ["", "abc"], [("abc", 0.0), ("", 6.0)]),
        ("", ["ab", "", "é"], [("", 0.0), ("ab", 4.0), ("é", 4.0)]),
        ("é", [""], [("", 4.0)]),
    ],
)
def test_an_empty_operand_costs_two_per_byte_of_the_other(impl, extracted, options, ranked):
    assert impl.match(extracted, options, len(options)) == ranked


# --- against the reference on random lists -------------------------------------

# Few characters and short strings, so that many distances tie.
ALPHABET = "abcAB1lIo0 .é"
extracted_strings = st.text(ALPHABET, max_size=8)


def lists_of(strings):
    # Lengths spread evenly up to 40: long lists are where the best N get selected.
    return st.integers(0, 40).flatmap(lambda length: st.lists(strings, min_size=length, max_size=length))


option_lists = lists_of(st.text(ALPHABET, max_size=5))
result_counts = st.sampled_from([1, 10, None])  # None: the whole list


def count(n, options):
    return len(options) if n is None else n


@settings(max_examples=150, deadline=None)
@given(extracted_strings, option_lists, result_counts)
def test_match_equals_the_reference_under_the_builtin_table(extracted, options, n):
    n = count(n, options)
    assert records(pyqorn.match(extracted, options, n)) == ranking(extracted, options, n, BUILTIN)


@settings(max_examples=100, deadline=None)
@given(extracted_strings, option_lists, result_counts, st.text("abclo1 rnA", max_size=6))
def test_match_equals_the_reference_under_allowed_characters(extracted, options, n, allowed):
    n = count(n, options)
    table = reference.restrict(BUILTIN, allowed.encode())
    assert records(pyqorn.match(extracted, options, n, "", allowed)) == ranking(extracted, options, n, table)


# Two letters and dense weights, so that the negative costs of weights above 1 often
# meet repeated letters, where an option judged by its cheapest pairings would be lost.
FILE_CELLS = ["0.5", "1.5", "2.5", "", "x"]


@st.composite
def transitions_files(draw):
    rows = draw(st.lists(st.tuples(st.sampled_from("ab"), st.lists(st.sampled_from(FILE_CELLS), min_size=2, max_size=3)),
                         min_size=1, max_size=4))
    return "\n".join(["x,a,b"] + [label + "," + ",".join(cells) for label, cells in rows]).encode()


@pytest.fixture(scope="module")
def scratch(tmp_path_factory):
    return tmp_path_factory.mktemp("transitions")


@settings(max_examples=150, deadline=None)
@given(st.text("ab", max_size=8), lists_of(st.text("ab", max_size=4)), result_counts, transitions_files(),
       st.sampled_from(["", "a", "ab"]))
def test_match_equals_the_reference_under_random_transitions_files(scratch, extracted, options, n, content,
                                                                    allowed):
    n = count(n, options)
    path = scratch / "table.csv"
    path.write_bytes(content)
    table = reference.restrict(reference.read_transitions(content), allowed.encode())
    ranked = pyqorn.match(extracted, options, n, str(path), allowed)
    assert records(ranked) == ranking(extracted, options, n, table)


# --- on both sides of every size limit ----------------------------------------------
# Here the plain reference would take minutes, so the expected ranking is the stable
# sort by pyqorn.distance, which the distance tests hold to the reference.

def ranked_by_distance(extracted, options, n):
    scored = [(option, pyqorn.distance(extracted, option)) for option in options]
    return sorted(scored, key=lambda record: record[1])[:n]


def test_extracted_strings_past_the_bucket_cap_rank_exactly(write_file):
    # Match sorts the options into a bucket per length below 1,024 bytes. Each of these
    # once crashed the interpreter or gave the same option twice.
    long_option = "a" * 1030
    path = write_file(f"k\n{long_option}\nOslo\nb\n".encode(), "options.csv")
    printed = run_apart("""
        import sys, pyqorn
        for extracted in ("a" * 1024, "a" * 1025, "a" * 5000):
            print([(m.value, m.distance) for m in pyqorn.match(extracted, ["Oslo", "a" * 1030, "b"], 3)])
            print([(m.value, m.distance) for m in pyqorn.matchf(extracted, sys.argv[1], "k", 2)])
    """, path)
    expected = []
    for extracted in ("a" * 1024, "a" * 1025, "a" * 5000):
        expected.append(ranked_by_distance(extracted, ["Oslo", long_option, "b"], 3))
        expected.append(ranked_by_distance(extracted, [long_option, "Oslo", "b"], 2))
    assert [eval(line) for line in printed.splitlines()] == expected
    assert expected[0][0] == (long_option, 6.0) and ("b", 2047.0) in expected[0]


# (extracted length, option length) on both sides of each limit of the ranking: a
# bucket per length below 1,024 bytes, the column scorer for extracted strings up to
# 4,096 bytes and up to 2**20 cells (q (p + 1)) per option, the row fills beyond.
LIMIT_SIZES = [(1023, 1024), (1024, 1023), (1024, 1030), (1030, 1024), (1025, 1025), (1025, 8), (8, 1025),
               (1023, 1025), (4095, 256), (4096, 255), (4097, 250), (250, 4097), (6000, 20)]
LONG_ALPHABET = "abcl1o0 "


def edited(rng, text, edits):
    """`text` with a few bytes replaced, dropped or added, near copies as a reading gives."""
    chars = list(text)
    for _ in range(edits):
        at = rng.randrange(len(chars) + 1)
        kind = rng.randrange(3)
        if kind == 0 and at < len(chars):
            chars[at] = rng.choice(LONG_ALPHABET)
        elif kind == 1 and at < len(chars):
            del chars[at]
        else:
            chars.insert(at, rng.choice(LONG_ALPHABET))
    return "".join(chars)


@settings(max_examples=20, deadline=None)
@given(st.sampled_from(LIMIT_SIZES), st.integers(0, 2**32), result_counts)
def test_match_equals_the_distances_on_both_sides_of_every_size_limit(sizes, seed, n):
    p, q = sizes
    rng = random.Random(seed)
    stem = "".join(rng.choice(LONG_ALPHABET) for _ in range(max(p, q) + 4))
    extracted = edited(rng, stem[:p], rng.randrange(4))
    options = [edited(rng, stem[:q + rng.randrange(-2, 3)], rng.randrange(6)) for _ in range(rng.randrange(1, 6))]
    n = count(n, options)
    assert records(pyqorn.match(extracted, options, n)) == ranked_by_distance(extracted, options, n)
