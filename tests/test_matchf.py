"""matchf: ranking the options that one column of a CSV file lists; Index.from_file
reads the same column."""
import warnings

import pytest
from hypothesis import given, settings, strategies as st

import pyqorn
from pyqorn_index import Index
import reference
from reference import BUILTIN, MISSING, ranking, records

PEOPLE = str(reference.DATA / "options_people.csv")
LATIN1 = str(reference.DATA / "options_latin1.csv")

@pytest.fixture
def options_file(write_file):
    return lambda content: write_file(content, "options.csv")


def test_arguments_reach_the_ranking_by_position_or_keyword(write_file):
    transitions = write_file(b"x,a\nb,1\n")  # b is a full equivalent of a, and the reverse
    path = write_file(b"k\nc\na\n", "options.csv")
    by_position = records(pyqorn.matchf("b", path, "k", 2, transitions, "a"))
    assert by_position == [("a", 0.0), ("c", 1.0)]
    by_keyword = pyqorn.matchf(allowedChars="a", transitionsFilepath=transitions, N=2, key="k",
                               filepath=path, extracted="b")
    assert records(by_keyword) == by_position
    assert records(pyqorn.matchf("b", path.encode(), b"k")) == [("c", 1.0)]


@pytest.mark.parametrize(
    "key, options",
    [("name", ["Anna", "Bob", "Carl"]), ("city", ["Oslo", "Rome"]), ("", ["Oslo", "Rome"])],
)
def test_worked_name_and_city_file(impl, key, options):
    assert impl.matchf("Oslo", PEOPLE, key, 5) == ranking("Oslo", options, 100, BUILTIN)


@pytest.mark.parametrize(
    "content, key, options",
    [
        # A row with no field at the key column adds nothing; an empty cell ends the list.
        (b"a,b\n1,x\n2,\n3,y\n", "b", ["x", "y"]),
        (b"a,b\n1,x\n2,,z\n3,y\n", "b", ["x"]),
        (b"a,b\n,x\n3,y\n", "a", []),
        (b"a,b\n1,x\n\n3,y\n", "b", ["x", "y"]),
        (b"a,b\n1,x\n3,y", "b", ["x", "y"]),
        (b"a,b\r\n1,x\r\n3,y\r\n", "b", ["x", "y"]),
        (b"a,b\n", "a", []),
        (b"", "", []),
        (b"\n1,x\n", "", ["x"]),
        (b"a\nx\nx\ny\nx\n", "a", ["x", "x", "y", "x"]),
        # Usual CSV quoting within one line.
        (b'"a,b",c\n"Smith, John",1\n"say ""hi"", ok",2\n', "a,b", ["Smith, John", 'say "hi", ok']),
        (b'k,v\n"abc",x\n', "k", ["abc"]),
        (b'k,v\n"abc",x\n', "v", ["x"]),
        (b'x,",",b\n1,2,3\n', ",", ["2"]),
        (b'"a","b"\n"p","q"\n', "b", ["q"]),
        (b'a,b\n1,"x"y\n2,my "q"\n', "b", ["xy", 'my "q"']),
        (b'a,b\n1,"open, never closed\n', "b", ["open, never closed"]),
        # Header fields are compared byte for byte.
        (b"a,b \n1,x\n", "b ", ["x"]),
        # A UTF-8 byte-order mark at the very start of the file is not read, with LF or
        # CR LF line ends; anywhere else, a second mark right after it included, it is data.
        (b"\xef\xbb\xbfa,b\n1,x\n", "a", ["1"]),
        (b"\xef\xbb\xbfa,b\r\n1,x\r\n", "a", ["1"]),
        (b'\xef\xbb\xbf"a,b",c\n1,x\n', "a,b", ["1"]),
        (b"\xef\xbb\xbf\xef\xbb\xbfa,b\n1,x\n", "\ufeffa", ["1"]),
        (b"a,b\n\xef\xbb\xbf1,x\n", "a", ["\ufeff1"]),
        (b"a,b\r\n\xef\xbb\xbf1,x\r\n", "a", ["\ufeff1"]),
        (b"a,\xef\xbb\xbfb\n1,x\n", "\ufeffb", ["x"]),
        (b"a,b\n1,x\xef\xbb\xbf\n", "b", ["x\ufeff"]),
        (b"name,Name\n1,x\n", "Name", ["x"]),
    ],
)
def test_reading_the_key_column(impl, options_file, content, key, options):
    assert impl.matchf("xy", options_file(content), key, 100) == ranking("xy", options, 100, BUILTIN)


@pytest.mark.parametrize(
    "content, key",
    [
        ((reference.DATA / "options_people.csv").read_bytes(), "country"),
        (b"a,b \n1,x\n", "b"),
        (b"a,b\r\n1,x\r\n", "b\r"),
        (b"\xef\xbb\xbfa,b\n1,x\n", "\ufeffa"),
        (b"a,\xef\xbb\xbfb\n1,x\n", "b"),
        (b"name,city\n", "Name"),
        (b"", "a"),
        (b"\n1,x\n", "a"),
        (b"", " "),
    ],
)
def test_a_key_that_names_no_column_is_an_error(capfd, options_file, content, key):
    path = options_file(content)
    with pytest.raises(ValueError, match=r"^Key not found in options file header\.$"):
        pyqorn.matchf("x", path, key, 1, MISSING)
    # Nothing printed: the transitions file was never looked at.
    assert capfd.readouterr() == ("", "")


@pytest.mark.parametrize("where", ["missing", "directory", "nul"])
def test_an_options_file_that_cannot_be_opened(capfd, tmp_path, where):
    (tmp_path / "options.csv").write_bytes(b"k\nx\n")
    path = {
        "missing": str(tmp_path / "absent.csv"),
        "directory": str(tmp_path),
        # The part before the NUL names a readable file, which must not be read instead.
        "nul": str(tmp_path / "options.csv") + "\0.bak",
    }[where]
    with pytest.raises(RuntimeError, match=r"^Could not open options file\.$"):
        pyqorn.matchf("x", path, "k", 1, MISSING)
    assert capfd.readouterr() == ("", "")


def test_the_table_is_prepared_also_for_an_empty_list(capfd, options_file):
    path = options_file(b"k\n")
    lines = f"Could not open transitions file: {MISSING}\nUsing default transitions map.\n"
    assert pyqorn.matchf("x", path, "k", 1, MISSING) == []
    assert capfd.readouterr() == ("", lines)
    with pytest.raises(ValueError, match="^vector too long$"):
        pyqorn.matchf("x", path, "k", -1, MISSING)
    assert capfd.readouterr() == ("", lines)


@pytest.mark.parametrize(
    "args",
    [("x", None, "k"), ("x", PEOPLE, None), ("x", bytearray(PEOPLE.encode()), "k"), ("x", PEOPLE, "k", 1.0),
     ("x", PEOPLE, "k", 2**31), ("x", PEOPLE), (None, PEOPLE, "k")],
)
def test_unconvertible_arguments_are_refused(capfd, args):
    with pytest.raises(TypeError):
        pyqorn.matchf(*args, transitionsFilepath=MISSING)
    assert capfd.readouterr() == ("", "")


def test_options_that_are_not_utf8_are_ranked_but_cannot_be_read_as_text():
    # The file holds Zürich and Köln in Latin-1.
    ranked = pyqorn.matchf("Koln", LATIN1, "city", 3)
    options = [b"Z\xfcrich", b"Oslo", b"K\xf6ln"]
    assert [match.distance for match in ranked] == [d for _, d in reference.rank(b"Koln", options, 3, BUILTIN)]
    assert ranked[1].value == "Oslo"
    for match in (ranked[0], ranked[2]):
        with pytest.raises(UnicodeDecodeError):
            match.value


# --- against the reference on random files --------------------------------------

# With a byte-order mark, which the reader skips at the start of a file only.
LINE_ALPHABET = 'ab, "\ré\ufeff'


@st.composite
def options_files(draw):
    lines = draw(st.lists(st.text(LINE_ALPHABET, max_size=10), max_size=8))
    content = ("\n".join(lines) + draw(st.sampled_from(["", "\n", "\r\n"]))).encode()
    file_lines = reference.lines(content)
    header = reference.split_fields(file_lines[0]) if file_lines else []
    keys = [st.just(""), st.text(LINE_ALPHABET, max_size=2)]
    if header:
        keys.append(st.sampled_from([field.decode() for field in header]))
    return content, draw(st.one_of(keys))


@pytest.fixture(scope="module")
def scratch(tmp_path_factory):
    return tmp_path_factory.mktemp("options")


@settings(max_examples=150, deadline=None)
@given(options_files(), st.text("ab é", max_size=4), st.sampled_from([1, 10, 100]), st.sampled_from(["", "ab"]))
def test_matchf_equals_the_reference_on_random_files(scratch, file, extracted, n, allowed):
    content, key = file
    path = scratch / "options.csv"
    path.write_bytes(content)
    try:
        options = reference.read_options(content, key.encode())
    except ValueError:
        with pytest.raises(ValueError, match=r"^Key not found in options file header\.$"):
            pyqorn.matchf(extracted, str(path), key, n, "", allowed)
        return
    table = reference.restrict(BUILTIN, allowed.encode())
    ranked = pyqorn.matchf(extracted, str(path), key, n, "", allowed)
    assert records(ranked) == ranking(extracted, options, n, table)


@settings(max_examples=150, deadline=None)
@given(options_files(), st.booleans())
def test_from_file_reads_the_reference_options_and_says_what_it_left(scratch, file, skip_empty):
    content, key = file
    path = scratch / "options.csv"
    path.write_bytes(content)
    try:
        options, end_line, not_read = reference.options_list(content, key.encode(), skip_empty)
    except ValueError:
        with pytest.raises(ValueError, match="is not a column of"):
            Index.from_file(path, key, skip_empty=skip_empty)
        return
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        index = Index.from_file(path, key, skip_empty=skip_empty)
    read = sorted(index.match("", len(options)), key=lambda hit: hit.index)
    assert [hit.value.encode("utf-8", "surrogateescape") for hit in read] == options
    assert [(w.message.line, w.message.not_read) for w in caught] == ([(end_line, not_read)] if not_read else [])
