"""The rows of CSV files, for the package's commands and for Python programs that read
CSV files of their own.

Two rules live here. The module's own, for its options and transitions files and for
read_rows: one row a line. For a file that holds the three lines `extracted,desired`,
`chacm,charm` and `"1,2S0.00","1,250.00"`:

    >>> from pyqorn_index.rows import read_rows
    >>> for line_number, fields in read_rows("pairs.csv"):
    ...     print(line_number, fields)
    1 [b'extracted', b'desired']
    2 [b'chacm', b'charm']
    3 [b'1,2S0.00', b'1,250.00']

- A UTF-8 byte-order mark (EF BB BF) at the very start of the file is skipped; those
  bytes anywhere else are data.
- Lines end at LF; a CR right before the LF belongs to the line end; a last line
  without LF is read like any other.
- Fields are split with the usual CSV quoting within one line: a field that begins
  with a double quote is quoted, a comma in it is data, two double quotes stand for
  one, and a line that ends inside the quotes ends the field there. A stray quote
  therefore affects its own line only.
- An empty line has no fields, and a comma that ends a line adds no empty field.
- Bytes are kept as they are: no decoding, NUL bytes included. A caller that wants
  text checks for what it cannot take.

And the usual CSV rules, for the files people make and hand to the commands (the
input of pyqorn-match, the pairs of pyqorn-fit), in read_records: the same, except
that a quoted field may hold line ends, so that a record may span lines; the field
separator may be another byte than the comma (a semicolon or a tab, as spreadsheets
write for some languages); and each record comes with its own bytes, to be written
back whole. A quote that is still open at the end of the file does not take the rest
of the file with it: the record it opened is read as its own line by the one-line
rule, flagged, and reading goes on with the next line.

read_column reads one column of candidates from such a file, by either rule, in the
file's own encoding. A file that is no CSV text at all (a workbook, a PDF, binary
data) is told by its first block (not_csv_text), so that it is refused for what it
is rather than for its first undecodable byte.
"""
from __future__ import annotations

import array
import codecs
import contextlib
import functools
import os
import re
import stat
import sys
import tempfile
from typing import BinaryIO, Callable, Generator, Iterator, NamedTuple, Optional, Union

from ._core import split_fields

__all__ = ["BYTE_ORDER_MARK", "DELIMITERS", "RULES", "SNIFFED_BYTES", "Column", "NotTextError", "Record", "Records",
           "bytes_within_characters", "check_delimiter", "decoded_record", "detect_delimiter", "first_block",
           "line_fields", "not_csv_text", "read_column", "read_lines", "read_records", "read_rows", "record_fields",
           "replaced_whole", "same_file", "splittable_encoding"]

_Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

BYTE_ORDER_MARK = b"\xef\xbb\xbf"
# The field separators read_records tells from a header line, the first one on a tie.
DELIMITERS = (b",", b";", b"\t")
# How much of a record that spans lines is held in memory before the rest goes to a
# temporary file: a quote that never closes gathers the rest of the file.
SPOOLED_BYTES = 1 << 20
# How much of the start of a file not_csv_text looks at: a CSV file holds no NUL byte,
# and every kind of file it names says so in its first bytes.
SNIFFED_BYTES = 4096


def read_lines(file: BinaryIO) -> Iterator[tuple[int, bytes]]:
    """(line number from 1, the line's bytes without its line end) for every line of a
    file opened in binary mode, one line at a time. The first line keeps a byte-order
    mark it begins with, so that the lines together are the file's bytes (line_fields
    leaves it out); a file that is nothing but the mark holds no line."""
    for number, line in enumerate(file, 1):
        if number == 1 and line == BYTE_ORDER_MARK:
            return
        if line.endswith(b"\n"):
            line = line[:-2] if line.endswith(b"\r\n") else line[:-1]
        yield number, line


def line_fields(number: int, line: bytes) -> list[bytes]:
    """The fields of a line as read_lines gives it: a byte-order mark at the very start
    of the file is not part of the first field."""
    return split_fields(_without_mark(number, line))


def read_rows(
    path: Union[str, bytes, os.PathLike[str], os.PathLike[bytes]],
) -> Generator[tuple[int, list[bytes]], None, None]:
    """The lines of the file at `path` as (line number, fields), every line in order,
    an empty one as (number, []). Line numbers count from 1.

    The file is opened when the iteration begins (which raises what open() raises:
    FileNotFoundError, IsADirectoryError, PermissionError), read one line at a time,
    so memory does not grow with the file, and closed when the iteration ends or the
    iterator is closed.
    """
    with open(path, "rb") as file:
        for number, line in read_lines(file):
            yield number, line_fields(number, line)


class Record(NamedTuple):
    """One record of a CSV file by the usual rules (see read_records)."""

    line: int  # the line it begins on, from 1
    lines: int  # the lines it spans
    raw: bytes  # its bytes without its last line end; the file's first keeps a byte-order mark
    fields: list[bytes]
    # A quote opened in it never closes: it was read as its own line by the one-line
    # rule, the field ending at the line end.
    unclosed: bool

    @property
    def text(self) -> bytes:
        """Its bytes without the file's byte-order mark."""
        return _without_mark(self.line, self.raw)


def record_fields(record: bytes, delimiter: bytes = b",") -> list[bytes]:
    """The fields of a record's bytes: a field that begins with a double quote is
    quoted, and in it the delimiter, CR and LF are data, two double quotes stand for
    one, a single one closes it and the bytes after it up to the next delimiter are
    kept; a record that ends inside the quotes ends the field there. No fields for an
    empty record, and none after a delimiter that ends it. With a comma these are the
    fields split_fields gives, to which line ends are data."""
    if b'"' not in record:
        fields = record.split(delimiter)
        if not fields[-1]:
            fields.pop()
        return fields
    return _quoted_fields(delimiter)(record)


@functools.lru_cache(maxsize=None)
def _quoted_fields(delimiter: bytes) -> Callable[[bytes], list[bytes]]:
    """record_fields for records that hold a double quote."""
    if delimiter == b",":
        return split_fields
    # The module's splitter takes the comma: swapped with the delimiter, each stands
    # for the other throughout.
    swapped = bytes.maketrans(b"," + delimiter, delimiter + b",")
    return lambda record: [field.translate(swapped) for field in split_fields(record.translate(swapped))]


@functools.lru_cache(maxsize=None)
def _closed_lines(delimiter: bytes) -> tuple[re.Pattern[bytes], re.Pattern[bytes]]:
    """The lines that end outside quotes, when read from the start of a record and
    from inside a quoted field. In quotes, two quotes stand for one and a single one
    closes them; a field that begins with a quote is quoted, and after its closing
    quote, as in any other field, a quote is data."""
    other = b"[^" + re.escape(delimiter) + b"]*"
    quoted_to_close = b'[^"]*(?:""[^"]*)*"(?!")' + other
    field = b'(?:"' + quoted_to_close + b'|(?!")' + other + b")"
    fields_after = b"(?:" + re.escape(delimiter) + field + b")*"
    return re.compile(field + fields_after), re.compile(quoted_to_close + fields_after)


def _without_line_end(line: bytes) -> bytes:
    """A line without its line end: CR LF, LF or none."""
    if line.endswith(b"\n"):
        return line[:-2] if line.endswith(b"\r\n") else line[:-1]
    return line


def _without_mark(number: int, line: bytes) -> bytes:
    return line[len(BYTE_ORDER_MARK):] if number == 1 and line.startswith(BYTE_ORDER_MARK) else line


def detect_delimiter(line: bytes) -> bytes:
    """Of DELIMITERS, the one that splits a header line into the most fields; the
    comma when none splits it."""
    return max(DELIMITERS, key=lambda delimiter: len(record_fields(line, delimiter)))


class Records(Iterator[Record]):
    """The records of a CSV file opened in binary mode, by the usual rules: those of
    record_fields, with records that end at an LF outside quotes (a CR before it
    belongs to the line end), a byte-order mark at the very start skipped, and a quote
    still open at the end of the file read as described in the module's notes. The
    file is read a line at a time; a record that spans lines is gathered in memory, or
    beyond SPOOLED_BYTES in a temporary file, from which the lines after a quote that
    never closes are read again: no line is read more than twice.

    `delimiter` is the one given, or the one detect_delimiter finds in the first line;
    `line_end` is the first line's, CR LF or LF (LF for a file of one line without
    one), which is how a program that writes the file again ends its lines.
    """

    def __init__(self, file: BinaryIO, delimiter: Optional[bytes] = None) -> None:
        lines = enumerate(file, 1)  # each line with its line end
        first = next(lines, None)
        if first is not None and first[1] == BYTE_ORDER_MARK:
            first = None  # a file that is nothing but the mark holds no line
        self.delimiter = delimiter if delimiter is not None else detect_delimiter(
            b"" if first is None else _without_mark(1, _without_line_end(first[1])))
        self.line_end = b"\r\n" if first is not None and first[1].endswith(b"\r\n") else b"\n"
        self._records = self._read(first, lines)

    def __next__(self) -> Record:
        return next(self._records)

    def _read(self, first: Optional[tuple[int, bytes]],
              lines: Iterator[tuple[int, bytes]]) -> Iterator[Record]:
        delimiter = self.delimiter
        quoted_fields = _quoted_fields(delimiter)
        # Whether a quoted field is closed at the end of a line, read from the start of
        # a record or from inside quotes; line ends hold neither quotes nor delimiters.
        closes, closes_in_quotes = (pattern.fullmatch for pattern in _closed_lines(delimiter))
        # A gathering reads every line after its first from inside quotes, so whether it
        # closes depends on the lines after it alone: once one reaches the end of the
        # file open, no later one can close, and each line left open is its own record.
        closes_ahead = True
        pending = first
        while True:
            if pending is None:
                pending = next(lines, None)
                if pending is None:
                    return
            number, line = pending
            pending = None
            # _without_line_end and _without_mark, inline: every line passes here.
            if line.endswith(b"\n"):
                raw = line[:-2] if line.endswith(b"\r\n") else line[:-1]
            else:
                raw = line
            text = raw[len(BYTE_ORDER_MARK):] if number == 1 and raw.startswith(BYTE_ORDER_MARK) else raw
            if b'"' not in text:
                fields = text.split(delimiter)
                if not fields[-1]:
                    fields.pop()
                yield Record(number, 1, raw, fields, False)
                continue
            closed = closes(text) is not None
            if closed or not closes_ahead:
                yield Record(number, 1, raw, quoted_fields(text), not closed)
                continue
            # A quoted field runs on to the next line: gather lines until it closes.
            following = next(lines, None)
            if following is not None and closes_in_quotes(following[1]) is not None:
                # Most such records end on the next line.
                raw = _without_line_end(line + following[1])
                yield Record(number, 2, raw, quoted_fields(_without_mark(number, raw)), False)
                continue
            gathered = _Gathered(line)
            open_to_the_end = following is None
            if following is not None:
                gathered.add(following[1])
                for _, more in lines:
                    gathered.add(more)
                    if closes_in_quotes(more) is not None:
                        break
                else:
                    open_to_the_end = True
            if open_to_the_end:
                # The quote never closes: its line is a record of its own, read by the
                # one-line rule, and the lines after it are read again, once.
                closes_ahead = False
                yield Record(number, 1, raw, quoted_fields(text), True)
                lines = gathered.after_first(number + 1)
            else:
                raw = _without_line_end(gathered.whole())
                yield Record(number, gathered.count, raw, quoted_fields(_without_mark(number, raw)), False)


class _Gathered:
    """The lines of a record that spans lines, with their line ends: in memory up to
    SPOOLED_BYTES, the rest in a temporary file."""

    def __init__(self, first: bytes) -> None:
        self.count = 1
        self._first = len(first)
        self._held = bytearray(first)
        self._spooled: Optional[BinaryIO] = None

    def add(self, line: bytes) -> None:
        self.count += 1
        if self._spooled is None:
            if len(self._held) + len(line) <= SPOOLED_BYTES:
                self._held += line
                return
            self._spooled = tempfile.TemporaryFile()
            self._spooled.write(self._held)
            self._held = bytearray()
        self._spooled.write(line)

    def whole(self) -> bytes:
        """All the lines, one after the other."""
        if self._spooled is None:
            return bytes(self._held)
        with self._spooled as spooled:
            spooled.seek(0)
            return spooled.read()

    def after_first(self, number: int) -> Iterator[tuple[int, bytes]]:
        """(number, line with its line end) for each line after the first, numbered
        from `number`."""
        held, self._held = self._held, bytearray()
        if self._spooled is None:
            position = self._first
            while position < len(held):
                end = held.find(b"\n", position) + 1 or len(held)
                yield number, bytes(held[position:end])
                number, position = number + 1, end
            return
        with self._spooled as spooled:
            spooled.seek(self._first)
            yield from enumerate(spooled, number)


def read_records(file: BinaryIO, delimiter: Optional[bytes] = None) -> Records:
    """The records of a CSV file opened in binary mode, one at a time (see Records)."""
    return Records(file, delimiter)


# --- what a file is -----------------------------------------------------------------

# The first bytes of the kinds of file that are handed over for CSV files, what each is
# and what to do instead. Spreadsheets save workbooks as zip archives (xlsx, ods) or as
# OLE compound files (xls).
_WORKBOOK_ADVICE = "save the sheet as CSV from the spreadsheet and give that file"
_SIGNATURES = (
    (b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", "an Excel 97-2003 workbook (.xls) or another Office file",
     _WORKBOOK_ADVICE),
    (b"%PDF", "a PDF document", "export its table as CSV and give that file"),
    (b"\x1f\x8b", "gzip-compressed", "decompress it first (gunzip)"),
    (b"\xff\xfe", "UTF-16 text", "save it as CSV UTF-8, or convert it (iconv -f utf-16 -t utf-8)"),
    (b"\xfe\xff", "UTF-16 text", "save it as CSV UTF-8, or convert it (iconv -f utf-16 -t utf-8)"),
)


def _zip_kind(head: bytes) -> tuple[str, str]:
    """What a zip archive holds, by the names of its first entries."""
    if b"mimetypeapplication/vnd.oasis.opendocument.spreadsheet" in head:
        return "an OpenDocument spreadsheet (.ods)", _WORKBOOK_ADVICE
    if b"[Content_Types].xml" in head or b"xl/" in head:
        return "an Excel workbook (.xlsx)", _WORKBOOK_ADVICE
    return "a zip archive", "unpack it, or save the sheet as CSV from the spreadsheet"


def not_csv_text(shown: str, head: bytes) -> Optional[str]:
    """Why a file whose first bytes are `head` is no CSV text, in one line naming it as
    `shown`: a workbook, a PDF, compressed or UTF-16 text, or any other binary data (a
    NUL byte in the first SNIFFED_BYTES); None for a file that may be CSV text."""
    head = head[:SNIFFED_BYTES]
    if head.startswith(b"PK\x03\x04"):
        kind, advice = _zip_kind(head)
    else:
        found = next(((kind, advice) for magic, kind, advice in _SIGNATURES if head.startswith(magic)), None)
        if found is not None:
            kind, advice = found
        elif b"\0" in head:
            offset = head.index(b"\0")
            kind, advice = f"binary data (a NUL byte at offset {offset:,})", "a CSV file holds none"
        else:
            return None
    return f"{shown} is {kind}, not CSV text; {advice}"


def first_block(file: BinaryIO) -> bytes:
    """The next SNIFFED_BYTES bytes of a binary file (fewer at its end), without
    consuming them. A pipe gives what one read of its buffer brings, which may be
    fewer."""
    if file.seekable():
        start = file.tell()
        head = file.read(SNIFFED_BYTES)
        file.seek(start)
        return head
    peek = getattr(file, "peek", None)
    return bytes(peek(SNIFFED_BYTES)[:SNIFFED_BYTES]) if peek is not None else b""


# --- encodings -------------------------------------------------------------------------

def splittable_encoding(name: str) -> str:
    """The codec's own name, for a codec whose text can be split on ASCII bytes before
    it is decoded, as records are: ASCII is written as ASCII, no other character is
    written with the bytes of a double quote, CR or LF, and a character's bytes read
    the same whatever came before them. ValueError, saying why, for any other."""
    try:
        codec = codecs.lookup(name).name
    except LookupError:
        raise ValueError(f"unknown encoding {name!r}") from None
    if codec == "utf-8-sig":
        return "utf-8"  # a byte-order mark is skipped whatever the encoding
    ascii_text = bytes(range(128)).decode("ascii")
    try:
        keeps_ascii = (ascii_text.encode(codec) == ascii_text.encode("ascii")
                       and ascii_text.encode("ascii").decode(codec) == ascii_text)
    except (UnicodeError, LookupError, TypeError, ValueError):
        keeps_ascii = False
    if not keeps_ascii:
        raise ValueError(f"{name} does not write ASCII as ASCII, as utf-8, latin-1 or cp1252 do; convert the "
                         f"file to UTF-8 first")
    within = bytes_within_characters(codec)
    if within is None:
        raise ValueError(f"{name} reads the bytes of a character by what came before them, so that a field "
                         f"cannot be read apart from the rest of its line; convert the file to UTF-8 first")
    for byte, what in ((b'"', "a double quote"), (b"\r", "CR"), (b"\n", "LF")):
        if byte in within:
            raise ValueError(f"{name} writes some characters with the byte of {what}, on which records are "
                             f"split before they are decoded; convert the file to UTF-8 first")
    return codec


@functools.lru_cache(maxsize=None)
def bytes_within_characters(codec: str) -> Optional[bytes]:
    """The ASCII bytes that `codec` writes as part of other characters, each written
    alone; None when it reads a character's bytes differently after other characters
    (it keeps a state, as iso2022_jp does)."""
    if codec == "utf-8":
        return b""
    within: set[int] = set()
    for start, stop in _NON_ASCII_RANGES:
        # Each character followed by an LF, which comes out as itself unless the codec
        # writes its byte within characters too; one it cannot write leaves the LF only.
        written = _each_followed_by_lf(start, stop).encode(codec, "ignore")
        if written.count(b"\n") != stop - start:
            return b"\n"
        within.update(written.translate(None, _NON_ASCII_BYTES).replace(b"\n", b""))
        if start < 0x10000 and not _reads_alone(codec, written.split(b"\n")):
            return None
    return bytes(sorted(within))


# Every code point from 0x80, less the surrogates, which no text holds.
_NON_ASCII_RANGES = [(0x80, 0xD800), (0xE000, 0x10000)] + [(plane << 16, (plane + 1) << 16) for plane in range(1, 17)]
_NON_ASCII_BYTES = bytes(range(0x80, 0x100))
_UINT32 = next(code for code in "IL" if array.array(code).itemsize == 4)


def _each_followed_by_lf(start: int, stop: int) -> str:
    """The characters from `start` to before `stop`, each followed by an LF."""
    points = array.array(_UINT32, [0x0A]) * (2 * (stop - start))
    points[0::2] = array.array(_UINT32, range(start, stop))
    return points.tobytes().decode("utf-32-le" if sys.byteorder == "little" else "utf-32-be")


def _reads_alone(codec: str, pieces: list[bytes]) -> bool:
    """Whether each of `pieces` reads the same after the others, each followed by an LF,
    as it does alone; one that does not read alone is an error wherever it stands."""
    decoder = codecs.getincrementaldecoder(codec)()
    for piece in pieces:
        if not piece:
            continue  # a character it cannot write
        try:
            alone = piece.decode(codec)
        except UnicodeDecodeError:
            continue
        try:
            if decoder.decode(piece + b"\n") != alone + "\n":
                return False
        except UnicodeDecodeError:
            return False
    return True


def check_delimiter(delimiter: bytes, encoding: str, shown: str, given: bool) -> None:
    """ValueError where `encoding` writes the byte of the field separator within some
    characters too, so that splitting at it would cut them: the file at `shown` must be
    converted, or (where the separator was told from its header) another one given."""
    if delimiter in (bytes_within_characters(encoding) or b""):
        if given:
            raise ValueError(f"{encoding} writes the byte of the separator {delimiter.decode()!r} within some "
                             f"characters too; give another, or convert {shown} to UTF-8")
        raise ValueError(f"the header of {shown} is split at {delimiter.decode()!r}, a byte that {encoding} "
                         f"writes within some characters too; give the field separator, or convert the file "
                         f"to UTF-8")


class NotTextError(ValueError):
    """A line of a file holds bytes that are not text in the encoding it is read in."""

    def __init__(self, path: str, line: int, byte: int, encoding: str) -> None:
        super().__init__(path, line, byte, encoding)
        self.path = path
        self.line = line  # from 1
        self.byte = byte
        self.encoding = encoding

    def __str__(self) -> str:
        return f"line {self.line} of {self.path} is not {self.encoding} text (byte 0x{self.byte:02x})"


def decoded_record(record: Record, encoding: str, shown: str) -> str:
    """A record's text (without the file's byte-order mark); NotTextError naming the line
    of the first byte that is not text in `encoding`."""
    raw = record.text
    try:
        return raw.decode(encoding)
    except UnicodeDecodeError as error:
        raise NotTextError(shown, record.line + raw.count(b"\n", 0, error.start), raw[error.start],
                           encoding) from None


# --- a column of candidates --------------------------------------------------------------

class Column(NamedTuple):
    """What read_column read."""

    values: list[str]
    header: list[str]
    # The line (from 1, the header's) whose empty cell ended the list; 0 when none did.
    end_line: int
    not_read: int  # the rows after that line that hold a value in the column


RULES = ("module", "csv")


def read_column(path: _Path, key: Union[str, bytes], *, rules: str = "csv", delimiter: Union[str, bytes, None] = None,
                encoding: str = "utf-8", skip_empty: bool = False) -> Column:
    """The values of the column of a CSV file whose header field is `key` (the second
    column for ""), decoded from `encoding`, as the module's matchf lists them: a row
    that ends before the column is passed over, and the list ends at the first empty
    cell, or passes over every empty cell where `skip_empty`.

    rules: "csv", the usual CSV rules of read_records (a quoted field may span lines),
      or "module", the module's one row a line (read_rows).
    delimiter: the field separator, one ASCII character; None for the comma under the
      module's rules, and the comma, semicolon or tab that splits the header into the
      most fields under the CSV rules.
    encoding: one that splittable_encoding takes; a UTF-8 byte-order mark at the start
      is skipped whatever it is.

    Raises what open() raises for a file that cannot be read; ValueError for a file that
    is no CSV text (not_csv_text), a key that is not in the header (listing its fields),
    an encoding or delimiter that cannot split the file; NotTextError (a ValueError) for
    a line that is not text in the encoding.
    """
    if rules not in RULES:
        raise ValueError(f"rules must be 'module' or 'csv', not {rules!r}")
    if not isinstance(key, (str, bytes)):
        raise TypeError(f"key must be str or bytes, not {type(key).__name__}")
    encoding = splittable_encoding(encoding)
    separator = _delimiter_byte(delimiter)
    shown = os.fsdecode(os.fspath(path))
    with open(path, "rb") as file:
        refused = not_csv_text(shown, first_block(file))
        if refused is not None:
            raise ValueError(refused)
        records: Iterator[Record]
        if rules == "csv":
            read = read_records(file, separator)
            check_delimiter(read.delimiter, encoding, shown, given=separator is not None)
            records = read
        else:
            separator = b"," if separator is None else separator
            check_delimiter(separator, encoding, shown, given=True)
            records = _one_line_records(file, separator)
        return _column(records, key, encoding, shown, skip_empty)


def _delimiter_byte(delimiter: Union[str, bytes, None]) -> Optional[bytes]:
    if delimiter is None:
        return None
    given = delimiter.encode("ascii", "replace") if isinstance(delimiter, str) else delimiter
    if not isinstance(given, bytes) or len(given) != 1 or given[0] > 0x7F or given in b'"\r\n':
        raise ValueError(f"delimiter must be one ASCII character other than a double quote or a line end, "
                         f"not {delimiter!r}")
    return given


def _one_line_records(file: BinaryIO, delimiter: bytes) -> Iterator[Record]:
    """The lines of a file as records by the module's rules, split at `delimiter`."""
    for number, line in read_lines(file):
        text = _without_mark(number, line)
        yield Record(number, 1, line, record_fields(text, delimiter), False)


def _column(records: Iterator[Record], key: Union[str, bytes], encoding: str, shown: str,
            skip_empty: bool) -> Column:
    first = next(records, None)
    header: list[str] = []
    if first is not None:
        decoded_record(first, encoding, shown)
        header = [field.decode(encoding) for field in first.fields]
    wanted = key if isinstance(key, str) else key.decode(encoding, "surrogateescape")
    if not wanted:
        position = 1
    elif wanted in header:
        position = header.index(wanted)
    else:
        raise ValueError(f"key {wanted!r} is not a column of {shown}; its header holds {header!r}")
    values: list[str] = []
    for record in records:
        decoded_record(record, encoding, shown)
        if position >= len(record.fields):
            continue
        cell = record.fields[position]
        if cell:
            values.append(cell.decode(encoding))
        elif not skip_empty:
            # A shorter list ends at the first empty cell of its column.
            not_read = sum(1 for later in records if position < len(later.fields) and later.fields[position])
            return Column(values, header, record.line, not_read)
    return Column(values, header, 0, 0)


@contextlib.contextmanager
def replaced_whole(path: Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]) -> Iterator[BinaryIO]:
    """A binary file to write in place of the file at `path`, which is then either left
    as it was or replaced whole: what is written goes to a new file beside it
    (`.NAME.XXXX.part`), which takes its place when the block ends normally and is
    removed otherwise, so an error or Ctrl-C leaves nothing half-written. A link is
    followed and the file it points to replaced, an existing file keeps its
    permissions, a new one gets those open() would give; a path to anything but a
    regular file (a device, a pipe) is written to directly. Errors of making, writing
    or renaming the new file name `path`."""
    target = os.path.realpath(os.fsdecode(path))
    try:
        mode: int | None = os.stat(target).st_mode
    except FileNotFoundError:
        mode = None
    if mode is not None and not stat.S_ISREG(mode):
        with open(target, "wb") as file:
            yield file
        return
    directory, name = os.path.split(target)
    try:
        descriptor, temporary = tempfile.mkstemp(dir=directory, prefix=f".{name}.", suffix=".part")
    except OSError as error:
        raise OSError(error.errno, error.strerror, path) from None
    try:
        # mkstemp makes a file only its owner can read.
        if mode is None:
            umask = os.umask(0)
            os.umask(umask)
            mode = 0o666 & ~umask
        os.fchmod(descriptor, stat.S_IMODE(mode))
        with open(descriptor, "wb") as file:
            yield file
        os.replace(temporary, target)
    except BaseException as error:
        with contextlib.suppress(FileNotFoundError):
            os.unlink(temporary)
        if isinstance(error, OSError) and error.filename in (None, temporary):
            raise OSError(error.errno, error.strerror, path) from None
        raise


def same_file(read: str, written: str) -> bool:
    """Whether writing `written` would write over `read`: the same file, also through
    links, or the same path once resolved when either does not exist."""
    try:
        return os.path.samefile(read, written)
    except OSError:
        return os.path.realpath(read) == os.path.realpath(written)
