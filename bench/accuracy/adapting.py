"""What adapting a table without labels costs and gives: the seconds of
pyqorn_fit.adapt_transitions against one match_many of the same readings, and the
top-1 and accept@99 of the TrOCR sets ranked under the tables it adapts (each set's
and each recogniser's, as results-recognisers.md reports them). Needs no tesseract:
the readings are stored (data/trocr.json).

    python -m bench.accuracy.adapting [--tries N]

Run it with another pyqorn_fit first on PYTHONPATH to compare two versions on the same
machine; only figures of one run, or of runs close together, compare.
"""
import argparse
import platform
import tempfile
import time
from pathlib import Path

from . import recognisers
from .metrics import measure
from .recognisers import SPEED, _rank, group, groups, speed
from .sets import load_recogniser_sets, recogniser_description


def quality(folder):
    """[(label, readings, top-1, accept@99, what was kept)] of the report half ranked
    under each set's adapted table, then under each recogniser's."""
    everything = load_recogniser_sets("all")
    report = load_recogniser_sets("report")
    own = recognisers.adapted_tables(everything, folder)
    pooled = recognisers.pooled_adapted_tables(everything, folder)
    rows = []
    for tables, key_of in ((own, lambda d: (d.name, d.kind)), (pooled, group)):
        for label, members in groups(report).items():
            results = []
            for dataset in members:
                path, adapted, _ = tables[key_of(dataset)]
                results.append((measure(_rank(dataset, path), dataset), adapted))
            n = sum(m.n for m, _ in results)
            kept = ", ".join(sorted({a.label[5:] if a is not None and a.adapted else "built-in"
                                     for _, a in results}))
            scope = "each field's table" if tables is own else "one table for all fields"
            rows.append((f"{label}, {scope}", n, sum(m.top1 * m.n for m, _ in results) / n,
                         sum(m.accept99 * m.n for m, _ in results) / n, kept))
    return rows


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tries", type=int, default=3, help="timings of adapting taken, the best kept")
    args = parser.parse_args(argv)
    import pyqorn_fit

    print(f"pyqorn_fit from {Path(pyqorn_fit.__file__).parent}; {platform.processor() or platform.machine()}")
    folder = tempfile.mkdtemp(prefix="adapting-")
    seed = recogniser_description()["seed"]
    best = {}
    for _ in range(args.tries):
        adapting, once, adapted = speed(seed, folder)
        for key, seconds in [("adapt", adapting[1]), ("adapt2", adapting[2]), ("N=1", once[1]), ("N=3", once[3])]:
            best[key] = min(best.get(key, seconds), seconds)
    print(f"{SPEED[0]:,} readings against {SPEED[1]:,} candidates, every core, best of {args.tries} runs:")
    print(f"  match_many N=1 {best['N=1']:.3f} s, N=3 {best['N=3']:.3f} s")
    for rounds, key in ((1, "adapt"), (2, "adapt2")):
        print(f"  adapt_transitions rounds={rounds}: {best[key]:.3f} s, {best[key] / best['N=1']:.1f}x N=1; "
              + ", ".join(f"{r.pairs:,} pairs, gain {r.gain:+.4f} ± {r.noise:.4f} "
                          f"{'kept' if r.kept else 'not kept'}" for r in adapted[rounds].rounds))
    started = time.perf_counter()
    print("TrOCR report half, top-1 % / accept@99 %:")
    for label, n, top1, accept, kept in quality(folder):
        print(f"  {label}: {n:,} readings, {top1:.1f} / {accept:.1f} ({kept})")
    print(f"({time.perf_counter() - started:.0f} s)")


if __name__ == "__main__":
    main()
