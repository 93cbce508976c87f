"""Reading labelled pairs and writing a transitions file that the module reads back
exactly."""
from __future__ import annotations

import contextlib
import os
import sys
from dataclasses import dataclass, field
from typing import Iterator, Mapping, Union

from pyqorn_index.rows import Record, read_records, replaced_whole

# A file path as open() takes one.
_Path = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]
# The header label of a table for the byte comparison; the module reads no label.
BYTE_LABEL = "extracted/desired"


@dataclass
class Pairs:
    """The labelled pairs of a CSV file, with the line each came from. Line numbers
    count from 1, the header's line; a row that spans lines has the line it begins on."""

    # (extracted, desired) of every row that has both columns, in file order; a side
    # may be empty (fit_transitions leaves such a pair out).
    pairs: list[tuple[bytes, bytes]] = field(default_factory=list)
    lines: list[int] = field(default_factory=list)  # the line of each pair
    too_few_fields: list[int] = field(default_factory=list)  # lines of rows without one of the columns
    # Lines of rows in which a quote opens and never closes: each was read as its own
    # line, by the one-line rule, and counts as any other row.
    unclosed: list[int] = field(default_factory=list)

    @property
    def rows(self) -> int:
        """The rows after the header, less the empty lines."""
        return len(self.pairs) + len(self.too_few_fields)


def _as_bytes(text: str | bytes, name: str) -> bytes:
    """A column name or delimiter as bytes; TypeError for anything but str or bytes
    (bytes() would take an int as that many NUL bytes)."""
    if isinstance(text, str):
        # surrogateescape gives back the bytes of a name that came from the command
        # line without being UTF-8.
        return text.encode("utf-8", "surrogateescape")
    if isinstance(text, bytes):
        return bytes(text)
    raise TypeError(f"{name} must be str or bytes, not {type(text).__name__}")


def read_pairs(path: _Path, extracted: str | bytes = "extracted", desired: str | bytes = "desired",
               delimiter: str | bytes | None = None) -> Pairs:
    """The labelled pairs of a CSV file, read by the usual CSV rules (see
    pyqorn_index.rows.read_records): a quoted field may hold line breaks, a byte-order
    mark at the start of the file, as spreadsheets write it, is skipped, and a quote
    that never closes costs its own line only. The fields are separated by
    `delimiter`, or by the comma, semicolon or tab that splits the header into the
    most fields. The header names the two columns; a row without a field in one of
    them counts as having too few fields, an empty line as no row.

    Raises TypeError when a column name or the delimiter is not str or bytes, what
    open() raises, and ValueError when a column is not in the header or the file
    holds a NUL byte, which no text file of pairs does.
    """
    columns: list[tuple[str | bytes | None, bytes | None]] = [
        (extracted, _as_bytes(extracted, "extracted")), (desired, _as_bytes(desired, "desired"))]
    read = Pairs()
    for record, (e, d) in _rows(path, columns, delimiter, read.too_few_fields, read.unclosed):
        read.pairs.append((record.fields[e], record.fields[d]))
        read.lines.append(record.line)
    return read


@dataclass
class Readings:
    """The readings of one column of a CSV file, with the line each came from, counted
    as Pairs counts its rows."""

    column: str = ""  # the column's name, as the header gives it
    # The field of every row that has one in the column, in file order; it may be
    # empty (adapt_transitions leaves out the readings empty once cleaned).
    readings: list[bytes] = field(default_factory=list)
    lines: list[int] = field(default_factory=list)  # the line of each reading
    too_few_fields: list[int] = field(default_factory=list)  # lines of rows that end before the column
    unclosed: list[int] = field(default_factory=list)  # as Pairs.unclosed

    @property
    def rows(self) -> int:
        """The rows after the header, less the empty lines."""
        return len(self.readings) + len(self.too_few_fields)


def read_readings(path: _Path, column: str | bytes | None = None, delimiter: str | bytes | None = None) -> Readings:
    """The readings in one column of a CSV file, by the rules read_pairs reads pairs
    by: the column the header names `column`, or its first one. A row that ends before
    the column counts as having too few fields, an empty line as no row.

    Raises TypeError when the column name or the delimiter is not str or bytes, what
    open() raises, and ValueError when the column is not in the header (or, without a
    column named, the file is empty) or the file holds a NUL byte.
    """
    key = None if column is None else _as_bytes(column, "column")
    read = Readings()
    for record, (position,) in _rows(path, [(column, key)], delimiter, read.too_few_fields, read.unclosed,
                                     read):
        read.readings.append(record.fields[position])
        read.lines.append(record.line)
    return read


def _rows(path: _Path, columns: list[tuple[str | bytes | None, bytes | None]], delimiter: str | bytes | None,
          too_few_fields: list[int], unclosed: list[int],
          readings: Readings | None = None) -> Iterator[tuple[Record, list[int]]]:
    """The records after the header that have a field in each column, with the
    positions of those; the lines of the others go to `too_few_fields`, those of
    records with a quote that never closes to `unclosed`. A column is (name as given,
    its bytes), or (None, None) for the header's first field, whose name then goes to
    `readings`."""
    separator = None if delimiter is None else _as_bytes(delimiter, "delimiter")
    shown = os.fsdecode(path)
    with open(path, "rb") as file:
        records = read_records(file, separator)
        first = next(records, None)
        header = [] if first is None else first.fields
        _refuse_nul(shown, first)
        positions = []
        for name, key in columns:
            if key is None and header:
                key = header[0]
            if key is None or key not in header:
                names = [f.decode("utf-8", "surrogateescape") for f in header]
                where = "the file is empty" if first is None else f"its fields are {names!r}"
                found = "No column in the header" if name is None else f"Column {name!r} not found in the header"
                raise ValueError(f"{found} of {shown}; {where}.")
            positions.append(header.index(key))
            if readings is not None:
                readings.column = key.decode("utf-8", "surrogateescape")
        needed = max(positions)
        for record in records:
            if not record.fields:
                continue
            _refuse_nul(shown, record)
            if record.unclosed:
                unclosed.append(record.line)
            if len(record.fields) <= needed:
                too_few_fields.append(record.line)
            else:
                yield record, positions


def _refuse_nul(shown: str, record: Record | None) -> None:
    """A ValueError for a record holding a NUL byte, naming the line it is on."""
    if record is not None and b"\0" in record.raw:
        line = record.line + record.raw.count(b"\n", 0, record.raw.index(b"\0"))
        raise ValueError(f"{shown} holds a NUL byte on line {line}: it is not a text file of pairs.")


def quote_key(key: bytes) -> bytes:
    """A key as one field of a transitions file line.

    The reader treats a field that begins with a double quote as quoted (a comma is
    data in it, two double quotes stand for one); any other double quote is an
    ordinary byte. Quoting every key that holds a comma or a double quote, and the
    empty key (which would vanish at the end of a line), keeps them all intact.
    """
    if b"\n" in key or b"\r" in key:
        raise ValueError(f"A transitions file cannot hold the key {key!r}: a line ends at LF, "
                         "and a CR before it is dropped.")
    if not key or b"," in key or b'"' in key:
        return b'"' + key.replace(b'"', b'""') + b'"'
    return key


def format_weight(weight: float) -> bytes:
    """Shortest digits that read back to the same double."""
    weight = float(weight)
    # The reader's conversion reports a subnormal number as out of range and skips it,
    # skips NaN and anything not above 0, and reads "inf" back as infinity.
    if not sys.float_info.min <= weight:
        raise ValueError(f"The reader keeps only weights of at least "
                         f"{sys.float_info.min!r}, not {weight!r}.")
    return repr(weight).encode("ascii")


def transitions_content(table: Mapping[bytes, Mapping[bytes, float]], label: str = BYTE_LABEL) -> bytes:
    """{desired: {extracted: weight}} as the content of a transitions file, one column
    per desired key and one row per extracted key, with `label` as the header's first
    field: the text comparison reads its rules there (pyqorn_fit.Fit.label), the module
    ignores it.

    The reader adds the mirror of every pair whose mirror the file does not give,
    with the same weight; a table that holds every mirror itself reads back as it is.
    """
    columns = sorted(desired for desired, inner in table.items() if inner)
    rows = sorted({extracted for desired in columns for extracted in table[desired]})
    lines = [b",".join([quote_key(label.encode("utf-8"))] + [quote_key(key) for key in columns])]
    for extracted in rows:
        cells = [format_weight(table[desired][extracted]) if extracted in table[desired] else b""
                 for desired in columns]
        while cells and not cells[-1]:
            cells.pop()
        lines.append(b",".join([quote_key(extracted)] + cells))
    return b"\n".join(lines) + b"\n"


def write_transitions(table: Mapping[bytes, Mapping[bytes, float]], path: _Path, label: str = BYTE_LABEL) -> int:
    """Writes the transitions file of `table` with `label` (see transitions_content) and
    returns the number of weights it holds.

    The file at `path` is either left as it was or replaced whole: the content goes to
    a new file beside it, which then takes its place, so an error or an interrupt
    leaves no half-written table. A link is followed, and the file it points to is
    replaced. A path to anything but a regular file (a device, a pipe) is written to
    directly."""
    with writing_transitions(table, path, label) as weights:
        return weights


@contextlib.contextmanager
def writing_transitions(table: Mapping[bytes, Mapping[bytes, float]], path: _Path,
                        label: str = BYTE_LABEL) -> Iterator[int]:
    """write_transitions, with a block that runs once the content is written and before
    it takes the place of the file at `path`, given the number of weights: if the block
    raises, that file is left as it was."""
    content = transitions_content(table, label)
    with replaced_whole(path) as file:
        file.write(content)
        yield sum(len(inner) for inner in table.values())
