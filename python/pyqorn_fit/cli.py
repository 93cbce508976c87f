"""The pyqorn-fit command: fits a transitions file to a CSV file of labelled pairs and
reports what went into it: for the text comparison (the default) per-character weights
and the costs of a dropped and of an extra character, for the byte comparison the
one-byte weights of the module. With --unlabelled it adapts one to a column of
readings alone and the candidates of an options file (pyqorn_fit.adapt_transitions),
and reports what changed: the built-in table kept, or the table fitted and what the
held-out readings gained by it.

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
from pyqorn_index.rows import Column, read_column, same_file

from . import COMPARISONS, Adapted, Fit, _check_options, adapt_transitions, fit_transitions, text
from .adapt import _Z
from .alignment import ALIGNMENTS
from .files import Pairs, Readings, read_pairs, read_readings, writing_transitions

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


def _unlabelled_report(args: argparse.Namespace, read: Readings, empty: list[int], options: Column,
                       adapted: Adapted, written: int) -> list[str]:
    """The lines of the report of an adapted table: what it was adapted to, each round's
    gain on the held-out readings, and what was written."""
    left_out = [(cause, numbers) for cause, numbers in
                (("with too few fields", read.too_few_fields), ("with an empty reading", empty)) if numbers]
    counts = ", ".join(f"{len(numbers):,} {cause}" for cause, numbers in left_out)
    report = [f"Used {adapted.readings:,} of {read.rows:,} readings in column {read.column!r}"
              + (f" ({counts} left out)." if counts else ".")]
    for cause, numbers in left_out:
        report.append(f"Rows {cause}: {lines(numbers)}.")
    if read.unclosed:
        report.append(f"Rows with a quote that never closes, each read as its own line: {lines(read.unclosed)}.")
    ended = ""
    if options.not_read:
        ended = (f" (the empty field on line {options.end_line} ended the list; {options.not_read:,} rows after it "
                 f"were not read: --skip-empty reads every non-empty field)")
    report.append(f"Ranked them against {len(options.values):,} candidates in column {args.key!r} of "
                  f"{args.options}{ended}.")
    report.append(f"Held out {adapted.held_out:,} readings to judge each table by; their mean relative margin "
                  f"under the built-in table is {adapted.default_margin:.4f}.")
    if not adapted.rounds:
        report.append("No pick was sure enough to be taken for the truth: nothing to fit to.")
    for number, done in enumerate(adapted.rounds, 1):
        verdict = "kept" if done.kept else f"not kept, since the gain is not above {_Z:g} standard errors"
        report.append(f"Round {number}: fitted to {done.pairs:,} sure picks; the held-out readings' mean relative "
                      f"margin {done.held_out_margin:.4f}, a gain of {done.gain:+.4f} "
                      f"(standard error {done.noise:.4f}): {verdict}.")
    fit = adapted.fit
    if not adapted.adapted:
        report.append(f"Wrote {written} weights to {args.output}: the built-in table, which no fitted table "
                      f"bettered; it ranks as no transitions file does.")
        if fit.rules is not None:
            report.append(f"Rules: {fit.rules.label().partition(' ')[2]}, the defaults.")
        return report
    report.append(f"Wrote {written} weights to {args.output}: the table fitted to {fit.pairs:,} sure picks, "
                  f"from {fit.substitutions:,} substitutions of {len(fit.confusions):,} kinds.")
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


# Options of one way of fitting only: labelled pairs, or --unlabelled readings.
_LABELLED = ("extracted", "desired", "alignment", "smoothing", "blend")
_UNLABELLED = ("options", "key", "column", "skip_empty", "rounds", "seed")


def _arguments(parser: Parser, argv: Optional[Sequence[str]]) -> argparse.Namespace:
    # Intermixed, so that options may stand between the two files of a labelled fit
    # while --unlabelled takes one file, the output.
    args = parser.parse_intermixed_args(argv)
    given = vars(args).pop("_given", set())
    if args.unlabelled is None:
        if args.pairs is None:
            # The one file given is the pairs, as argparse alone would say.
            parser.error("the following arguments are required: output")
        wrong = [name for name in _UNLABELLED if name in given]
        if wrong:
            parser.error(f"--{wrong[0].replace('_', '-')} is for --unlabelled readings")
    else:
        if args.pairs is not None:
            parser.error(f"with --unlabelled, give the transitions file to write alone, not {args.pairs} too")
        wrong = [name for name in _LABELLED if name in given]
        if wrong:
            parser.error(f"--{wrong[0]} is for labelled pairs, not --unlabelled readings")
        if args.options is None or args.key is None:
            parser.error("--unlabelled needs --options and --key: the candidates the readings are ranked against")
    return args


def _fit_pairs(args: argparse.Namespace) -> None:
    """The labelled fit: reads the pairs, fits, reports and writes the table."""
    _check_options(args.comparison, args.alignment, args.smoothing, args.blend)
    if same_file(args.pairs, args.output):
        raise ValueError(f"the output {args.output} is the file of pairs; writing it would overwrite them")
    read = read_pairs(args.pairs, args.extracted, args.desired, args.delimiter)
    fit = fit_transitions(read.pairs, comparison=args.comparison, alignment=args.alignment,
                          smoothing=args.smoothing, blend=args.blend)
    left_out = _left_out(read, fit)
    if not fit.pairs:
        causes = "".join(f"; {len(numbers)} {cause}, {lines(numbers)}" for cause, numbers in left_out)
        raise ValueError(f"no usable pair in {args.pairs} ({read.rows} rows{causes})")
    # The report goes out before the table takes the old one's place, so that one
    # that cannot be written leaves the old table too.
    with writing_transitions(fit.table, args.output, fit.label) as written:
        _print(_report(args, read, fit, left_out, written))


def _adapt(args: argparse.Namespace) -> None:
    """The unlabelled fit: reads the readings and the candidates, adapts, reports and
    writes the table, as _fit_pairs does."""
    for role, path in (("file of readings", args.unlabelled), ("options file", args.options)):
        if same_file(path, args.output):
            raise ValueError(f"the output {args.output} is the {role}; writing it would overwrite it")
    read = read_readings(args.unlabelled, args.column, args.delimiter)
    # As pyqorn-match reads an options file in UTF-8.
    options = read_column(args.options, args.key, rules="csv", skip_empty=args.skip_empty)
    empty = [line for reading, line in zip(read.readings, read.lines) if not text.cleaned(reading)]
    adapted = adapt_transitions(read.readings, options.values, comparison=args.comparison, rounds=args.rounds,
                                seed=args.seed)
    with writing_transitions(adapted.table, args.output, adapted.label) as written:
        _print(_unlabelled_report(args, read, empty, options, adapted, written))


def main(argv: Optional[Sequence[str]] = None) -> int:
    parser = Parser(
        prog=PROG,
        description="Fit a transitions file to a recognizer from a CSV file of labelled pairs: "
                    "what the recognizer read and what was written, one pair a row; or, with "
                    "--unlabelled, from its readings alone and the candidates they are meant to pick.")
    parser.add_argument("pairs", nargs="?", help="CSV file of labelled pairs with a header line "
                                                 "(none with --unlabelled)")
    parser.add_argument("output", help="transitions file to write")
    parser.add_argument("--extracted", default="extracted", metavar="COLUMN", action=Once,
                        help="column of the recognised text (default: extracted)")
    parser.add_argument("--desired", default="desired", metavar="COLUMN", action=Once,
                        help="column of the true text (default: desired)")
    add_delimiter(parser, "the file of pairs or readings")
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
    unlabelled = parser.add_argument_group(
        "unlabelled readings", "adapt the table to what a recognizer read, without the true text: the "
                               "picks the ranking is surest of are fitted to, and the fitted table is "
                               "written only when it widens the margins of readings held out from the fit; "
                               "else the built-in one")
    unlabelled.add_argument("--unlabelled", metavar="READINGS", action=Once,
                            help="CSV file of readings with a header line, one a row")
    unlabelled.add_argument("--column", metavar="COLUMN", action=Once,
                            help="column of the readings (default: the first)")
    unlabelled.add_argument("--options", metavar="FILE", action=Once,
                            help="options file of the candidates the readings are meant to pick from, "
                                 "read as pyqorn-match reads a UTF-8 one: by the usual CSV rules")
    unlabelled.add_argument("--key", metavar="COLUMN", action=Once, help="column of the options file")
    # As add_flag adds one, in the group.
    unlabelled.add_argument("--skip-empty", action=Once, nargs=0, default=False,
                            help="read every non-empty field of the options' column; by default its list "
                                 "ends at its first empty field, as pyqorn-match reads it")
    unlabelled.add_argument("--rounds", type=_count, default=1, metavar="N", action=Once,
                            help="rounds of fitting at most, each to the picks of the table before it, "
                                 "while that helps (default: 1)")
    unlabelled.add_argument("--seed", type=int, default=0, action=Once,
                            help="decides which readings are held out and which picks are fitted to "
                                 "(default: 0)")
    add_version(parser)
    args = _arguments(parser, argv)
    try:
        with ending_signals_raise():
            if sys.stdout is None:
                raise ValueError("standard output, where the report goes, is closed")
            if args.unlabelled is None:
                _fit_pairs(args)
            else:
                _adapt(args)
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
