"""pyqorn_index.rows: the rows of a CSV file by the module's own rules, and its records
by the usual CSV rules."""
import io
import os
from unittest import mock

import pytest
from hypothesis import given, settings, strategies as st

import reference
from pyqorn_index import rows
from pyqorn_index._core import split_fields
from pyqorn_index.rows import read_records, read_rows, record_fields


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


# --- records by the usual CSV rules ---------------------------------------------------

def records(content, delimiter=None):
    read = read_records(io.BytesIO(content), delimiter)
    return read.delimiter, [tuple(record) for record in read]


@pytest.mark.parametrize(
    "content, expected",
    [
        (b"", []),
        # A quoted field holds line ends, CR LF included, and the record its bytes.
        (b'id,note\r\n1,"two\r\nlines",x\r\n2,y\r\n',
         [(1, 1, b"id,note", [b"id", b"note"], False),
          (2, 2, b'1,"two\r\nlines",x', [b"1", b"two\r\nlines", b"x"], False),
          (4, 1, b"2,y", [b"2", b"y"], False)]),
        # "" stands for one quote, also across lines; after the closing quote, data.
        (b'"a ""b\n"" c"d,e\n', [(1, 2, b'"a ""b\n"" c"d,e', [b'a "b\n" c' + b"d", b"e"], False)]),
        # A quote that never closes: its line alone, by the one-line rule; the rest is read again.
        (b'a,b\n1,"open\n2,x\n3,y', [(1, 1, b"a,b", [b"a", b"b"], False),
                                       (2, 1, b'1,"open', [b"1", b"open"], True),
                                       (3, 1, b"2,x", [b"2", b"x"], False),
                                       (4, 1, b"3,y", [b"3", b"y"], False)]),
        # A later quote closes it, as the rules have it, whatever was meant.
        (b'1,"open\n2,"y"\n', [(1, 2, b'1,"open\n2,"y"', [b"1", b'open\n2,y"'], False)]),
        # A quote within an unquoted field is data; an empty line has no fields, a final
        # delimiter adds none.
        (b'a"b,c\n\n1,\n,\n', [(1, 1, b'a"b,c', [b'a"b', b"c"], False), (2, 1, b"", [], False),
                                (3, 1, b"1,", [b"1"], False), (4, 1, b",", [b""], False)]),
        # The byte-order mark is in the bytes of the first record, not in its fields.
        (b'\xef\xbb\xbf"a\nb",c\r\n', [(1, 2, b'\xef\xbb\xbf"a\nb",c', [b"a\nb", b"c"], False)]),
        (b"\xef\xbb\xbf", []),
    ],
)
def test_records(content, expected):
    assert records(content, b",")[1] == expected


@pytest.mark.parametrize(
    "header, delimiter",
    [
        (b"id;name;city;amount\n1,2\n", b";"),
        (b"id\tname\tcity\n", b"\t"),
        (b"id,name;x\n", b","),  # a tie goes to the comma
        (b'"a;b",c\n', b","),  # within quotes a semicolon separates nothing
        (b"city\n1;2\n", b","),
        (b"", b","),
    ],
)
def test_the_delimiter_is_told_from_the_header(header, delimiter):
    assert records(header)[0] == delimiter


@settings(max_examples=300, deadline=None)
@given(st.lists(st.sampled_from([b"a", b",", b";", b'"', b"\r", b"\n", b"\xef\xbb\xbf", b" "]), max_size=30),
       st.sampled_from([b",", b";"]))
def test_records_are_the_reference_records(parts, delimiter):
    content = b"".join(parts)
    assert records(content, delimiter)[1] == reference.csv_records(content, delimiter)


@settings(max_examples=300, deadline=None)
@given(st.lists(st.sampled_from([b"a", b",", b'"', b"\r", b" ", b"\0"]), max_size=20))
def test_one_record_line_splits_as_the_module_splits_a_line(parts):
    line = b"".join(parts)
    assert record_fields(line) == split_fields(line) == reference.split_fields(line)


def test_records_spooled_to_a_file_read_as_those_held_in_memory(monkeypatch):
    # A quote that never closes gathers the rest of the file, which is read again from
    # where it was gathered: held in memory, or beyond the limit in a temporary file.
    # The second such quote opens within the first one's gathering, after a quote that
    # is data and one that closes it.
    content = (b"a,b\n" + b'3,"multi\nline",z\n' * 50 + b'1,"x\n' + b"2,y\n" * 100 + b'a"b,"c\n'
               + b"3,z\n" * 100)
    held = records(content)
    monkeypatch.setattr(rows, "SPOOLED_BYTES", 16)
    assert records(content) == held
    assert held[1] == reference.csv_records(content)
    assert [record[0] for record in held[1] if record[4]] == [102, 203]
    assert [record[0] for record in held[1] if record[1] > 1] == list(range(2, 101, 2))


# Lines of every kind a record is made of: plain, one that opens a quote, one that
# closes one (read from inside quotes), one that leaves a quote open whichever way it
# is read, and quotes that are data.
LINES = [b"1,a", b'2,"open', b'3,x","', b'close",z', b'"', b'""', b'a"b,"c', b"", b'4,"done"', b'5,"two ""q"""']


@pytest.mark.parametrize("spooled", [16, rows.SPOOLED_BYTES])
@settings(max_examples=300, deadline=None)
@given(st.lists(st.sampled_from(LINES), max_size=40), st.sampled_from([b"\n", b"\r\n"]), st.booleans())
def test_records_of_lines_of_every_kind_are_the_reference_records(spooled, lines, end, last_end):
    content = end.join(lines) + (end if last_end and lines else b"")
    with mock.patch.object(rows, "SPOOLED_BYTES", spooled):
        assert records(content)[1] == reference.csv_records(content)


@pytest.mark.parametrize("spooled", [16, rows.SPOOLED_BYTES])
@pytest.mark.parametrize("line, every", [(b'{},x","', 1), (b'{}","b\r', 1), (b'{},x","', 3)])
def test_quotes_that_never_close_read_no_line_more_than_twice(monkeypatch, spooled, line, every):
    # Every line that leaves a quote open would gather the rest of the file, and the
    # rest be read again after it, if each were gathered in turn.
    count = 600
    content = b"id,city\n" + b"".join(line.replace(b"{}", b"%d" % i) + b"\n" if i % every == 0 else b"%d,y\n" % i
                                      for i in range(count))
    expected = reference.csv_records(content)
    assert sum(record[4] for record in expected) == -(-count // every)
    reads = []

    class Counted:
        """A pattern of lines closed at their end, counting the lines it reads."""

        def __init__(self, pattern):
            self.pattern = pattern

        def fullmatch(self, line):
            reads.append(line)
            return self.pattern.fullmatch(line)

    patterns = rows._closed_lines(b",")
    monkeypatch.setattr(rows, "_closed_lines", lambda delimiter: tuple(Counted(pattern) for pattern in patterns))
    monkeypatch.setattr(rows, "SPOOLED_BYTES", spooled)
    assert records(content)[1] == expected
    assert len(reads) <= 2 * (count + 1)


@pytest.mark.parametrize("content, line_end", [(b"a,b\r\nc\n", b"\r\n"), (b"a,b\nc\r\n", b"\n"), (b"a,b", b"\n"),
                                               (b"\xef\xbb\xbfa\r\n", b"\r\n"), (b"", b"\n")])
def test_the_line_end_is_the_first_line_s(content, line_end):
    assert read_records(io.BytesIO(content)).line_end == line_end


# --- what a file is ----------------------------------------------------------------------

@pytest.mark.parametrize(
    "head, kind",
    [
        (b"PK\x03\x04\x14\x00\x00\x00\x08\x00[Content_Types].xml", "an Excel workbook (.xlsx)"),
        (b"PK\x03\x04\x0a\x00\x00\x00\x00\x00mimetypeapplication/vnd.oasis.opendocument.spreadsheet",
         "an OpenDocument spreadsheet (.ods)"),
        (b"PK\x03\x04\x14\x00", "a zip archive"),
        (b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1\x00\x00", "an Excel 97-2003 workbook (.xls) or another Office file"),
        (b"%PDF-1.4\n", "a PDF document"),
        (b"\x1f\x8b\x08\x00", "gzip-compressed"),
        (b"\xff\xfei\x00d\x00", "UTF-16 text"),
        (b"\xfe\xff\x00i\x00d", "UTF-16 text"),
        (b"id,city\n1,\x00", "binary data (a NUL byte at offset 10)"),
        # NUL bytes are looked for in the first block only.
        (b"a" * (rows.SNIFFED_BYTES - 1) + b"\x00", f"binary data (a NUL byte at offset {rows.SNIFFED_BYTES - 1:,})"),
        (b"a" * rows.SNIFFED_BYTES + b"\x00", None),
        (b"\xef\xbb\xbfid;city\r\n1;M\xfcnchen\r\n", None),
        (b"PK,city\n", None),
        (b"", None),
    ],
)
def test_a_file_that_is_no_csv_text_is_told_by_its_first_bytes(head, kind):
    said = rows.not_csv_text("book.csv", head)
    assert (said is None) == (kind is None)
    if kind is not None:
        assert said.startswith(f"book.csv is {kind}, not CSV text; ") and "\n" not in said


def test_the_first_block_is_read_without_being_consumed(tmp_path):
    path = tmp_path / "big.csv"
    path.write_bytes(b"x" * (3 * rows.SNIFFED_BYTES))
    with open(path, "rb") as file:
        assert rows.first_block(file) == b"x" * rows.SNIFFED_BYTES
        assert file.read() == path.read_bytes()
    unbuffered = io.BytesIO(b"id,city\n")
    unbuffered.seek(3)
    assert rows.first_block(unbuffered) == b"city\n" and unbuffered.tell() == 3
    # A pipe is looked at without reading from it: what is read next is all there.
    read_end, write_end = os.pipe()
    os.write(write_end, b"id,city\n1,x\n")
    os.close(write_end)
    with open(read_end, "rb") as pipe:
        assert rows.first_block(pipe) == b"id,city\n1,x\n" and pipe.read() == b"id,city\n1,x\n"


# --- a column of candidates ----------------------------------------------------------------

def options_column(records, key, skip_empty):
    """(values, line of the empty cell that ended the list or 0, values after it) of
    records given as (line, fields), by the rules of matchf."""
    header = records[0][1] if records else []
    column = 1
    if key:
        if key not in header:
            raise ValueError(key)
        column = header.index(key)
    values, end_line, not_read = [], 0, 0
    for line, fields in records[1:]:
        if len(fields) <= column:
            continue
        if end_line:
            not_read += bool(fields[column])
        elif fields[column]:
            values.append(fields[column])
        elif not skip_empty:
            end_line = line
    return values, end_line, not_read


@settings(max_examples=300, deadline=None)
@given(st.lists(st.sampled_from([b"a", b"b", b",", b'"', b"\r", b"\n", b"\xef\xbb\xbf", b" ", b"\xfc"]), max_size=30),
       st.sampled_from(["module", "csv"]), st.sampled_from(["", "a", "b"]), st.booleans())
def test_a_column_is_the_one_matchf_lists_by_either_rule(tmp_path_factory, parts, rules, key, skip_empty):
    content = b"".join(parts)
    path = tmp_path_factory.mktemp("column") / "options.csv"
    path.write_bytes(content)
    if rules == "module":
        read = [(n, reference.split_fields(line)) for n, line in enumerate(reference.lines(content), 1)]
    else:
        read = [(record[0], record[3]) for record in reference.csv_records(content)]
    try:
        values, end_line, not_read = options_column(read, key.encode(), skip_empty)
    except ValueError:
        with pytest.raises(ValueError, match=f"key '{key}' is not a column of {path}; its header holds"):
            rows.read_column(path, key, rules=rules, delimiter=",", encoding="latin-1", skip_empty=skip_empty)
        return
    column = rows.read_column(path, key, rules=rules, delimiter=",", encoding="latin-1", skip_empty=skip_empty)
    assert column.values == [value.decode("latin-1") for value in values]
    assert (column.end_line, column.not_read) == (end_line, not_read)


def test_a_column_is_read_in_the_file_s_separator_and_encoding(tmp_path):
    path = reference.DATA / "options_semicolon_cp1252.csv"
    column = rows.read_column(path, "city", encoding="cp1252")
    assert column == rows.Column(["München", "Wien", "Zürich", "Köln"], ["country", "city"], 0, 0)
    assert rows.read_column(path, b"country", encoding="cp1252").values[:2] == ["Deutschland", "Österreich"]
    # The module's rules split at the comma unless told otherwise.
    with pytest.raises(ValueError, match=r"its header holds \['country;city'\]"):
        rows.read_column(path, "city", rules="module", encoding="cp1252")
    assert rows.read_column(path, "city", rules="module", delimiter=";", encoding="cp1252").values[0] == "München"


@pytest.mark.parametrize(
    "content, encoding, line, byte",
    [
        ("country;city\r\nDeutschland;München\r\n".encode("cp1252"), "utf-8", 2, 0xFC),
        # Within a record of several lines, the line of the byte.
        (b'city,note\nOslo,"one\ntwo \x81"\n', "cp1252", 3, 0x81),
        (b"\xef\xbb\xbfcity\nOslo\n\xff\n", "utf-8", 3, 0xFF),
    ],
)
def test_a_line_that_is_not_text_in_the_encoding_is_named(tmp_path, content, encoding, line, byte):
    path = tmp_path / "cities.csv"
    path.write_bytes(content)
    with pytest.raises(rows.NotTextError) as raised:
        rows.read_column(path, "city", encoding=encoding)
    assert (raised.value.path, raised.value.line, raised.value.byte, raised.value.encoding) == \
        (str(path), line, byte, encoding)
    assert str(raised.value) == f"line {line} of {path} is not {encoding} text (byte 0x{byte:02x})"
    assert isinstance(raised.value, ValueError)


@pytest.mark.parametrize(
    "content, arguments, message",
    [
        (b"city\nOslo\n", {"rules": "excel"}, "rules must be 'module' or 'csv', not 'excel'"),
        (b"city\nOslo\n", {"delimiter": "ab"}, "delimiter must be one ASCII character"),
        (b"city\nOslo\n", {"delimiter": '"'}, "delimiter must be one ASCII character"),
        (b"city\nOslo\n", {"encoding": "utf-16"}, "utf-16 does not write ASCII as ASCII"),
        (b"city\nOslo\n", {"encoding": "klingon"}, "unknown encoding 'klingon'"),
        # Johab writes some Hangul with a semicolon as their second byte.
        ("id;city\n1;서울\n".encode("johab"), {"encoding": "johab"}, "the header of {path} is split at ';', a byte "
                                                                       "that johab writes within some characters"),
        (b"PK\x03\x04xl/", {}, "{path} is an Excel workbook (.xlsx), not CSV text"),
    ],
)
def test_a_column_that_cannot_be_read_as_asked_is_refused(tmp_path, content, arguments, message):
    path = tmp_path / "cities.csv"
    path.write_bytes(content)
    with pytest.raises(ValueError) as raised:
        rows.read_column(path, "city", **arguments)
    assert str(raised.value).startswith(message.format(path=path))
