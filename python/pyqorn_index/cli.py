"""The pyqorn-match command: ranks every value of one column of a CSV file against the
candidates in a column of an options file and writes the file again, each row as it
was with its best candidates, their distances and positions, and the margin between
the best and the runner-up appended.

The input streams through in chunks, so memory holds the candidates and one chunk,
whatever the size of the input. The output is written to a temporary file beside the
target and renamed over it at the end, so an error or Ctrl-C leaves no half-written
file behind.
"""
import argparse
import os
import stat
import sys
import time
from typing import BinaryIO, Callable, Iterable, Iterator, List, Optional, Sequence, Tuple

from tqdm import tqdm

from . import Hit, Index, margin
from .rows import line_fields, read_lines, replaced_whole, same_file

PROG = "pyqorn-match"
# A chunk ends at whichever limit comes first: enough queries to keep every core busy,
# few enough bytes that rows of any width keep memory small.
CHUNK_ROWS = 4096
# A runner-up this far behind the best makes a safe correction whatever lies beyond;
# looking only so far keeps the margin cheap for long fields, where the second best
# lies far behind and ruling out everything nearer is most of the work.
DEFAULT_MARGIN_CAP = 5.0
CHUNK_BYTES = 8 << 20
EXIT_ERROR = 2
EXIT_INTERRUPTED = 130


class CommandError(Exception):
    """A fault in what the command was given, reported in one line."""


def _arguments(argv: Optional[Sequence[str]]) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        prog=PROG,
        description="Rank every value of one column of a CSV file against the candidates in a "
                    "column of an options file, and write the file again with the best "
                    "candidates appended to each row.")
    parser.add_argument("input", help="CSV file with a header line")
    parser.add_argument("--column", required=True, help="column of the input to clean")
    parser.add_argument("--options", required=True, metavar="FILE",
                        help="CSV file of candidates with a header line")
    parser.add_argument("--key", required=True, help="column of the options file to rank against")
    parser.add_argument("-N", type=_at_least(1), default=1,
                        help="candidates written for each value (default: 1)")
    parser.add_argument("--transitions", default="", metavar="FILE",
                        help="transitions file (default: the built-in table)")
    parser.add_argument("--allowed", default="", metavar="CHARS",
                        help="restrict the table to these desired-side characters")
    parser.add_argument("--comparison", choices=("text", "bytes"), default="text",
                        help="'text': characters, cleaned and with accents near their letters, "
                             "made for recognised text; 'bytes': exactly the module's byte "
                             "distance (default: text)")
    parser.add_argument("--workers", type=_at_least(0), default=1,
                        help="threads that rank, 0 for every core (default: 1)")
    parser.add_argument("--margin-cap", type=_distance, default=DEFAULT_MARGIN_CAP, metavar="DISTANCE",
                        help="with -N 1, look for the runner-up only this far behind the best and "
                             "write the margin as this where it lies farther; 'inf' for the exact "
                             f"margin, which long fields make slow (default: {DEFAULT_MARGIN_CAP:g})")
    parser.add_argument("-o", "--output", required=True, metavar="FILE",
                        help="CSV file to write; replaced only once it is complete")
    parser.add_argument("-q", "--quiet", action="store_true",
                        help="no progress bar and no summary; errors are still reported")
    return parser.parse_args(argv)


def _at_least(lowest: int) -> Callable[[str], int]:
    def number(text: str) -> int:
        value = int(text)
        if value < lowest:
            raise argparse.ArgumentTypeError(f"must be {lowest} or more, not {value}")
        return value

    number.__name__ = "int"
    return number


def _distance(text: str) -> float:
    value = float(text)
    if not value >= 0:
        raise argparse.ArgumentTypeError(f"must be a distance of 0 or more, not {text}")
    return value


_distance.__name__ = "distance"


def quoted(field: bytes) -> bytes:
    """A field as a line of the output holds it. A field that holds a comma, a double
    quote, a CR or an LF is quoted; the readers keep quoting within one line, so an LF
    would not read back, but none can occur: every value comes from one line of an
    options file."""
    if b"," in field or b'"' in field or b"\r" in field or b"\n" in field:
        return b'"' + field.replace(b'"', b'""') + b'"'
    return field


def new_field_names(header: List[bytes], column: str, n: int) -> List[bytes]:
    """The header fields of the appended columns: match_i, distance_i and index_i for
    each of the n best, then margin. Where one of them is already in the header, all
    of them take the cleaned column's name as a prefix (city_match_1, ...), and a
    number after it if that is taken too."""
    plain = [f"{name}_{i}" for i in range(1, n + 1) for name in ("match", "distance", "index")]
    plain.append("margin")
    taken = set(header)
    for attempt in range(len(taken) + 2):
        prefix = "" if attempt == 0 else f"{column}_" if attempt == 1 else f"{column}{attempt}_"
        names = [os.fsencode(prefix + name) for name in plain]
        if taken.isdisjoint(names):
            return names
    raise AssertionError("more attempts than header fields")


def _continuation(number: int, line: bytes, count: int, width: int) -> bytes:
    """What to write after a line of `count` fields so that the next field written is
    the one at position max(count, width): a comma after a field, nothing after a final
    comma or on an empty line, a closing quote and a comma where the line ends inside
    quotes, then an empty field for each field the line lacks before `width`."""
    # The splitter's own reading of the line with a field added tells where it ended.
    probe = len(line_fields(number, line + b",x"))
    ending = b"," if probe == count + 1 else b'",' if probe == count else b""
    return ending + b"," * (width - count if width > count else 0)


def _appended(hits: List[Hit], n: int, cap: Optional[float]) -> bytes:
    """The appended fields of one row: value, distance and position of each of the n
    best (empty where there are fewer), and the margin, or `cap` where the runner-up
    was looked for only that far and not found; distances as the shortest digits that
    read back to the same double."""
    cells = []
    for hit in hits[:n]:
        value = hit.value if isinstance(hit.value, bytes) else hit.value.encode("utf-8", "surrogateescape")
        cells += [quoted(value), repr(hit.distance).encode(), str(hit.index).encode()]
    cells += [b""] * (3 * (n - min(n, len(hits))))
    gap = margin(hits)
    if gap is None and hits and cap is not None:
        gap = cap
    cells.append(b"" if gap is None else repr(gap).encode())
    return b",".join(cells)


def _check_output(args: argparse.Namespace) -> None:
    """Refuses an output that is one of the files read, or a directory."""
    if os.path.isdir(args.output):
        raise CommandError(f"the output {args.output} is a directory")
    for role, path in (("input", args.input), ("options file", args.options),
                       ("transitions file", args.transitions)):
        if path and os.path.exists(path) and same_file(path, args.output):
            raise CommandError(f"the output {args.output} is the {role}; write the result elsewhere")


def _load_index(args: argparse.Namespace) -> Index:
    try:
        return Index.from_file(args.options, os.fsencode(args.key), args.transitions,
                               os.fsencode(args.allowed), comparison=args.comparison)
    except ValueError as error:  # the key is not in the header
        raise CommandError(str(error)) from None


class _Counts:
    def __init__(self) -> None:
        self.rows = self.ranked = self.empty = self.long = 0


class _Progress:
    """A progress bar on stderr when it is a terminal: over the bytes of an input whose
    size is known (which gives an estimate of the time left), else over its rows."""

    def __init__(self, source: BinaryIO, shown: bool) -> None:
        info = os.fstat(source.fileno())
        self._source = source
        self._by_bytes = stat.S_ISREG(info.st_mode)
        self._done = 0
        if self._by_bytes:
            self._bar = tqdm(total=info.st_size, unit="B", unit_scale=True, unit_divisor=1024,
                             disable=not shown, file=sys.stderr, dynamic_ncols=True)
        else:
            self._bar = tqdm(unit=" rows", unit_scale=True, disable=not shown, file=sys.stderr,
                             dynamic_ncols=True)

    def update(self, rows: int) -> None:
        done = self._source.tell() if self._by_bytes else rows
        self._bar.update(done - self._done)
        self._done = done
        if self._by_bytes:
            self._bar.set_postfix_str(f"{rows:,} rows")

    def close(self) -> None:
        self._bar.close()


def _chunks(lines: Iterable[Tuple[int, bytes]]) -> Iterator[List[Tuple[int, bytes]]]:
    """The lines in lists of at most CHUNK_ROWS lines and about CHUNK_BYTES bytes."""
    chunk, size = [], 0
    for number, line in lines:
        chunk.append((number, line))
        size += len(line)
        if len(chunk) >= CHUNK_ROWS or size >= CHUNK_BYTES:
            yield chunk
            chunk, size = [], 0
    if chunk:
        yield chunk


def _clean(lines: Iterable[Tuple[int, bytes]], write: Callable[[bytes], object], column: int, width: int,
           index: Index, n: int, workers: int, margin_cap: float, progress: "_Progress") -> "_Counts":
    """Reads the data lines, ranks their values chunk by chunk and writes each row with
    its appended fields; returns the counts."""
    counts = _Counts()
    rank_count = max(n, 2)  # the margin needs the runner-up even when n is 1
    # With one candidate asked for, the runner-up matters only up to the cap; with more,
    # every one of them is written, so each must be the true one.
    within = margin_cap if n == 1 and margin_cap < float("inf") and len(index) > 1 else None
    for chunk in _chunks(lines):
        rows, queries = [], []
        for number, line in chunk:
            fields = line_fields(number, line)
            # A row that ends before the column (such as "7," for the second: a final
            # comma adds no field) is empty there.
            value = fields[column] if column < len(fields) else b""
            if value:
                counts.ranked += 1
                queries.append(value)
            else:
                counts.empty += 1
            if len(fields) > width:
                counts.long += 1
            rows.append((line + _continuation(number, line, len(fields), width), bool(value)))
        counts.rows += len(chunk)
        ranked = iter(index.match_many(queries, rank_count, workers, within))
        write(b"".join(start + _appended(next(ranked) if ranks else [], n, within) + b"\n"
                       for start, ranks in rows))
        progress.update(counts.rows)
    return counts


def _run(args: argparse.Namespace, started: float) -> None:
    _check_output(args)
    with open(args.input, "rb") as source:
        lines = read_lines(source)
        number, line = next(lines, (1, b""))
        header = line_fields(number, line)
        wanted = os.fsencode(args.column)
        if wanted not in header:
            raise CommandError(f"column {args.column!r} is not in the header of {args.input}; "
                               f"its header holds {[os.fsdecode(field) for field in header]!r}")
        index = _load_index(args)
        width = len(header)
        names = new_field_names(header, args.column, args.N)
        progress = _Progress(source, shown=sys.stderr.isatty() and not args.quiet)
        try:
            with replaced_whole(args.output) as output:
                output.write(line + _continuation(number, line, width, width)
                             + b",".join(quoted(name) for name in names) + b"\n")
                counts = _clean(lines, output.write, header.index(wanted), width, index, args.N,
                                args.workers, args.margin_cap, progress)
        finally:
            progress.close()
    if not args.quiet:
        _summary(counts, time.monotonic() - started)


def _summary(counts: "_Counts", seconds: float) -> None:
    rate = counts.rows / seconds if seconds > 0 else 0.0
    print(f"{PROG}: read {counts.rows:,} rows, ranked {counts.ranked:,}, passed over "
          f"{counts.empty:,} empty fields in {seconds:.1f} s ({rate:,.0f} rows/s)", file=sys.stderr)
    if counts.long:
        print(f"{PROG}: {counts.long:,} rows have more fields than the header; their new "
              f"fields follow all of theirs", file=sys.stderr)


def main(argv: Optional[Sequence[str]] = None) -> int:
    args = _arguments(argv)
    started = time.monotonic()
    try:
        _run(args, started)
    except (CommandError, OSError) as error:
        print(f"{PROG}: {error}", file=sys.stderr)
        return EXIT_ERROR
    except KeyboardInterrupt:
        print(f"{PROG}: interrupted; {args.output} is left as it was", file=sys.stderr)
        return EXIT_INTERRUPTED
    return 0
