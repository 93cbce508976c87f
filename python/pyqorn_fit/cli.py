"""The pyqorn-fit command: fits a transitions file to a CSV file of labelled pairs and
reports what went into it: for the text comparison (the default) per-character weights
and the costs of a dropped and of an extra character, for the byte comparison the
one-byte weights of the module.

It leaves out no pair unsaid: every row it does not use is counted by its cause, with
the first few line numbers. An error (a file that cannot be read, a missing column, a
NUL byte, no usable pair, an output that is the input, an option out of its range, a
report that standard output does not take) ends it with one line on standard error
and exit code 2, and leaves the output as it was; so do Ctrl-C (exit code 130),
SIGTERM and SIGHUP (128 + the signal's number).
"""
from __future__ import annotations

import argparse
import sys
from typing import Optional, Sequence

from pyqorn_index._command import Ended, Once, Parser, add_delimiter, add_version, ending_signals_raise, lines
from pyqorn_index.rows import same_file

from . import COMPARISONS, Fit, _check_options, fit_transitions
from .alignment import ALIGNMENTS
from .files import Pairs, read_pairs, writing_transitions

PROG = "pyqorn-fit"


def _show(key: bytes) -> str:
    """A key of the table as the report names it: the character it is the UTF-8 form
    of, or for a byte fit a byte that is no character alone, as '\\xc3'."""
    try:
        return repr(key.decode("utf-8"))
    except UnicodeDecodeError:
        return repr(key)[1:]


def _rules(fit: Fit) -> str:
    """The report's line on the rules of a text fit."""
    assert fit.rules is not None and fit.rules_choice is not None
    choice = fit.rules_choice
    rules = fit.rules.label().partition(" ")[2]
    if not choice.readings:
        return f"Rules: {rules}, the defaults: every reading equals its text, which tells no rules apart."
    picked = (f"rank first the text of {choice.picked:,} of {choice.readings:,} readings that differ from it, "
              f"among {choice.texts:,} texts")
    if choice.fitted:
        return f"Rules: {rules}, fitted: they {picked}; the defaults {choice.picked_by_defaults:,}."
    return f"Rules: {rules}, the defaults: they {picked}, and no other rules do better by more than chance."


def _count(text: str) -> int:
    """An argument that counts something: an integer, 0 or more."""
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"must be a whole number, not {text!r}") from None
    if value < 0:
        raise argparse.ArgumentTypeError(f"must be 0 or more, not {value}")
    return value


def _left_out(read: Pairs, fit: Fit) -> list[tuple[str, list[int]]]:
    """The causes of the rows left out, with the lines of each; only those that occur."""
    causes = [("with too few fields", read.too_few_fields),
              ("with an empty side", [read.lines[i] for i in fit.skipped_pairs])]
    return [(cause, numbers) for cause, numbers in causes if numbers]


def _report(args: argparse.Namespace, read: Pairs, fit: Fit, left_out: list[tuple[str, list[int]]],
            written: int) -> list[str]:
    """The lines of the report on standard output."""
    counts = ", ".join(f"{len(numbers)} {cause}" for cause, numbers in left_out)
    report = [f"Used {fit.pairs} of {read.rows} pairs" + (f" ({counts} left out)." if counts else ".")]
    for cause, numbers in left_out:
        report.append(f"Rows {cause}: {lines(numbers)}.")
    if read.unclosed:
        report.append(f"Rows with a quote that never closes, each read as its own line: {lines(read.unclosed)}.")
    report.append(f"Used {fit.substitutions} substitutions of {len(fit.confusions)} kinds.")
    if fit.dropped:
        why = ("a byte that is not UTF-8: the file is written as UTF-8, which cannot hold them"
               if fit.comparison == "text" else "a CR or LF byte: a transitions file cannot hold them")
        report.append(f"Left out {fit.dropped} substitutions with {why}.")
        report.append(f"Rows with them: {lines([read.lines[i] for i in fit.dropped_pairs])}.")
    report.append(f"Wrote {written} weights to {args.output}.")
    if fit.rules is not None:
        report.append(_rules(fit))
    if args.confusions > 0 and fit.confusions:
        top = ", ".join(f"{_show(d)} as {_show(e)} {n}"
                        for (d, e), n in fit.confusions.most_common(args.confusions))
        report.append(f"Most frequent confusions (desired as read): {top}.")
    return report


class _Unreported(Exception):
    """Standard output would not take the report: not an OSError, which would pass for
    an error of writing the table."""


def _print(report: list[str]) -> None:
    """The report on standard output, flushed."""
    try:
        sys.stdout.write("".join(f"{line}\n" for line in report))
        sys.stdout.flush()
    except OSError as error:
        raise _Unreported(error.strerror) from None


def main(argv: Optional[Sequence[str]] = None) -> int:
    parser = Parser(
        prog=PROG,
        description="Fit a transitions file to a recognizer from a CSV file of labelled pairs: "
                    "what the recognizer read and what was written, one pair a row.")
    parser.add_argument("pairs", help="CSV file of labelled pairs with a header line")
    parser.add_argument("output", help="transitions file to write")
    parser.add_argument("--extracted", default="extracted", metavar="COLUMN", action=Once,
                        help="column of the recognised text (default: extracted)")
    parser.add_argument("--desired", default="desired", metavar="COLUMN", action=Once,
                        help="column of the true text (default: desired)")
    add_delimiter(parser, "the file of pairs")
    parser.add_argument("--comparison", choices=COMPARISONS, default="text", action=Once,
                        help="what the table is for: 'text', the text comparison of pyqorn_index and "
                             "pyqorn-match (characters; the costs of a dropped and an extra character "
                             "are fitted too); 'bytes', the module's byte distance (default: text)")
    parser.add_argument("--alignment", choices=sorted(ALIGNMENTS), default=None, action=Once,
                        help="for --comparison bytes only: walk, the distance's own alignment "
                             "(default); plain, an edit distance")
    parser.add_argument("--smoothing", type=float, default=0.5, action=Once,
                        help="pseudo-reads of every pair, above 0 (default: 0.5)")
    parser.add_argument("--blend", type=float, default=0.25, action=Once,
                        help="share of the built-in table in every weight, 0 to 1 (default: 0.25)")
    parser.add_argument("--confusions", type=_count, default=10, metavar="N", action=Once,
                        help="list the N most frequent confusions, 0 or more (default: 10)")
    add_version(parser)
    args = parser.parse_args(argv)
    try:
        with ending_signals_raise():
            if sys.stdout is None:
                raise ValueError("standard output, where the report goes, is closed")
            _check_options(args.comparison, args.alignment, args.smoothing, args.blend)
            if same_file(args.pairs, args.output):
                raise ValueError(f"the output {args.output} is the file of pairs; "
                                 "writing it would overwrite them")
            read = read_pairs(args.pairs, args.extracted, args.desired, args.delimiter)
            fit = fit_transitions(read.pairs, comparison=args.comparison, alignment=args.alignment,
                                  smoothing=args.smoothing, blend=args.blend)
            left_out = _left_out(read, fit)
            if not fit.pairs:
                causes = "".join(f"; {len(numbers)} {cause}, {lines(numbers)}" for cause, numbers in left_out)
                raise ValueError(f"no usable pair in {args.pairs} ({read.rows} rows{causes})")
            # The report goes out before the table takes the old one's place, so that
            # one that cannot be written leaves the old table too.
            with writing_transitions(fit.table, args.output, fit.label) as written:
                _print(_report(args, read, fit, left_out, written))
    except (OSError, ValueError) as error:
        parser.exit(2, f"{PROG}: {error}\n")
    except _Unreported as error:
        parser.exit(2, f"{PROG}: cannot write the report to standard output ({error}); "
                       f"{args.output} is left as it was\n")
    except KeyboardInterrupt:
        parser.exit(130, f"{PROG}: interrupted; {args.output} is left as it was\n")
    except Ended as ended:
        parser.exit(ended.exit_status, f"{PROG}: ended by {ended.name}; {args.output} is left as it was\n")
    return 0
