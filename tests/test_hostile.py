"""Hostile files and arguments: each gives its defined outcome, never a crash or a hang.

Every file below is read without a message on stderr: only a file that cannot be
opened is reported, and these all open.
"""
import sys
from concurrent.futures import ThreadPoolExecutor

import pytest

import pyqorn
import reference
from reference import BUILTIN, records

MILLION = 1_000_000
LETTERS = b"abcdefghijklmnopqrstuvwxyz"


def million_columns_table():
    # A million columns named a to z over and over. Row q has 0.25 in every column, so
    # its first weight under each letter stays; row z has one cell, in the last column,
    # which is letter (MILLION - 1) % 26 = n.
    header = b"x" + b"".join(b"," + LETTERS[j % 26:j % 26 + 1] for j in range(MILLION))
    return b"\n".join([header, b"q" + b",0.25" * MILLION, b"z" + b"," * MILLION + b"0.75"]) + b"\n"


# (file content, [(extracted, desired, expected distance)]); the weight of E under D
# costs 1 - weight for extracted E against desired D.
TRANSITIONS_FILES = {
    # NUL is a byte like any other: a key, and the end of a number within a cell.
    "nul_bytes": (b"x,a,\0\n\0,0.5\0junk,1\n",
                  [(b"\0", b"a", 0.5), (b"a", b"\0", 0.5), (b"\0", b"\0", 0.0), (b"a", b"a", 1.0)]),
    # A CR not followed by LF is data.
    "lone_cr": (b"x,\r,a\n\r,1,0.5\n",
                [(b"\r", b"\r", 0.0), (b"\r", b"a", 0.5), (b"a", b"\r", 0.5)]),
    # CR alone ends no line: the whole file is one header line of long column names.
    "cr_line_ends": (b"x,a\rb,0.5\rb,0.5\r", [(b"b", b"a", 1.0), (b"a", b"a", 1.0)]),
    # A 10 MB data line: the cells past the header's one column are ignored.
    "very_long_line": (b"x,a\nb,0.5" + b",9" * 5 * MILLION + b"\n", [(b"b", b"a", 0.5), (b"a", b"b", 0.5)]),
    "million_columns": (million_columns_table(),
                        [(b"q", b"a", 0.75), (b"q", b"z", 0.75), (b"a", b"q", 0.75),
                         (b"z", b"n", 0.25), (b"n", b"z", 0.25), (b"z", b"m", 1.0)]),
    "invalid_utf8": (b"x,\xff\n\xfe,0.5\n", [(b"\xfe", b"\xff", 0.5), (b"\xff", b"\xfe", 0.5)]),
    # inf is a number above 0, so its pair costs -inf; nan, 1e999 and -0 are skipped.
    "extreme_numbers": (b"x,a,b,c,d\nz,inf,nan,1e999,-0\n",
                        [(b"z", b"a", float("-inf")), (b"z", b"b", 1.0), (b"z", b"c", 1.0), (b"z", b"d", 1.0)]),
    # /dev/null opens and is empty: an empty table, under which every pair costs 1.
    "dev_null": (None, [(b"a", b"a", 1.0), (b"0", b"o", 1.0)]),
}


@pytest.mark.parametrize("content, cases", TRANSITIONS_FILES.values(), ids=TRANSITIONS_FILES.keys())
def test_hostile_transitions_files_give_their_table(write_file, capfd, content, cases):
    path = "/dev/null" if content is None else write_file(content)
    got = [pyqorn.distance(extracted, desired, path) for extracted, desired, _ in cases]
    assert got == [expected for _, _, expected in cases]
    assert capfd.readouterr() == ("", "")


def undecodable(value):
    """What reading a Match's value gives: its text, or the decoding error's name."""
    try:
        return value.value
    except UnicodeDecodeError:
        return "UnicodeDecodeError"


def million_columns_options():
    header = b",".join(b"c%d" % j for j in range(MILLION))
    rows = [b"," * (MILLION - 1) + b"v1", b"short,row", b"," * (MILLION - 1) + b"v2"]
    return b"\n".join([header] + rows) + b"\n"


# (file content, key, the values that matchf ranks, in file order, or the error)
OPTIONS_FILES = {
    "nul_in_values": (b"k,v\n\0a,1\nb\0,2\n", "k", ["\0a", "b\0"]),
    "nul_in_key": (b"k\0,v\nx,1\n", "k\0", ["x"]),
    "lone_cr": (b"k\na\rb\nc\r\n", "k", ["a\rb", "c"]),
    "cr_line_ends": (b"k\ra\rb\r", "", []),
    "very_long_line": (b"k\nz\n" + b"y" * MILLION + b"\n", "k", ["z", "y" * MILLION]),
    "million_columns": (million_columns_options(), "c999999", ["v1", "v2"]),
    "invalid_utf8": (b"k\n\xff\xfe\nok\n", "k", ["UnicodeDecodeError", "ok"]),
    "dev_null": (None, "", []),
    "dev_null_with_key": (None, "k", ValueError("Key not found in options file header.")),
}


@pytest.mark.parametrize("content, key, outcome", OPTIONS_FILES.values(), ids=OPTIONS_FILES.keys())
def test_hostile_options_files_give_their_options(write_file, capfd, content, key, outcome):
    path = "/dev/null" if content is None else write_file(content, "options.csv")
    if isinstance(outcome, Exception):
        with pytest.raises(type(outcome), match="^" + str(outcome) + "$"):
            pyqorn.matchf("x", path, key, 2**31 - 1)
    else:
        # Which values are read is the point here; their order is the ranking's business.
        ranked = pyqorn.matchf("x", path, key, 2**31 - 1)
        assert sorted(undecodable(m) for m in ranked) == sorted(outcome)
        assert all(isinstance(m.distance, float) for m in ranked)
    assert capfd.readouterr() == ("", "")


@pytest.mark.parametrize("n, outcome", [
    (2**31 - 1, 3),
    (-(2**31), (ValueError, "^vector too long$")),
    (-(2**31) - 1, (TypeError, "incompatible function arguments")),
])
def test_n_at_the_32_bit_limits_in_matchf(write_file, n, outcome):
    path = write_file(b"k\nab\nax\nay\n", "options.csv")
    if isinstance(outcome, int):
        assert len(pyqorn.matchf("ab", path, "k", n)) == outcome
    else:
        with pytest.raises(outcome[0], match=outcome[1]):
            pyqorn.matchf("ab", path, "k", n)


def test_a_million_options_are_all_ranked():
    options = [f"{i:06d}" for i in range(MILLION)]
    assert records(pyqorn.match("123456", options, 2))[0] == ("123456", 0.0)
    ranked = pyqorn.match("123456", options, 2**31 - 1)
    distances = [m.distance for m in ranked]
    assert len(ranked) == MILLION
    assert distances == sorted(distances)
    assert sorted(m.value for m in ranked) == options


# NUL bytes inside strings are data: 'a\0b' has three bytes.
@pytest.mark.parametrize("extracted, desired, allowed, expected", [
    ("a\0b", "a\0b", "", 1.0),  # the table holds no weight for NUL under NUL
    ("a\0b", "ab", "", reference.distance(b"a\0b", b"ab", BUILTIN)),
    ("a\0", "a", "", 2.0),  # one extra byte: its cost and a step up
    ("\0", "", "", 2.0),
    (b"\0\0\0", b"", "", 6.0),
    ("A", "a", "b\0a", 0.0),
    ("A", "a", "\0", 1.0),  # only NUL is allowed, so "a" has no weights
])
def test_nul_bytes_in_strings_are_data(extracted, desired, allowed, expected):
    assert pyqorn.distance(extracted, desired, "", allowed) == expected


def test_nul_bytes_in_options_come_back_whole():
    ranked = pyqorn.match("a\0b", ["a\0c", "a\0b", "ab", "a"], 4)
    assert [m.value for m in ranked][0] == "a\0b"
    assert sorted(m.value for m in ranked) == sorted(["a\0c", "a\0b", "ab", "a"])


def test_calls_from_many_threads_equal_the_same_calls_one_after_another(write_file):
    table = write_file(b"x,a,o\nb,0.5\n0,,0.8\n")
    options = write_file(b"k,v\nbanana,1\norange,2\n0range,3\n", "options.csv")
    words = ["banana", "b4nana", "0range", "orange", "a\0b", ""]

    def call(number):
        word = words[number % len(words)]
        kind = number % 7
        try:
            if kind == 0:
                return pyqorn.distance(word, "orange", table, "abo")
            if kind == 1:
                return records(pyqorn.match(word, words, 3, table))
            if kind == 2:
                return records(pyqorn.matchf(word, options, "k", 2))
            if kind == 3:
                return pyqorn.matchf(word, options, "no such key")
            if kind == 4:
                return pyqorn.match(word, words, -1)
            if kind == 5:
                return pyqorn.distance(word, None)
            return pyqorn.distance(word * 50, "banana" * 40)
        except Exception as error:  # noqa: BLE001 - failures are outcomes to compare too
            return type(error).__name__, str(error)

    numbers = list(range(7 * len(words) * 4))
    sequential = [call(n) for n in numbers]
    old = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    try:
        with ThreadPoolExecutor(max_workers=16) as pool:
            threaded = list(pool.map(call, numbers * 5))
    finally:
        sys.setswitchinterval(old)
    assert threaded == sequential * 5
