"""pyqorn_index.rows: the rows of a CSV file by the module's own rules."""
import pytest
from hypothesis import given, settings, strategies as st

import reference
from pyqorn_index.rows import read_rows


@pytest.mark.parametrize(
    "content, rows",
    [
        (b"", []),
        (b"a,b\nc,d\n", [(1, [b"a", b"b"]), (2, [b"c", b"d"])]),
        (b"a,b\r\nc,d", [(1, [b"a", b"b"]), (2, [b"c", b"d"])]),
        # An empty line has no fields; only the CR right before the LF is line end.
        (b"a\n\n\r\n\r\rb\r\n", [(1, [b"a"]), (2, []), (3, []), (4, [b"\r\rb"])]),
        # A stray quote ends its field at the end of its own line.
        (b'"a,b\nc,d\n', [(1, [b"a,b"]), (2, [b"c", b"d"])]),
        (b'"x ""y"", z",w,\n', [(1, [b'x "y", z', b"w"])]),
        # The mark is skipped at the start of the file only; NUL bytes are data.
        (b"\xef\xbb\xbfa,b\n\xef\xbb\xbfc,d\xef\xbb\xbf\n",
         [(1, [b"a", b"b"]), (2, [b"\xef\xbb\xbfc", b"d\xef\xbb\xbf"])]),
        (b'\xef\xbb\xbf"a,b"\r\n', [(1, [b"a,b"])]),
        (b"\xef\xbb\xbf\xef\xbb\xbfa\n", [(1, [b"\xef\xbb\xbfa"])]),
        (b"\xef\xbb\xbf", []),
        (b"\xef\xbb\xbf\n", [(1, [])]),
        (b"a\0b,\0\n", [(1, [b"a\0b", b"\0"])]),
    ],
)
def test_rows(tmp_path, content, rows):
    path = tmp_path / "rows.csv"
    path.write_bytes(content)
    assert list(read_rows(path)) == rows
    assert list(read_rows(str(path))) == list(read_rows(bytes(path))) == rows


@settings(max_examples=200, deadline=None)
@given(st.lists(st.sampled_from([b"a", b",", b'"', b"\r", b"\n", b"\xef\xbb\xbf", b"\0", b" "]),
                max_size=30))
def test_rows_are_the_reference_lines_and_fields(tmp_path_factory, parts):
    content = b"".join(parts)
    path = tmp_path_factory.mktemp("rows") / "rows.csv"
    path.write_bytes(content)
    expected = [(n, reference.split_fields(line)) for n, line in enumerate(reference.lines(content), 1)]
    assert list(read_rows(path)) == expected


def test_rows_are_read_as_they_are_asked_for(tmp_path):
    path = tmp_path / "rows.csv"
    path.write_bytes(b"a\nb\n")
    rows = read_rows(path)
    assert next(rows) == (1, [b"a"])
    # The file is read a line at a time: what is written past the read position is read.
    with open(path, "ab") as file:
        file.write(b"c\n")
    assert list(rows) == [(2, [b"b"]), (3, [b"c"])]


def test_a_file_that_cannot_be_opened(tmp_path):
    rows = read_rows(tmp_path / "absent.csv")
    with pytest.raises(FileNotFoundError):
        next(rows)
    with pytest.raises(IsADirectoryError):
        next(read_rows(tmp_path))
