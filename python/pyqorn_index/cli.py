"""The pyqorn-match command: ranks every value of one or more columns of a CSV file
against the candidates in a column of an options file each, and writes the file
again, each record with its own bytes and, for each column cleaned, its best
candidates, their distances and positions, and the margin between the best and the
runner-up appended.

The input and the options files are read by the usual CSV rules
(pyqorn_index.rows.read_records): a quoted field may span lines, and the fields may be
separated by commas, semicolons or tabs. The input streams through in chunks, so
memory holds the candidates and one chunk, whatever the size of the input. An output
file is written to a temporary file beside it and renamed over it at the end, so an
error, Ctrl-C, SIGTERM, SIGHUP or a reader that goes away leaves no half-written file
behind.
"""
import argparse
import contextlib
import os
import random
import re
import signal
import stat
import sys
import time
from dataclasses import dataclass, field
from typing import TYPE_CHECKING, BinaryIO, Callable, Dict, Iterable, Iterator, List, Optional, Sequence, Tuple, Union

from tqdm import tqdm

from . import Hit, Index
from ._adapt import adapted_with
from .confidence import MARGIN_CAP, PRECISIONS, Calibration, CalibrationError, Tradeoff
from ._margins import capped_margin, check_margin_cap, margin_reach
from ._command import (Ended, NotedLines, Once, Parser, add_delimiter, add_flag, add_version, ending_signals_raise,
                       lines, say)
from .rows import (Column, NotTextError, Record, bytes_within_characters, first_block, not_csv_text, read_column,
                   line_fields, read_lines, read_records, replaced_whole, same_file, splittable_encoding)

if TYPE_CHECKING:
    from pyqorn_fit import Adapted  # which imports this package

PROG = "pyqorn-match"
# A chunk ends at whichever limit comes first: enough queries to keep every core busy,
# few enough bytes that rows of any width keep memory small, and few enough hits that
# asking for many candidates a value does too.
CHUNK_ROWS = 4096
CHUNK_BYTES = 8 << 20
CHUNK_HITS = 1 << 16
# A runner-up this far behind the best makes a safe correction whatever lies beyond;
# looking only so far keeps the margin cheap for long fields, where the second best
# lies far behind and ruling out everything nearer is most of the work.
DEFAULT_MARGIN_CAP = 5.0
EXIT_ERROR = 2
EXIT_INTERRUPTED = 130
# The reader of standard output went away (`... | head`): the status of a process that
# SIGPIPE ended, which is what cat, grep or sort report in the same place.
EXIT_READER_GONE = 128 + signal.SIGPIPE
# The pairs the module's built-in table gives a weight, each mirror pair included.
BUILTIN_WEIGHTS = 688
# Values of a column that --adapt adapts its table to, at most; beyond, a random sample
# of this many (the same for the same input): adapting uses a few thousand of them.
ADAPT_SAMPLE = 20_000
STANDARD = "-"

EXAMPLES = """\
examples:
  # the column city of a spreadsheet export, against the column city of cities.csv
  pyqorn-match forms.csv --column city --options cities.csv --key city -o cleaned.csv

  # two columns in one run, from a ';'-separated export in cp1252 (the options files
  # are read like the input), with the rows to check by hand in review.csv too
  pyqorn-match forms.csv --encoding cp1252 \\
      --column name --options names.csv --key name \\
      --column city --options cities.csv --key city \\
      --review review.csv --accept 0.99 -o cleaned.csv
"""


class CommandError(Exception):
    """A fault in what the command was given, reported in one line."""


def _arguments(argv: Optional[Sequence[str]]) -> argparse.Namespace:
    parser = Parser(
        prog=PROG,
        description="Rank every value of one or more columns of a CSV file against the candidates "
                    "in a column of an options file, and write the file again with the best "
                    "candidates appended to each row.",
        epilog=EXAMPLES, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("input", help="CSV file with a header line; - for standard input")
    parser.add_argument("--column", action="append", required=True,
                        help="column of the input to clean; repeat it to clean several, each with "
                             "its own --options and --key in the same order")
    parser.add_argument("--options", action="append", required=True, metavar="FILE",
                        help="CSV file of candidates with a header line, read like the input: a quoted "
                             "field may span lines, its separator is told from its header "
                             "(--options-delimiter) and its encoding is UTF-8 or the input's "
                             "(--options-encoding); once for every column, or once per --column")
    parser.add_argument("--key", action="append", required=True, metavar="COLUMN",
                        help="column of the options file to rank against; once for every column, "
                             "or once per --column")
    add_flag(parser, "--skip-empty", help="read every non-empty field of the options' column; by default "
                                          "its list ends at its first empty field, as matchf reads it")
    parser.add_argument("-N", type=_at_least(1), default=1, action=Once,
                        help="candidates written for each value, at most all of them (default: 1)")
    parser.add_argument("--transitions", default="", metavar="FILE", action=Once,
                        help="transitions file (default: the built-in table); one that holds no weight, "
                             "such as an options file, is refused")
    parser.add_argument("--allowed", default="", metavar="CHARS", action=Once,
                        help="restrict the table to these desired-side characters")
    parser.add_argument("--comparison", choices=("text", "bytes"), default="text", action=Once,
                        help="'text': characters, cleaned, any case, accents near their letters, made "
                             "for recognised text; 'bytes': exactly the module's byte distance "
                             "(default: text)")
    parser.add_argument("--workers", type=_at_least(0), default=0, metavar="N", action=Once,
                        help="threads that rank, at most one per usable core; the output is the same "
                             "whatever the number (default: 0, every usable core)")
    parser.add_argument("--margin-cap", type=_margin_cap, default=DEFAULT_MARGIN_CAP, metavar="DISTANCE",
                        action=Once,
                        help="with -N 1, look for the runner-up only this far behind the best and "
                             "write the margin as this where it lies farther; 'inf' for the exact "
                             f"margin, which long fields make slow (default: {DEFAULT_MARGIN_CAP:g})")
    add_delimiter(parser, "the input")
    parser.add_argument("--encoding", type=_encoding, default="utf-8", action=Once,
                        help="the input's encoding, in which the output is written too "
                             "(default: utf-8)")
    add_delimiter(parser, "the options files", name="--options-delimiter", whose="each one's")
    parser.add_argument("--options-encoding", type=_encoding, default=None, metavar="ENCODING", action=Once,
                        help="the options files' encoding (default: UTF-8 for a file that reads as UTF-8, "
                             "else the input's --encoding)")
    parser.add_argument("--decimal", choices=(".", ","), default=None, metavar="MARK", action=Once,
                        help="the decimal mark, '.' or ',', of the distances and margins written "
                             "(default: ',' where the input is separated by ';' or tabs and its numbers "
                             "have a decimal comma, as 4422,58, else '.')")
    parser.add_argument("--review", metavar="FILE", action=Once,
                        help="also write the rows with a match not taken (by --accept or --accept-margin) "
                             "to this file, with the same columns")
    parser.add_argument("--accept-margin", type=_distance, metavar="DISTANCE", action=Once,
                        help="the margin from which a match is taken without review")
    _add_accept(parser)
    parser.add_argument("-o", "--output", default=STANDARD, metavar="FILE", action=Once,
                        help="CSV file to write, replaced only once it is complete; - for standard "
                             "output (the default)")
    add_flag(parser, "--adapt", help="before ranking, adapt each column's table to that column's own values, "
                                     "without labels (Index.adapted): where a table fitted to the surest picks "
                                     "ranks values held out from the fit better, it takes the table's place; "
                                     "reads the input twice, so not from standard input")
    add_flag(parser, "-q", "--quiet", help="no progress bar and no summary; errors and warnings "
                                           "are still reported")
    add_version(parser)
    args = parser.parse_args(argv)
    for option, given, encoding in (("--delimiter", args.delimiter, args.encoding),
                                    ("--options-delimiter", args.options_delimiter, args.options_encoding)):
        if given is not None and encoding is not None and given in (bytes_within_characters(encoding) or b""):
            parser.error(f"{encoding} writes the byte of {option} {given.decode()!r} within some "
                         f"characters too; give another, or convert the file to UTF-8")
    if args.adapt and args.input == STANDARD:
        parser.error("--adapt reads the input twice, first for the values to adapt to, and standard input "
                     "can be read once: give the input as a file")
    _check_accept(parser, args)
    if args.accept is None and (args.review is None) != (args.accept_margin is None):
        parser.error("--review and --accept-margin go together")
    if args.accept_margin is not None and args.N == 1 and args.accept_margin > args.margin_cap:
        parser.error(f"--accept-margin {args.accept_margin:g} is above --margin-cap {args.margin_cap:g}, "
                     f"beyond which margins are not known; raise --margin-cap")
    return args


def _add_accept(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--accept", type=_precision, metavar="PRECISION", action=Once,
                        help="take the matches of each column whose confidence reaches what this share of "
                             "them right needs, such as 0.99, calibrated on the column's candidates and the "
                             "values of the input's first chunk (or --calibration); appends the confidence "
                             "and accepted (1 or 0) to each value's fields")
    parser.add_argument("--calibration", action="append", metavar="FILE",
                        help="with --accept, a calibration that Calibration.save wrote to use instead; once "
                             "for every column, or once per --column")
    parser.add_argument("--report", metavar="FILE.png", action=Once,
                        help="with --accept, write the trade-off of each column as a figure (needs "
                             "matplotlib)")


def _check_accept(parser: argparse.ArgumentParser, args: argparse.Namespace) -> None:
    if args.accept is None:
        for option, given in (("--calibration", args.calibration), ("--report", args.report)):
            if given is not None:
                parser.error(f"{option} goes with --accept")
        return
    if args.accept_margin is not None:
        parser.error("--accept and --accept-margin take matches each its own way: give one of them")
    if args.N == 1 and args.margin_cap < MARGIN_CAP:
        parser.error(f"--accept needs the runner-up up to {MARGIN_CAP:g} behind the best; --margin-cap "
                     f"{args.margin_cap:g} looks less far")
    if args.calibration is not None and len(args.calibration) not in (1, len(args.column)):
        parser.error(f"--calibration is given {len(args.calibration)} times for {len(args.column)} columns: "
                     f"give it once for all of them or once for each, in the order of --column")
    if args.report is not None:
        try:
            import matplotlib  # noqa: F401
        except ImportError:
            parser.error("--report needs matplotlib: pip install matplotlib")


def _precision(text: str) -> float:
    value = float(text)
    if not 0 < value < 1:
        raise argparse.ArgumentTypeError(f"must be a share above 0 and below 1, such as 0.99, not {text}")
    return value


_precision.__name__ = "precision"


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


def _margin_cap(text: str) -> float:
    try:
        return check_margin_cap(float(text))
    except ValueError as error:
        raise argparse.ArgumentTypeError(str(error)) from None


_margin_cap.__name__ = "distance"


def _encoding(name: str) -> str:
    """--encoding and --options-encoding: a codec whose text can be split on ASCII bytes
    before it is decoded, as the records are (rows.splittable_encoding)."""
    try:
        return splittable_encoding(name)
    except ValueError as error:
        raise argparse.ArgumentTypeError(str(error)) from None


def quoted(field: bytes, delimiter: bytes = b",") -> bytes:
    """A field as the output holds it: quoted where it holds the delimiter, a double
    quote, a CR or an LF."""
    if delimiter in field or b'"' in field or b"\r" in field or b"\n" in field:
        return b'"' + field.replace(b'"', b'""') + b'"'
    return field


def new_field_names(taken: Iterable[str], column: str, n: int, plain: bool = True, accept: bool = False) -> List[str]:
    """The header fields of the appended columns of one cleaned column: match_i,
    distance_i and index_i for each of the n best, then margin, and with `accept`
    confidence and accepted. They take the column's
    name as a prefix (city_match_1, ...) where `plain` is False (several columns are
    cleaned) or one of them is already taken, and a number after it if that is taken
    too."""
    names = [f"{name}_{i}" for i in range(1, n + 1) for name in ("match", "distance", "index")]
    names.append("margin")
    if accept:
        names += ["confidence", "accepted"]
    taken = set(taken)
    prefixes = [""] if plain else []
    prefixes += [f"{column}_"] + [f"{column}{attempt}_" for attempt in range(2, len(taken) + 3)]
    for prefix in prefixes:
        prefixed = [prefix + name for name in names]
        if taken.isdisjoint(prefixed):
            return prefixed
    raise AssertionError("more attempts than header fields")


@dataclass
class _Cleaned:
    """One column being cleaned, its candidates and what it has counted."""

    name: str
    position: int
    options: str
    key: str
    index: Index
    n: int  # candidates written for each value
    within: Optional[float]  # how far behind the best the runner-up is looked for
    encoded: Dict[int, bytes] = field(default_factory=dict)  # candidates as the output holds them
    ranked: int = 0
    empty: int = 0
    accepting: Optional["_Accepting"] = None  # with --accept


@dataclass
class _Counts:
    rows: int = 0
    long: int = 0  # rows with more fields than the header
    reviewed: int = 0
    spanning: int = 0  # records that span lines
    unclosed: NotedLines = field(default_factory=NotedLines)  # lines of records with a quote that never closes
    decimal_comma: bool = False  # told from the input's numbers


class _Input:
    """The input's records, and what the command needs to say about them."""

    def __init__(self, path: str, source: BinaryIO, delimiter: Optional[bytes], encoding: str) -> None:
        self.path = path
        refused = not_csv_text("standard input" if path == STANDARD else path, first_block(source))
        if refused is not None:
            raise CommandError(refused)
        self.records = read_records(source, delimiter)
        self.delimiter = self.records.delimiter
        self.line_end = self.records.line_end
        self.encoding = encoding
        if delimiter is None and self.delimiter in (bytes_within_characters(encoding) or b""):
            raise CommandError(f"the header of {path} is split at {self.delimiter.decode()!r}, a byte that {encoding} "
                               f"writes within some characters too; give the field separator with --delimiter, "
                               f"or convert the file to UTF-8")

    def decoded(self, record: Record) -> None:
        """Refuses a record that is not text in the encoding, naming its line."""
        raw = record.text
        try:
            raw.decode(self.encoding)
        except UnicodeDecodeError as error:
            line = record.line + raw.count(b"\n", 0, error.start)
            byte = raw[error.start]
            advice = "such as --encoding cp1252 or latin-1" if self.encoding == "utf-8" else "and run again"
            raise CommandError(f"line {line} of {self.path} is not {self.encoding} text (byte 0x{byte:02x}); "
                               f"give the file's encoding with --encoding, {advice}") from None

    def text(self, record: Record, value: bytes) -> str:
        """A field of a record that decoded() took, as text."""
        try:
            return value.decode(self.encoding)
        except UnicodeDecodeError:
            # The encodings taken read each field alone as within its record; this
            # stops a codec that still does not.
            raise CommandError(f"line {record.line} of {self.path} is {self.encoding} text as a whole but not "
                               f"field by field; convert the file to UTF-8 first") from None

    def query(self, record: Record, value: bytes) -> Union[str, bytes]:
        """A value as the index ranks it: the UTF-8 form of its text."""
        return value if self.encoding == "utf-8" else self.text(record, value)


def _workers(requested: int) -> int:
    """Threads to rank on: at most one per usable core, which 0 asks for."""
    cores = len(os.sched_getaffinity(0))
    return cores if requested == 0 or requested > cores else requested


def _check_outputs(args: argparse.Namespace) -> None:
    """Refuses an output that is one of the files read, the other output, or a directory,
    and a standard stream to read or write that is closed."""
    written = [("output", args.output)] + ([("review file", args.review)] if args.review else [])
    if args.input == STANDARD and sys.stdin is None:
        raise CommandError("standard input is closed; give the input as a file")
    for kind, path in written:
        if path == STANDARD and sys.stdout is None:
            raise CommandError(f"standard output is closed; give the {kind} as a file")
    read = [("input", args.input)] + [("options file", path) for path in args.options] + \
        [("transitions file", args.transitions)]
    files = [(kind, path) for kind, path in written if path != STANDARD]
    if len(files) < len(written) - 1:
        raise CommandError("only one of the output and the review file can be standard output")
    for kind, path in files:
        if os.path.isdir(path):
            raise CommandError(f"the {kind} {path} is a directory")
        for role, other in read:
            if other and other != STANDARD and os.path.exists(other) and same_file(other, path):
                raise CommandError(f"the {kind} {path} is the {role}; write the result elsewhere")
    if len(files) == 2 and same_file(files[0][1], files[1][1]):
        raise CommandError(f"the output {args.output} is the review file; write the result elsewhere")


def _paired(args: argparse.Namespace) -> List[Tuple[str, str, str]]:
    """(column, options file, key) for each column cleaned."""
    columns = args.column
    if len(set(columns)) < len(columns):
        raise CommandError(f"--column {next(c for c in columns if columns.count(c) > 1)!r} is given twice")
    paired = []
    for option, given in (("--options", args.options), ("--key", args.key)):
        if len(given) not in (1, len(columns)):
            raise CommandError(f"{option} is given {len(given)} times for {len(columns)} columns: give it "
                               f"once for all of them or once for each, in the order of --column")
        paired.append(given * len(columns) if len(given) == 1 else given)
    return list(zip(columns, *paired))


class _Status:
    """What the command says on standard error as it goes. On a terminal: a passing line
    on what it is doing, which the next line replaces, and what it has read as soon as
    it has read it, above the progress bar. Elsewhere what it has read goes with the
    summary at the end, so that a run that fails says one line, its error."""

    def __init__(self, quiet: bool, terminal: bool) -> None:
        self.quiet = quiet
        self.terminal = terminal and not quiet
        self.noted: List[str] = []  # for the summary
        self._passing = False

    def passing(self, message: str) -> None:
        if self.terminal:
            with contextlib.suppress(OSError):
                sys.stderr.write(f"\r{PROG}: {message}\x1b[K")
                sys.stderr.flush()
            self._passing = True

    def clear(self) -> None:
        if self._passing:
            with contextlib.suppress(OSError):
                sys.stderr.write("\r\x1b[K")
                sys.stderr.flush()
            self._passing = False

    def say(self, message: str) -> None:
        """A line said at once."""
        if not self.quiet:
            self.clear()
            _say(message)

    def note(self, message: str) -> None:
        """A line of the summary, said at once on a terminal."""
        if self.terminal:
            self.say(message)
        elif not self.quiet:
            self.noted.append(message)


def _say(message: str) -> None:
    say(PROG, message)


def _candidates(options: str, key: str, args: argparse.Namespace, status: _Status) -> Column:
    """The candidates of one options file, read like the input: by the usual CSV rules,
    in --options-encoding, or else in UTF-8 where the file reads as UTF-8 and in the
    input's encoding where it does not."""
    encodings = [args.options_encoding] if args.options_encoding else list(dict.fromkeys(["utf-8", args.encoding]))
    status.passing(f"reading the candidates in column {key!r} of {options}...")
    for encoding in encodings:
        try:
            return read_column(options, key, rules="csv", delimiter=args.options_delimiter, encoding=encoding,
                               skip_empty=args.skip_empty)
        except NotTextError as error:
            if encoding != encodings[-1]:
                continue
            if len(encodings) > 1:
                read_as = f"neither UTF-8 nor {error.encoding} text (byte 0x{error.byte:02x})"
            else:
                read_as = f"not {error.encoding} text (byte 0x{error.byte:02x})"
            advice = ", such as --options-encoding cp1252" if error.encoding == "utf-8" else ""
            raise CommandError(f"line {error.line} of {error.path} is {read_as}; give its encoding with "
                               f"--options-encoding{advice}") from None
        except ValueError as error:  # no CSV text, or the key is not in the header
            raise CommandError(str(error)) from None
    raise AssertionError("no encoding to read the options in")


def _indexes(paired: List[Tuple[str, str, str]], args: argparse.Namespace,
             status: _Status) -> Dict[Tuple[str, str], Index]:
    """The index of each options file and key named, one for every column that names
    them. Where an empty field ended a list before rows that hold more, it says so at
    once, before any ranking."""
    indexes: Dict[Tuple[str, str], Index] = {}
    for _, options, key in paired:
        if (options, key) in indexes:
            continue
        column = _candidates(options, key, args, status)
        if column.not_read:
            status.say(f"the empty field on line {column.end_line} of {options} ended the list of {key!r}; "
                       f"{_many(column.not_read, 'row')} after it with values were not read "
                       f"(--skip-empty reads every non-empty field)")
        status.passing(f"building the index of {_many(len(column.values), 'candidate')} from column {key!r} "
                       f"of {options}...")
        indexes[(options, key)] = Index(column.values, args.transitions, os.fsencode(args.allowed),
                                        comparison=args.comparison)
        status.note(f"read {_many(len(column.values), 'candidate')} from column {key!r} of {options}")
    return indexes


# --- the transitions file ---------------------------------------------------------------

# A cell's weight as the module reads it: the longest number the cell begins with, as
# the C library's strtod reads one.
_WEIGHT = re.compile(
    rb"[ \t\n\v\f\r]*([+-]?(?:0[xX](?:[0-9a-fA-F]+\.?[0-9a-fA-F]*|\.[0-9a-fA-F]+)(?:[pP][+-]?[0-9]+)?"
    rb"|(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?|inf(?:inity)?|nan))", re.IGNORECASE)


def _is_weight(cell: bytes) -> bool:
    """Whether the module reads a cell as a weight: a number above 0 within the range of
    a double."""
    found = _WEIGHT.match(cell.split(b"\0", 1)[0])
    if found is None:
        return False
    text = found.group(1).decode("ascii")
    hexadecimal = "x" in text.lower()
    try:
        value = float.fromhex(text) if hexadecimal else float(text)
    except (OverflowError, ValueError):
        return False  # beyond a double, which strtod reports as out of range
    if value == float("inf") and "inf" not in text.lower():
        return False
    if 0 < value < sys.float_info.min:
        return False  # below the normal range, which strtod reports as out of range
    return value > 0


def _table_weights(path: str) -> Tuple[int, bytes]:
    """The pairs that the transitions file at `path` gives a weight, each mirror pair
    included, as the module completes the table; and the header's first field, its
    label. Read by the module's rules, as the module reads it."""
    pairs = set()
    label = b""
    with open(path, "rb") as file:
        refused = not_csv_text(path, first_block(file))
        if refused is not None:
            raise CommandError(refused)
        columns: List[bytes] = []
        for number, line in read_lines(file):
            fields = line_fields(number, line)
            if number == 1:
                label, columns = (fields[0], fields[1:]) if fields else (b"", [])
                continue
            for desired, cell in zip(columns, fields[1:]):
                if _is_weight(cell):
                    pairs.add((desired, fields[0]))
    return len(pairs | {(extracted, desired) for desired, extracted in pairs}), label


def _table(args: argparse.Namespace) -> str:
    """The table ranked with, as the summary names it. A transitions file that holds no
    weight is refused: the module would take it as a table without any, and every
    distance would change with no word said."""
    if not args.transitions:
        table = f"the built-in table of {BUILTIN_WEIGHTS:,} weights"
    else:
        weights, label = _table_weights(args.transitions)
        # A header that gives the text comparison's rules is a table of its own, even
        # without any weight.
        rules = args.comparison == "text" and label.split(b" ", 1)[0] == b"text" and b"=" in label
        if not weights and not rules:
            raise CommandError(f"{args.transitions} holds no weight of a transitions file: no cell below its header "
                               f"reads as a number above 0 (such as 0.8 in the column 'a' of x,a,o); "
                               f"is it an options file?")
        table = f"the {_many(weights, 'weight')} of {args.transitions}" if weights else \
            f"the rules of {args.transitions}, without weights"
    if args.allowed:
        table += f", for the desired characters {args.allowed!r}"
    return table


def _columns(args: argparse.Namespace, header: List[str], status: _Status) -> List[_Cleaned]:
    """The columns to clean, each with its index; an index serves every column that
    names the same options file and key. Every column is looked for in the header
    before any candidates are read."""
    paired = _paired(args)
    for column, _, _ in paired:
        if column not in header:
            raise CommandError(f"column {column!r} is not in the header of {args.input}; "
                               f"its header holds {header!r}")
    table = _table(args)
    indexes = _indexes(paired, args, status)
    status.note(f"ranking with {table}")
    cleaned = []
    for column, options, key in paired:
        index = indexes[(options, key)]
        # Asked for more candidates than there are, it writes them all.
        n = max(1, min(args.N, len(index)))
        cleaned.append(_Cleaned(column, header.index(column), options, key, index, n,
                                margin_reach(args.margin_cap, len(index)) if n == 1 else None))
    if args.accept is not None:
        _accepting(args, cleaned)
    return cleaned


def _accepting(args: argparse.Namespace, columns: List[_Cleaned]) -> None:
    """What accepts each column's matches, with the calibration of --calibration read."""
    files = args.calibration or [None]
    loaded: Dict[str, Calibration] = {}
    for column, path in zip(columns, files * len(columns) if len(files) == 1 else files):
        calibration = None
        if path is not None:
            if path not in loaded:
                try:
                    loaded[path] = Calibration.load(path)
                except ValueError as error:
                    raise CommandError(f"{path}: {error}") from None
            calibration = loaded[path]
            if calibration.comparison != args.comparison:
                raise CommandError(f"the calibration {path} is of the {calibration.comparison} comparison, "
                                   f"not {args.comparison}; calibrate again or give --comparison "
                                   f"{calibration.comparison}")
        column.accepting = _Accepting(args.accept, loaded=calibration)


def _adapt(args: argparse.Namespace, columns: List[_Cleaned], status: _Status) -> None:
    """Gives each column an index adapted to its own values, which a first pass over
    the input reads (ADAPT_SAMPLE of them at most), and notes what changed."""
    if not stat.S_ISREG(os.stat(args.input).st_mode):
        raise CommandError(f"--adapt reads the input twice, and {args.input} is no file that can be read "
                           f"again (a pipe?): give the input as a file")
    status.passing(f"reading the values of {args.input} to adapt to...")
    samples: List[List[Union[str, bytes]]] = [[] for _ in columns]
    seen = [0] * len(columns)
    rng = random.Random(0)
    with open(args.input, "rb") as opened:
        source = _Input(args.input, opened, args.delimiter, args.encoding)
        next(source.records, None)  # the header, read already
        for record in source.records:
            source.decoded(record)
            for n, (column, sample) in enumerate(zip(columns, samples)):
                value = record.fields[column.position] if column.position < len(record.fields) else b""
                if not value:
                    continue
                seen[n] += 1
                if len(sample) < ADAPT_SAMPLE:
                    sample.append(source.query(record, value))
                else:
                    # Each value so far is in the sample with the same chance.
                    at = rng.randrange(seen[n])
                    if at < ADAPT_SAMPLE:
                        sample[at] = source.query(record, value)
    for column, sample, count in zip(columns, samples, seen):
        status.passing(f"adapting the table of {column.name!r} to its values...")
        values = _many(count, "value") if count == len(sample) else \
            f"a sample of {len(sample):,} of its {count:,} values"
        try:
            column.index, found = adapted_with(column.index, sample, workers=_workers(args.workers))
        except ValueError as error:  # too few values
            status.note(f"adapting the table of {column.name!r}: {error}; it is as it was")
            continue
        status.note(f"adapting the table of {column.name!r} to {values}: {_adaptation(found)}")


def _adaptation(found: "Adapted") -> str:
    """What adapting a column's table changed, for the summary."""
    if not found.rounds:
        return "no pick was sure enough to fit to, so it is as it was"
    last = found.rounds[-1]
    if not found.adapted:
        return (f"no fitted table ranked the held-out values better (their mean relative margin moved by "
                f"{last.gain:+.4f} ± {last.noise:.4f}), so it is as it was")
    kept = [r for r in found.rounds if r.kept][-1]
    fit = found.fit
    top = ", ".join(f"{_shown(d)} as {_shown(e)} {n:,}" for (d, e), n in fit.confusions.most_common(3))
    rules = f"; rules {fit.rules.label().partition(' ')[2]}" if fit.rules is not None else ""
    return (f"a table fitted to {fit.pairs:,} sure picks ranks the held-out values better (their mean relative "
            f"margin moved by {kept.gain:+.4f} ± {kept.noise:.4f}) and takes its place{rules}"
            + (f"; most frequent confusions (desired as read): {top}" if top else ""))


def _shown(key: bytes) -> str:
    """A key of a fitted table: the character it is the UTF-8 form of, or a byte."""
    try:
        return repr(key.decode("utf-8"))
    except UnicodeDecodeError:
        return repr(key)[1:]


class _Progress:
    """A progress bar on stderr when it is a terminal, named after the columns cleaned:
    over the bytes of an input whose size is known (which gives an estimate of the time
    left), else over its rows; with the rows read and those sent to review."""

    def __init__(self, source: BinaryIO, shown: bool, label: str, reviewing: bool) -> None:
        info = os.fstat(source.fileno())
        self._source = source
        self._by_bytes = stat.S_ISREG(info.st_mode)
        self._reviewing = reviewing
        self._done = 0
        if self._by_bytes:
            self._bar = tqdm(total=info.st_size, unit="B", unit_scale=True, unit_divisor=1024, desc=label,
                             disable=not shown, file=sys.stderr, dynamic_ncols=True)
        else:
            self._bar = tqdm(unit=" rows", unit_scale=True, desc=label, disable=not shown, file=sys.stderr,
                             dynamic_ncols=True)

    def update(self, rows: int, reviewed: int) -> None:
        done = self._source.tell() if self._by_bytes else rows
        said = [f"{rows:,} rows"] if self._by_bytes else []
        if self._reviewing:
            said.append(f"{reviewed:,} to review")
        if said:
            self._bar.set_postfix_str(", ".join(said), refresh=False)
        self._bar.update(done - self._done)
        self._done = done

    def close(self, clear: bool = False) -> None:
        """Ends the bar where it stands; `clear` takes it off the terminal."""
        if clear:
            self._bar.leave = False
        self._bar.close()


def _chunks(records: Iterable[Record], rows: int) -> Iterator[List[Record]]:
    """The records in lists of at most `rows` records and about CHUNK_BYTES bytes."""
    chunk, size = [], 0
    for record in records:
        chunk.append(record)
        size += len(record.raw)
        if len(chunk) >= rows or size >= CHUNK_BYTES:
            yield chunk
            chunk, size = [], 0
    if chunk:
        yield chunk


def _continuation(record: Record, count: int, width: int, delimiter: bytes) -> bytes:
    """What to write after a record of `count` fields so that the next field written
    is the one at position max(count, width): a delimiter after a field; nothing after
    a final delimiter or on an empty line; a closing quote and a delimiter where the
    record ends inside quotes; then an empty field for each field it lacks before
    `width`."""
    if record.unclosed:
        ending = b'"' + delimiter
    elif count == 0 or record.raw.endswith(delimiter):
        ending = b""
    else:
        ending = delimiter
    return ending + delimiter * (width - count if width > count else 0)


# Numbers as spreadsheets of comma-decimal locales write them, with or without points
# between groups of three digits (4422,58, 1.250,00), and as the others do (4422.58);
# a point between groups of three alone (1.250) may be either.
_COMMA_DECIMAL = re.compile(rb"[-+]?(?:[0-9]{1,3}(?:\.[0-9]{3})+|[0-9]+),[0-9]+")
_POINT_DECIMAL = re.compile(rb"[-+]?[0-9]+\.[0-9]+")
_POINT_GROUPS = re.compile(rb"[-+]?[0-9]{1,3}(?:\.[0-9]{3})+")


def decimal_comma(records: Iterable[Record]) -> bool:
    """Whether the fields of `records` write numbers with a decimal comma: some are
    numbers with one, and none is a number with a decimal point."""
    comma = False
    for record in records:
        for value in record.fields:
            value = value.strip()
            if not value or not value[-1:].isdigit():
                continue
            if _COMMA_DECIMAL.fullmatch(value):
                comma = True
            elif _POINT_DECIMAL.fullmatch(value) and not _POINT_GROUPS.fullmatch(value):
                return False
    return comma


class _Writer:
    """The appended fields of the rows, in the input's delimiter, encoding and decimal
    mark, each row ending as the input's lines end."""

    def __init__(self, source: _Input, accept_margin: Optional[float]) -> None:
        self._delimiter = self.delimiter = source.delimiter
        self._encoding = source.encoding
        self._input = source.path
        self._accept = accept_margin
        self.line_end = source.line_end
        self.decimal = "."

    def text(self, text: str) -> bytes:
        return quoted(text.encode(self._encoding), self._delimiter)

    def number(self, value: float) -> bytes:
        """The shortest digits that read back to the same double, in the decimal mark."""
        digits = repr(value)
        if self.decimal != ".":
            return quoted(digits.replace(".", self.decimal).encode(), self._delimiter)
        return digits.encode()

    def appended(self, column: _Cleaned, hits: List[Hit], line: int) -> Tuple[bytes, bool]:
        """The appended fields of one value (value, distance and position of each of
        the n best, empty where there are fewer, and the margin), and whether it needs
        review."""
        cells = []
        for hit in hits[:column.n]:
            cells += [self._candidate(column, hit, line), self.number(hit.distance), str(hit.index).encode()]
        cells += [b""] * (3 * (column.n - min(column.n, len(hits))))
        gap = capped_margin(hits, column.within)
        cells.append(b"" if gap is None else self.number(gap))
        return self._delimiter.join(cells), self._accept is not None and gap is not None and gap < self._accept

    def _candidate(self, column: _Cleaned, hit: Hit, line: int) -> bytes:
        known = column.encoded.get(hit.index)
        if known is not None:
            return known
        value = hit.value if isinstance(hit.value, str) else hit.value.decode("utf-8", "surrogateescape")
        try:
            encoded = quoted(value.encode(self._encoding), self._delimiter)
        except UnicodeEncodeError:
            why = (f"its bytes in {column.options} are not UTF-8" if self._encoding == "utf-8" else
                   f"the input's encoding; convert the input to UTF-8 (iconv -f {self._encoding} -t utf-8) "
                   f"and run again with --encoding utf-8")
            raise CommandError(f"line {line} of {self._input}: the match {value!r} for {column.name!r} cannot "
                               f"be written in {self._encoding}, {why}") from None
        column.encoded[hit.index] = encoded
        return encoded


@dataclass
class _Accepting:
    """Accepting one column's matches by precision: its calibration, made on the first
    chunk, or the reason there is none; and what it has accepted."""

    precision: float
    loaded: Optional[Calibration] = None  # from --calibration
    calibration: Optional[Calibration] = None
    threshold: Optional[float] = None  # None: nothing is accepted
    failed: str = ""  # why no calibration could be made
    trades: List[Tradeoff] = field(default_factory=list)
    sample: List[List[Hit]] = field(default_factory=list)  # the rankings calibrated on, for --report
    readings: List[Union[str, bytes]] = field(default_factory=list)
    accepted: int = 0
    confident: float = 0.0  # the sum of the accepted picks' confidences

    def calibrate(self, column: _Cleaned, queries: List[Union[str, bytes]], ranked: List[List[Hit]],
                  workers: int) -> None:
        """Calibrates on the first chunk's values that are not empty and their
        rankings; the threshold is the least confidence at which the chunk's accepted
        picks are expected to be right at the precision asked for."""
        try:
            self.calibration = self.loaded or Calibration.from_candidates(column.index, queries, rankings=ranked,
                                                                        workers=workers)
        except CalibrationError as error:
            self.failed = str(error)
            return
        self.sample, self.readings = ranked, queries
        if ranked:
            self.trades = self.calibration.tradeoff(ranked, PRECISIONS, queries)
            self.threshold = self.calibration.threshold(self.precision, ranked, queries)
        else:
            self.threshold = self.calibration.threshold(self.precision)

    def fields(self, hits: List[Hit], writer: "_Writer") -> Tuple[bytes, Optional[bool]]:
        """The confidence (empty without a calibration) and accepted, 1 or 0, and
        whether the pick is taken; both fields empty and None for a value passed
        over, which is no more reviewed than its margin is."""
        if not hits:
            return writer.delimiter, None
        if self.calibration is None:
            return writer.delimiter + b"0", False
        confidence = self.calibration.confidence(hits)
        taken = self.threshold is not None and confidence >= self.threshold
        if taken:
            self.accepted += 1
            self.confident += confidence
        return writer.number(confidence) + writer.delimiter + (b"1" if taken else b"0"), taken


def _clean(source: _Input, columns: List[_Cleaned], width: int, writer: _Writer, workers: int,
           write: Callable[[bytes], object], review: Optional[Callable[[bytes], object]],
           progress: _Progress, decimal: Optional[str]) -> _Counts:
    """Reads the data records, ranks their values chunk by chunk and writes each row
    with its appended fields, and the rows to review to `review`; returns the counts.
    Without a decimal mark given, the first chunk tells it where fields are separated
    by semicolons or tabs."""
    counts = _Counts()
    delimiter = source.delimiter
    line_end = writer.line_end
    # The margin needs the runner-up even when one candidate is written.
    rank_counts = [max(column.n, 2) for column in columns]
    rows = max(1, min(CHUNK_ROWS, CHUNK_HITS // max(rank_counts)))
    for chunk in _chunks(source.records, rows):
        if counts.rows == 0:
            if decimal is None:
                counts.decimal_comma = delimiter in (b";", b"\t") and decimal_comma(chunk)
                writer.decimal = "," if counts.decimal_comma else "."
            else:
                writer.decimal = decimal
        values: List[List[Union[str, bytes]]] = [[] for _ in columns]
        for record in chunk:
            source.decoded(record)
            if record.lines > 1:
                counts.spanning += 1
            if record.unclosed:
                counts.unclosed.add(record.line)
            if len(record.fields) > width:
                counts.long += 1
            for column, found in zip(columns, values):
                # A row that ends before the column is empty there.
                value = record.fields[column.position] if column.position < len(record.fields) else b""
                found.append(source.query(record, value) if value else value)
        rankings = []
        for column, found, rank_count in zip(columns, values, rank_counts):
            queries = [value for value in found if value]
            column.ranked += len(queries)
            column.empty += len(found) - len(queries)
            ranked = iter(column.index.match_many(queries, rank_count, workers, column.within))
            rankings.append([next(ranked) if value else [] for value in found])
            if counts.rows == 0 and column.accepting is not None:
                column.accepting.calibrate(column, queries, [r for r, value in zip(rankings[-1], found) if value],
                                           workers)
        written, reviewed = [], []
        for row, record in enumerate(chunk):
            cells, needs_review = [], False
            for column, ranking in zip(columns, rankings):
                appended, below = writer.appended(column, ranking[row], record.line)
                if column.accepting is not None:
                    confidence, taken = column.accepting.fields(ranking[row], writer)
                    appended += delimiter + confidence
                    below = taken is False
                cells.append(appended)
                needs_review |= below
            line = record.raw + _continuation(record, len(record.fields), width, delimiter) + \
                delimiter.join(cells) + line_end
            written.append(line)
            if needs_review:
                reviewed.append(line)
        write(b"".join(written))
        if review is not None and reviewed:
            review(b"".join(reviewed))
            counts.reviewed += len(reviewed)
        counts.rows += len(chunk)
        progress.update(counts.rows, counts.reviewed)
    return counts


@contextlib.contextmanager
def _opened(path: str) -> Iterator[BinaryIO]:
    """The input: a file, or standard input for '-'."""
    if path == STANDARD:
        yield sys.stdin.buffer
    else:
        with open(path, "rb") as file:
            yield file


@contextlib.contextmanager
def _written(path: Optional[str]) -> Iterator[Optional[Callable[[bytes], object]]]:
    """How to write an output: nothing without a path, standard output for '-', else a
    file that is replaced whole once the block ends normally."""
    if path is None:
        yield None
    elif path == STANDARD:
        yield _standard_output
        _standard_output(b"", flush=True)
    else:
        with replaced_whole(path) as file:
            yield file.write


def _standard_output(data: bytes, flush: bool = False) -> None:
    """Writes to standard output; an error names it, as those of files name them. A
    reader that went away raises BrokenPipeError as it is."""
    try:
        sys.stdout.buffer.write(data)
        if flush:
            sys.stdout.buffer.flush()
    except BrokenPipeError:
        raise
    except OSError as error:
        raise OSError(error.errno, error.strerror, "standard output") from None


def _terminal() -> bool:
    return sys.stderr is not None and sys.stderr.isatty()


def _run(args: argparse.Namespace, started: float) -> None:
    _check_outputs(args)
    status = _Status(args.quiet, _terminal())
    try:
        with _opened(args.input) as opened:
            source = _Input(args.input, opened, args.delimiter, args.encoding)
            first = next(source.records, None)
            header_record = first if first is not None else Record(1, 1, b"", [], False)
            source.decoded(header_record)
            header = [source.text(header_record, name) for name in header_record.fields]
            columns = _columns(args, header, status)
            if args.adapt:
                _adapt(args, columns, status)
            width = len(header)
            writer = _Writer(source, args.accept_margin)
            names: List[str] = []
            for column in columns:
                names += new_field_names(header + names, column.name, column.n, plain=len(columns) == 1,
                                         accept=args.accept is not None)
            header_line = header_record.raw + _continuation(header_record, width, width, source.delimiter) + \
                source.delimiter.join(writer.text(name) for name in names) + source.line_end
            status.clear()
            progress = _Progress(opened, shown=status.terminal, label=", ".join(column.name for column in columns),
                                 reviewing=args.review is not None)
            try:
                with _written(args.output) as output, _written(args.review) as review:
                    assert output is not None
                    output(header_line)
                    if review is not None:
                        review(header_line)
                    counts = _clean(source, columns, width, writer, _workers(args.workers), output, review,
                                    progress, args.decimal)
            except BrokenPipeError:
                # The reader went away: nothing is left on the terminal of a run cut short.
                progress.close(clear=True)
                raise
            finally:
                progress.close()
    finally:
        status.clear()
    for message in status.noted:
        _say(message)
    _report(args, columns, counts, time.monotonic() - started)
    if args.report is not None:
        _figure(args.report, columns)


def _many(count: int, thing: str) -> str:
    """'1 row', '2 rows'."""
    return f"{count:,} {thing}{'' if count == 1 else 's'}"


def _report(args: argparse.Namespace, columns: List[_Cleaned], counts: _Counts, seconds: float) -> None:
    if args.quiet:
        return
    rate = counts.rows / seconds if seconds > 0 else 0.0
    if len(columns) == 1:
        ranked, empty = f"{columns[0].ranked:,}", f"{columns[0].empty:,}"
    else:
        ranked = " and ".join(f"{column.ranked:,} in {column.name}" for column in columns)
        empty = " and ".join(f"{column.empty:,}" for column in columns)
    _say(f"read {_many(counts.rows, 'row')}, ranked {ranked}, passed over {empty} empty fields in {seconds:.1f} s "
         f"({rate:,.0f} rows/s)")
    if counts.decimal_comma:
        _say("distances and margins are written with a decimal comma, as the input's numbers are "
             "(--decimal . for a point)")
    if counts.long:
        _say(f"{_many(counts.long, 'row')} {'has' if counts.long == 1 else 'have'} more fields than the header; "
             f"their new fields follow all of theirs")
    if counts.spanning:
        # As ordinary as rows of one line in an export with notes: counted, not listed.
        _say(f"{_many(counts.spanning, 'row')} {'spans' if counts.spanning == 1 else 'span'} several lines "
             f"(quoted line breaks), written whole")
    if counts.unclosed:
        _say(f"a quote opened on {lines(counts.unclosed)} never closes; "
             f"{'that row was' if len(counts.unclosed) == 1 else 'each such row was'} read as its own line")
    for column in columns:
        if column.accepting is not None:
            for line in _accepted_lines(column):
                _say(line)
    if args.review is not None and args.accept is not None:
        _say(f"{_many(counts.reviewed, 'row')} with a match not accepted went to "
             f"{'standard output' if args.review == STANDARD else args.review} too")
    elif args.review is not None:
        _say(f"{_many(counts.reviewed, 'row')} with a margin below {args.accept_margin:g} went to "
             f"{'standard output' if args.review == STANDARD else args.review} too")


def _accepted_lines(column: _Cleaned) -> List[str]:
    """What --accept took in a column: how many, how precise they are expected to be,
    and the share the first chunk would give at other precisions."""
    accepting = column.accepting
    assert accepting is not None
    if accepting.calibration is None:
        return [f"{column.name}: no calibration ({accepting.failed}); no match accepted"]
    if accepting.threshold is None:
        said = f"{column.name}: no match accepted: not even the most confident reach {accepting.precision:g}"
    else:
        expected = accepting.confident / accepting.accepted if accepting.accepted else 0.0
        said = (f"{column.name}: accepted {accepting.accepted:,} of {column.ranked:,} ranked at confidence "
                f"{accepting.threshold:.4g} or more, expected {100 * expected:.2f} % right")
    trades = ", ".join(f"{100 * t.share:.1f} % at {100 * t.precision:g} %" for t in accepting.trades)
    lines_said = [said]
    if trades:
        lines_said.append(f"{column.name}: accepted by precision, of the first {_many(len(accepting.sample), 'value')}: "
                          f"{trades}")
    return lines_said


def _figure(path: str, columns: List[_Cleaned]) -> None:
    """The trade-off of each column calibrated, one above the other, written to `path`."""
    import matplotlib

    matplotlib.use("Agg")
    from matplotlib import pyplot

    shown = [column for column in columns if column.accepting is not None]
    figure, axes = pyplot.subplots(len(shown), 1, figsize=(6, 4 * len(shown)), squeeze=False)
    for column, (ax,) in zip(shown, axes):
        accepting = column.accepting
        assert accepting is not None
        if accepting.calibration is None:
            ax.text(0.5, 0.5, f"{column.name}: no calibration", ha="center", va="center")
            ax.set_axis_off()
            continue
        accepting.calibration.plot(accepting.sample, accepting.readings, ax=ax)
        ax.set_title(f"{column.name}: accepting by precision")
    figure.tight_layout()
    try:
        figure.savefig(path, dpi=120)
    finally:
        pyplot.close(figure)


def _kept(args: argparse.Namespace) -> str:
    """What an interrupted run leaves as it was."""
    files = [path for path in (args.output, args.review) if path is not None and path != STANDARD]
    if not files:
        return ""
    return f"; {' and '.join(files)} {'is' if len(files) == 1 else 'are'} left as {'it was' if len(files) == 1 else 'they were'}"


def main(argv: Optional[Sequence[str]] = None) -> int:
    args = _arguments(argv)
    started = time.monotonic()
    try:
        with ending_signals_raise():
            _run(args, started)
    except (CommandError, OSError) as error:
        if isinstance(error, BrokenPipeError):
            return _reader_gone(args)
        _say(str(error))
        return EXIT_ERROR
    except KeyboardInterrupt:
        _say(f"interrupted{_kept(args)}")
        return EXIT_INTERRUPTED
    except Ended as ended:
        with contextlib.suppress(OSError):  # after SIGHUP the terminal may be gone
            _say(f"ended by {ended.name}{_kept(args)}")
        return ended.exit_status
    return 0


def _reader_gone(args: argparse.Namespace) -> int:
    """The reader of standard output went away (as `head` does): a quiet end, as a
    process that SIGPIPE ends has, except for a file that was being written alongside,
    which is left as it was and said so. Standard output goes to /dev/null, so that
    flushing it at exit raises nothing more."""
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, sys.stdout.fileno())
    kept = _kept(args)
    if kept:
        _say(f"standard output was closed before the end{kept}")
    return EXIT_READER_GONE
