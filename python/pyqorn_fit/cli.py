"""The pyqorn-fit command: fits a transitions file to a CSV file of labelled pairs and
reports what went into it."""
import argparse

from . import fit_transitions
from .alignment import ALIGNMENTS
from .files import read_pairs, write_transitions


def _show(byte):
    """A byte as the report names it."""
    return repr(byte.decode("latin-1"))


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="pyqorn-fit",
        description="Fit a transitions file to a recognizer from a CSV file of labelled pairs: "
                    "what the recognizer read and what was written, one pair a row.")
    parser.add_argument("pairs", help="CSV file of labelled pairs with a header line")
    parser.add_argument("output", help="transitions file to write")
    parser.add_argument("--extracted", default="extracted", metavar="COLUMN",
                        help="column of the recognised text (default: extracted)")
    parser.add_argument("--desired", default="desired", metavar="COLUMN",
                        help="column of the true text (default: desired)")
    parser.add_argument("--alignment", choices=sorted(ALIGNMENTS), default="walk",
                        help="walk: the distance's own alignment (default); plain: edit distance")
    parser.add_argument("--smoothing", type=float, default=0.5,
                        help="pseudo-reads of every pair (default: 0.5)")
    parser.add_argument("--blend", type=float, default=0.25,
                        help="share of the built-in table in every weight, 0 to 1 (default: 0.25)")
    parser.add_argument("--confusions", type=int, default=10, metavar="N",
                        help="list the N most frequent confusions (default: 10)")
    args = parser.parse_args(argv)
    try:
        pairs = read_pairs(args.pairs, args.extracted, args.desired)
        fit = fit_transitions(pairs, alignment=args.alignment, smoothing=args.smoothing,
                              blend=args.blend)
        written = write_transitions(fit.table, args.output)
    except (OSError, ValueError) as error:
        parser.exit(1, f"pyqorn-fit: {error}\n")

    print(f"Used {fit.pairs} of {len(pairs)} pairs ({fit.skipped} with an empty side left out).")
    print(f"Used {fit.substitutions} substitutions of {len(fit.confusions)} kinds.")
    if fit.dropped:
        print(f"Left out {fit.dropped} substitutions with a CR or LF byte: a transitions file "
              "cannot hold them.")
    print(f"Wrote {written} weights to {args.output}.")
    if args.confusions > 0 and fit.confusions:
        top = ", ".join(f"{_show(d)} as {_show(e)} {n}"
                        for (d, e), n in fit.confusions.most_common(args.confusions))
        print(f"Most frequent confusions (desired as read): {top}.")
    return 0
