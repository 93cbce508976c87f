"""Transitions files, the fall-back when one cannot be opened, and allowedChars, all
observed through distances of one-byte strings (the distance is then the pair cost)."""
import pytest

import pyqorn
import reference
from reference import BUILTIN, INF


@pytest.mark.parametrize(
    "cell, weight",
    [
        (b"0.5", 0.5),
        (b" 0.5", 0.5),
        (b"0.5abc", 0.5),
        (b"1.5", 1.5),
        (b"1e-3", 1e-3),
        (b"inf", INF),
        (b"0x1p-3", 0.125),  # the standard conversion reads hexadecimal forms too
        (b"", None),
        (b"   ", None),
        (b"abc", None),
        (b"-0.5", None),
        (b"0", None),
        (b"nan", None),
        (b"1e999", None),
    ],
)
def test_a_cell_gives_the_leading_number_above_zero_or_nothing(write_file, cell, weight):
    path = write_file(b"x,a\nb," + cell + b"\n")
    expected = 1.0 if weight is None else 1.0 - weight
    # The mirror pair, added by completion, has the same weight.
    assert pyqorn.distance("b", "a", path) == expected
    assert pyqorn.distance("a", "b", path) == expected


# File contents and distances (extracted, desired, expected) that show their rules.
FILES = [
    pytest.param(
        # Below the normal range is out of range: the cell is skipped, and completion
        # gives "b" under "a" the mirror's weight instead.
        b"x,a,b\nb,2.2e-311\na,,0.5\n",
        [("b", "a", 0.5), ("a", "b", 0.5)],
        id="underflow",
    ),
    pytest.param(
        b"x,a,b\no,0.5,0\ne,,0.3\n",
        [("o", "a", 0.5), ("a", "o", 0.5), ("e", "b", 0.7), ("b", "e", 0.7),
         ("o", "b", 1.0), ("e", "a", 1.0)],
        id="completion",
    ),
    pytest.param(b"x,a\nb,0.3\nb,0.9\n", [("b", "a", 0.7), ("a", "b", 0.7)], id="first_weight_stays"),
    pytest.param(
        b"x,a,b\na,,0.5\nb,0.3\n",
        [("a", "b", 0.5), ("b", "a", 0.7)],
        id="completion_keeps_both_directions",
    ),
    pytest.param(b"x,a\nb,0.5,0.7\n", [("b", "a", 0.5)], id="surplus_cell"),
    pytest.param(b"x,a,b", [("a", "a", 1.0), ("b", "b", 1.0)], id="header_only"),
    pytest.param(b"", [("a", "a", 1.0)], id="empty_file"),
    pytest.param(b"\na,0.5\n", [("a", "a", 1.0)], id="empty_first_line"),
    pytest.param(b"x,a,b\r\no,0.5,0.4\r\n", [("o", "a", 0.5), ("o", "b", 0.6)], id="crlf"),
    pytest.param(b'x,",",b\no,0.5,0.4\n', [("o", ",", 0.5), ("o", "b", 0.6)], id="quoted_comma"),
    pytest.param(b'",",a,b\no,0.5,0.4\n', [("o", "a", 0.5), ("o", "b", 0.6)], id="quoted_label"),
    pytest.param(b'x,"a",b\no,0.5,0.4\n', [("o", "a", 0.5), ("o", "b", 0.6)], id="quoted_without_comma"),
    pytest.param(b'x,""""\n"""",0.5\n', [('"', '"', 0.5)], id="doubled_quote"),
    pytest.param(b'x,a\n",",0.5\n', [(",", "a", 0.5)], id="quoted_row_label"),
    pytest.param(b'x,""a\no,0.5\n', [("o", "a", 0.5)], id="bytes_after_closing_quote"),
    pytest.param(b'x,"a\no,0.5\n', [("o", "a", 0.5)], id="line_ends_inside_quotes"),
    # Only a quote that begins a field opens quotes: 'a"' is one field, 'b' the next.
    pytest.param(b'x,a",b\no,0.5,0.4\n', [("o", "b", 0.6)], id="quote_inside_a_field"),
    # A UTF-8 byte-order mark at the very start of the file is not read: the quote after
    # it opens the quoted label "x,y", and 'a' is the first column.
    pytest.param(
        b'\xef\xbb\xbf"x,y",a\nb,0.5,0.25\n', [("b", "a", 0.5), ("a", "b", 0.5)], id="byte_order_mark"
    ),
    pytest.param(
        b'\xef\xbb\xbf"x,y",a\r\nb,0.5,0.25\r\n', [("b", "a", 0.5), ("a", "b", 0.5)],
        id="byte_order_mark_crlf",
    ),
    # Anywhere else the mark is data. A second one at the start: the first field is
    # '\ufeff"x', so the quote opens nothing and the columns are 'y"' and 'a'.
    pytest.param(
        b'\xef\xbb\xbf\xef\xbb\xbf"x,y",a\nb,0.5,0.25\n', [("b", "a", 0.75)], id="second_byte_order_mark"
    ),
    # At the start of a later line: that row's key is '\ufeffb', not 'b'.
    pytest.param(b"x,a\n\xef\xbb\xbfb,0.5\nb,0.25\n", [("b", "a", 0.75)], id="mark_starts_a_row"),
    pytest.param(
        b"x,a\r\n\xef\xbb\xbfb,0.5\r\nb,0.25\r\n", [("b", "a", 0.75)], id="mark_starts_a_row_crlf"
    ),
    # Inside a header field: the column is '\ufeffa', a key longer than a byte.
    pytest.param(b"x,\xef\xbb\xbfa,b\no,0.5,0.4\n", [("o", "a", 1.0), ("o", "b", 0.6)], id="mark_in_a_field"),
]


@pytest.mark.parametrize("content, distances", FILES)
def test_file_rules(write_file, capfd, content, distances):
    path = write_file(content)
    got = [(e, d, pyqorn.distance(e, d, path)) for e, d, _ in distances]
    assert got == distances
    assert capfd.readouterr() == ("", "")


def _one_byte_pairs(content):
    """Every pair of one-byte strings over the bytes of a file and a few others."""
    alphabet = sorted(set(content) | set(b"abxyz\r"))
    return [(bytes([e]), bytes([d])) for e in alphabet for d in alphabet]


@pytest.mark.parametrize("content, distances", FILES)
def test_every_one_byte_pair_of_a_file_equals_the_reference(write_file, content, distances):
    path, table = write_file(content), reference.read_transitions(content)
    pairs = _one_byte_pairs(content)
    got = [pyqorn.distance(e, d, path) for e, d in pairs]
    assert got == [reference.distance(e, d, table) for e, d in pairs]


@pytest.mark.parametrize("content, distances", FILES)
def test_a_crlf_file_gives_the_same_table_as_an_lf_file(write_file, content, distances):
    lf = content.replace(b"\r\n", b"\n")
    lf_path = write_file(lf, "lf.csv")
    crlf_path = write_file(lf.replace(b"\n", b"\r\n"), "crlf.csv")
    pairs = _one_byte_pairs(lf)
    assert [pyqorn.distance(e, d, crlf_path) for e, d in pairs] == [
        pyqorn.distance(e, d, lf_path) for e, d in pairs
    ]


def test_a_line_longer_than_the_read_buffer_is_read_whole(write_file):
    columns = [b"c%d" % i for i in range(20000)] + [b"a"]
    path = write_file(
        b"x," + b",".join(columns) + b"\r\n" + b"b" + b"," * len(columns) + b"0.25\r\n"
    )
    assert pyqorn.distance("b", "a", path) == 0.75


def test_an_edited_file_is_read_again(write_file):
    path = write_file(b"x,a\nb,0.5\n")
    assert pyqorn.distance("b", "a", path) == 0.5
    write_file(b"x,a\nb,0.25\n")
    assert pyqorn.distance("b", "a", path) == 0.75
    # Without a file the built-in table is back.
    assert pyqorn.distance("b", "a") == 1.0 - BUILTIN[b"a"].get(b"b", 0.0)


PAIRS = [("0", "o"), ("A", "a"), ("rn", "m"), ("d", "d")]


@pytest.mark.parametrize("kind", ["missing", "directory", "nul_byte"])
@pytest.mark.parametrize("allowed", ["", "abc"])
def test_a_file_that_cannot_be_opened_is_reported_and_the_builtin_table_used(
    write_file, tmp_path, capfd, kind, allowed
):
    # A path holding a NUL byte would name the file before the NUL.
    path = {
        "missing": str(tmp_path / "missing.csv"),
        "directory": str(tmp_path),
        "nul_byte": write_file(b"x,o\n0,0.01\n") + "\0.csv",
    }[kind]
    message = "Could not open transitions file: " + path + "\nUsing default transitions map.\n"
    for extracted, desired in PAIRS:
        got = pyqorn.distance(extracted, desired, path, allowed)
        assert capfd.readouterr() == ("", message)
        assert got == pyqorn.distance(extracted, desired, "", allowed)


@pytest.mark.parametrize(
    "allowed, extracted, desired, expected",
    [
        ("abc", "d", "d", 1.0),  # the desired-side key "d" is gone
        ("abc", "a", "a", 0.0),
        ("abc", "A", "a", 0.0),
        ("abc", "@", "a", 1.0 - 0.3),  # extracted-side keys are kept whole
        ("abc", "d", "a", 1.0 - 0.2),
        ("abc", "a", "d", 1.0),
        ("cld", "c", "c", 0.0),
        ("cld", "1", "l", 1.0 - 0.8),
        ("cld", "d", "d", 0.0),
        ("cld", "i", "i", 1.0),
        ("rnm", "n", "m", 1.0 - 0.3),
        ("rnm", "m", "n", 1.0 - 0.3),
        ("rnm", "r", "r", 0.0),
        ("rnm", "o", "o", 1.0),
        (b"\xc3\xa9", "e", "e", 1.0),
    ],
)
def test_allowed_chars_keep_only_their_desired_side_keys(allowed, extracted, desired, expected):
    assert pyqorn.distance(extracted, desired, "", allowed) == expected


def test_allowed_chars_restrict_a_file_table_after_completion(write_file):
    path = write_file(b"x,a,b\no,0.5,0.4\n")
    assert pyqorn.distance("o", "a", path, "a") == 0.5
    assert pyqorn.distance("o", "b", path, "a") == 1.0
    # "a" under "o" exists only by completion, and "o" is not allowed.
    assert pyqorn.distance("a", "o", path, "a") == 1.0
    assert pyqorn.distance("a", "o", path, "o") == 0.5
