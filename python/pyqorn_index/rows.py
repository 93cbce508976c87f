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
"""
from __future__ import annotations

import contextlib
import functools
import os
import re
import stat
import tempfile
from typing import BinaryIO, Callable, Generator, Iterator, NamedTuple, Optional, Union

from ._core import split_fields

__all__ = ["BYTE_ORDER_MARK", "DELIMITERS", "Record", "Records", "detect_delimiter", "line_fields", "read_lines",
           "read_records", "read_rows", "record_fields", "replaced_whole", "same_file"]

BYTE_ORDER_MARK = b"\xef\xbb\xbf"
# The field separators read_records tells from a header line, the first one on a tie.
DELIMITERS = (b",", b";", b"\t")
# How much of a record that spans lines is held in memory before the rest goes to a
# temporary file: a quote that never closes gathers the rest of the file.
SPOOLED_BYTES = 1 << 20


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

    `delimiter` is the one given, or the one detect_delimiter finds in the first line.
    """

    def __init__(self, file: BinaryIO, delimiter: Optional[bytes] = None) -> None:
        lines = enumerate(file, 1)  # each line with its line end
        first = next(lines, None)
        if first is not None and first[1] == BYTE_ORDER_MARK:
            first = None  # a file that is nothing but the mark holds no line
        self.delimiter = delimiter if delimiter is not None else detect_delimiter(
            b"" if first is None else _without_mark(1, _without_line_end(first[1])))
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
