"""Reading labelled pairs and writing a transitions file that the module reads back
exactly."""
from __future__ import annotations

import contextlib
import os
import sys
from dataclasses import dataclass, field
from typing import Mapping, Union

from pyqorn_index.rows import read_rows, replaced_whole

# A file path as open() takes one.
_Path = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]


@dataclass
class Pairs:
    """The labelled pairs of a CSV file, with the line each came from. Line numbers
    count from 1, the header's line."""

    # (extracted, desired) of every row that has both columns, in file order; a side
    # may be empty (fit_transitions leaves such a pair out).
    pairs: list[tuple[bytes, bytes]] = field(default_factory=list)
    lines: list[int] = field(default_factory=list)  # the line of each pair
    too_few_fields: list[int] = field(default_factory=list)  # lines of rows without one of the columns

    @property
    def rows(self) -> int:
        """The rows after the header, less the empty lines."""
        return len(self.pairs) + len(self.too_few_fields)


def _column_name(name: str | bytes) -> bytes:
    # surrogateescape gives back the bytes of a name that came from the command line
    # without being UTF-8.
    return name.encode("utf-8", "surrogateescape") if isinstance(name, str) else bytes(name)


def read_pairs(path: _Path, extracted: str | bytes = "extracted",
               desired: str | bytes = "desired") -> Pairs:
    """The labelled pairs of a CSV file, read by the module's own rules (see
    pyqorn_index.rows: quoting within one line, so a stray quote affects its own row
    only; a byte-order mark at the start of the file, as spreadsheets write it, is
    skipped). The header names the two columns; a row without a field in one of them
    counts as having too few fields, an empty line as no row.

    Raises what open() raises, and ValueError when a column is not in the header or
    the file holds a NUL byte, which no text file of pairs does.
    """
    shown = os.fsdecode(path)
    with contextlib.closing(read_rows(path)) as rows:
        first = next(rows, None)
        header = [] if first is None else first[1]
        _refuse_nul(shown, first)
        columns = []
        for name in (extracted, desired):
            if _column_name(name) not in header:
                names = [f.decode("utf-8", "surrogateescape") for f in header]
                where = "the file is empty" if first is None else f"its fields are {names!r}"
                raise ValueError(f"Column {name!r} not found in the header of {shown}; {where}.")
            columns.append(header.index(_column_name(name)))
        e, d = columns
        needed = max(columns)
        read = Pairs()
        for row in rows:
            number, fields = row
            if not fields:
                continue
            _refuse_nul(shown, row)
            if len(fields) <= needed:
                read.too_few_fields.append(number)
            else:
                read.pairs.append((fields[e], fields[d]))
                read.lines.append(number)
    return read


def _refuse_nul(shown: str, row: tuple[int, list[bytes]] | None) -> None:
    """A ValueError for a row holding a NUL byte. Every byte of a line but the commas
    and quotes that split it lands in a field."""
    if row is not None and any(b"\0" in cell for cell in row[1]):
        raise ValueError(f"{shown} holds a NUL byte on line {row[0]}: it is not a text file of pairs.")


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


def transitions_content(table: Mapping[bytes, Mapping[bytes, float]]) -> bytes:
    """{desired: {extracted: weight}} as the content of a transitions file, one column
    per desired key and one row per extracted key.

    The reader adds the mirror of every pair whose mirror the file does not give,
    with the same weight; a table that holds every mirror itself reads back as it is.
    """
    columns = sorted(desired for desired, inner in table.items() if inner)
    rows = sorted({extracted for desired in columns for extracted in table[desired]})
    lines = [b",".join([b"extracted/desired"] + [quote_key(key) for key in columns])]
    for extracted in rows:
        cells = [format_weight(table[desired][extracted]) if extracted in table[desired] else b""
                 for desired in columns]
        while cells and not cells[-1]:
            cells.pop()
        lines.append(b",".join([quote_key(extracted)] + cells))
    return b"\n".join(lines) + b"\n"


def write_transitions(table: Mapping[bytes, Mapping[bytes, float]], path: _Path) -> int:
    """Writes the transitions file of `table` (see transitions_content) and returns the
    number of weights it holds.

    The file at `path` is either left as it was or replaced whole: the content goes to
    a new file beside it, which then takes its place, so an error or an interrupt
    leaves no half-written table. A link is followed, and the file it points to is
    replaced. A path to anything but a regular file (a device, a pipe) is written to
    directly."""
    content = transitions_content(table)
    with replaced_whole(path) as file:
        file.write(content)
    return sum(len(inner) for inner in table.values())
