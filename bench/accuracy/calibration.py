"""Accepting by precision: how precise the picks that pyqorn_index.confidence accepts
really are, and how many it accepts, on every data set of the report half, against
the oracle (the most that can be accepted at that precision when the truth is known);
and what calibrating costs beside cleaning. Writes bench/accuracy/results-calibration.md.

    python -m bench.accuracy.calibration [--seed N] [--split report|tune] [--out FILE] [--no-cost]

Each set is calibrated twice: without labels, from its candidates, with the set's
readings used only as readings whose truth is unknown; and from the labelled pairs of
the same set's tune half. On --split tune (for choosing constants) the labelled pairs
come from one part of the tune half and the figures from the other.
"""
import argparse
import datetime
import math
import os
import platform
import random
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from ..reporting import revision, table, versions
from .evaluate import fitted_table
from .sets import CACHE, DEFAULT_SEED, OCR, folder, load_sets

COMPARISONS = ("text", "bytes")
FITTED = 'comparison="text" with the fitted table (OCR readings)'
ASKED = (0.99, 0.95)
# The targets: realised precision at least this, for each precision asked for, and
# the share accepted at least this part of the oracle's.
UNLABELLED_FLOOR = {0.99: 0.985, 0.95: 0.94}
UNLABELLED_SHARE = 0.90
LABELLED_SLACK = 0.005
LABELLED_SHARE = 0.95
# The cost: candidates in the index and rows cleaned by the command.
COST_CANDIDATES = 100_000
COST_ROWS = 50_000
RUNS = 3


def oracle_share(margins, right, precision):
    """The largest share of the queries that can be accepted, widest margin first,
    with at least `precision` of the accepted right; equal margins together (as
    metrics.accepted_share, for any precision)."""
    order = sorted(range(len(right)), key=lambda i: -margins[i])
    best = accepted = correct = 0
    for position, i in enumerate(order):
        accepted += 1
        correct += right[i]
        last = position + 1 == len(order) or margins[order[position + 1]] != margins[i]
        if last and correct >= precision * accepted - 1e-9:
            best = accepted
    return best / len(right) if right else 0.0


def accepted(calibration, rankings, queries, right, precision):
    """(realised precision, share accepted) when the calibration's threshold for
    `precision` over these rankings decides."""
    confidences = calibration.confidences(rankings, queries)
    threshold = calibration.threshold(precision, rankings, queries)
    taken = [threshold is not None and c >= threshold for c in confidences]
    count = sum(taken)
    hits = sum(t and r for t, r in zip(taken, right))
    return (hits / count if count else math.nan), count / len(queries)


def evaluate(sets, tune_sets, options, seed):
    """One row of figures per data set, ranked by Index(candidates, **options)."""
    from pyqorn_index import Index
    from pyqorn_index.confidence import MARGIN_CAP, Calibration

    tune_of = {(d.name, d.kind): d for d in tune_sets}
    rows = []
    for dataset in sets:
        started = time.perf_counter()
        index = Index(dataset.candidates, **options)
        exact = index.match_many(dataset.queries, N=3, workers=0)
        right = [bool(q) and top[0].index == truth for q, top, truth in zip(dataset.queries, exact, dataset.truths)]
        margins = [-math.inf if not q else (top[1].distance - top[0].distance if len(top) > 1 else math.inf)
                   for q, top in zip(dataset.queries, exact)]
        rankings = index.match_many(dataset.queries, N=2, workers=0, within=MARGIN_CAP)
        unlabelled = Calibration.from_candidates(index, dataset.queries, rankings=rankings, seed=seed, workers=0)
        tune = tune_of[dataset.name, dataset.kind]
        pairs = [(q, tune.candidates[t]) for q, t in zip(tune.queries, tune.truths)]
        labelled = Calibration.from_pairs(index, pairs, workers=0)
        row = {"set": dataset.name, "kind": dataset.kind, "queries": len(dataset.queries), "pairs": len(pairs)}
        for precision in ASKED:
            row["oracle", precision] = oracle_share(margins, right, precision)
            row["unlabelled", precision] = accepted(unlabelled, rankings, dataset.queries, right, precision)
            row["labelled", precision] = accepted(labelled, rankings, dataset.queries, right, precision)
        row["top1"] = sum(right) / len(right)
        rows.append(row)
        print(f"calibration: {options} {dataset.name}, {dataset.kind} in {time.perf_counter() - started:.1f} s",
              file=sys.stderr)
    return rows


def dev_split(tune_sets):
    """The tune half in two parts by the value's position: pairs from the first, the
    figures on the second."""
    first, second = [], []
    for d in tune_sets:
        even = [i for i, t in enumerate(d.truths) if t % 2 == 0]
        odd = [i for i, t in enumerate(d.truths) if t % 2 == 1]
        for part, keep in ((first, even), (second, odd)):
            part.append(d._replace(queries=[d.queries[i] for i in keep], truths=[d.truths[i] for i in keep],
                                   flags=[d.flags[i] for i in keep]))
    return first, second


def met(row, precision):
    """Whether each target holds: (unlabelled precision, unlabelled share, labelled
    precision, labelled share)."""
    oracle = row["oracle", precision]
    (u_precision, u_share), (l_precision, l_share) = row["unlabelled", precision], row["labelled", precision]
    fine = lambda p, floor: math.isnan(p) or p >= floor  # nothing accepted is never wrong
    return (fine(u_precision, UNLABELLED_FLOOR[precision]), u_share >= UNLABELLED_SHARE * oracle - 1e-9,
            fine(l_precision, precision - LABELLED_SLACK), l_share >= LABELLED_SHARE * oracle - 1e-9)


def _figure(precision, share, good):
    shown = "—" if math.isnan(precision) else f"{100 * precision:.1f}"
    return f"{shown} / {100 * share:.1f}" + ("" if good else " ✗")


def results_table(rows):
    header = ["set", "kind", "queries", "top-1 %"]
    for precision in ASKED:
        p = f"{100 * precision:g}"
        header += [f"oracle @{p}", f"no labels @{p}: right / accepted", f"labelled @{p}: right / accepted"]
    lines = []
    for row in rows:
        line = [row["set"], row["kind"], f"{row['queries']:,}", f"{100 * row['top1']:.1f}"]
        for precision in ASKED:
            u_p, u_s = row["unlabelled", precision]
            l_p, l_s = row["labelled", precision]
            ok = met(row, precision)
            line += [f"{100 * row['oracle', precision]:.1f}", _figure(u_p, u_s, ok[0] and ok[1]),
                     _figure(l_p, l_s, ok[2] and ok[3])]
        lines.append(line)
    return table(header, lines)


def summary(rows):
    """The targets in words: how many sets meet each."""
    parts = []
    for precision in ASKED:
        checks = [met(row, precision) for row in rows]
        counts = [sum(c[k] for c in checks) for k in range(4)]
        n = len(rows)
        p = f"{100 * precision:g} %"
        missed = lambda k: ", ".join(f"{row['set']} {row['kind']}" for row, c in zip(rows, checks) if not c[k])
        parts.append(
            f"Asking for {p}: without labels the realised precision is at least "
            f"{100 * UNLABELLED_FLOOR[precision]:g} % on {counts[0]} of {n} sets"
            + (f" (not on {missed(0)})" if counts[0] < n else "")
            + f", and the share accepted at least {100 * UNLABELLED_SHARE:g} % of the oracle's on {counts[1]} of {n}"
            + (f" (not on {missed(1)})" if counts[1] < n else "")
            + f"; from labelled pairs the precision is within {100 * LABELLED_SLACK:g} point of {p} or above on "
            f"{counts[2]} of {n}" + (f" (not on {missed(2)})" if counts[2] < n else "")
            + f", the share at least {100 * LABELLED_SHARE:g} % of the oracle's on {counts[3]} of {n}"
            + (f" (not on {missed(3)})" if counts[3] < n else "") + ".")
    return "\n\n".join(parts)


# --- the cost -------------------------------------------------------------------------------

def cost(seed):
    """Seconds of the command cleaning COST_ROWS rows against COST_CANDIDATES candidates,
    and of calibrating against the same index, at one worker and at every core."""
    import csv

    from pyqorn_index import Index
    from pyqorn_index.confidence import MARGIN_CAP, Calibration

    from .. import fields

    candidates = fields.candidates("person names", COST_CANDIDATES)
    rng = random.Random(seed)
    readings = [fields.garbled(rng.choice(candidates), rng, 0.08) for _ in range(COST_ROWS)]
    results = []
    with tempfile.TemporaryDirectory() as folder:
        options, forms, out = (Path(folder) / name for name in ("names.csv", "forms.csv", "cleaned.csv"))
        with open(options, "w", newline="", encoding="utf-8") as file:
            writer = csv.writer(file)
            writer.writerow(["name"])
            writer.writerows([c] for c in candidates)
        with open(forms, "w", newline="", encoding="utf-8") as file:
            writer = csv.writer(file)
            writer.writerow(["id", "name"])
            writer.writerows([i, r] for i, r in enumerate(readings))
        index = Index(candidates)
        first = readings[:4096]
        for workers in (1, 0):
            # The least of a few runs of each: the machine may be busy with more.
            command = given = alone = math.inf
            for _ in range(RUNS):
                started = time.perf_counter()
                subprocess.run([sys.executable, "-m", "pyqorn_index", str(forms), "--column", "name", "--options",
                                str(options), "--key", "name", "--workers", str(workers), "-o", str(out)],
                               check=True, capture_output=True)
                command = min(command, time.perf_counter() - started)
                # What the command has at hand when it calibrates: the rankings of its
                # first rows.
                rankings = index.match_many(first, N=2, workers=workers, within=MARGIN_CAP)
                started = time.perf_counter()
                Calibration.from_candidates(index, first, rankings=rankings, seed=seed, workers=workers)
                given = min(given, time.perf_counter() - started)
                started = time.perf_counter()
                Calibration.from_candidates(index, first, seed=seed, workers=workers)
                alone = min(alone, time.perf_counter() - started)
            results.append((workers, command, given, alone))
    return results


def cost_table(results):
    rows = []
    for workers, command, given, alone in results:
        rows.append(["1" if workers == 1 else f"every core ({len(os.sched_getaffinity(0))})", f"{command:.1f}",
                     f"{given:.2f} ({100 * given / command:.1f} %)", f"{alone:.2f} ({100 * alone / command:.1f} %)"])
    return table(["workers", f"pyqorn-match, {COST_ROWS:,} rows, s",
                  "calibrating with the rankings at hand, s (of the command)",
                  "calibrating, ranking its readings too, s (of the command)"], rows)


def figure(sets, path, seed):
    """The trade-off of one OCR set, without labels, as bench/accuracy/calibration.png;
    False when matplotlib is missing."""
    try:
        import matplotlib

        matplotlib.use("Agg")
    except ImportError:
        return False
    from pyqorn_index import Index
    from pyqorn_index.confidence import MARGIN_CAP, Calibration

    dataset = next(d for d in sets if d.kind == OCR)
    index = Index(dataset.candidates)
    rankings = index.match_many(dataset.queries, N=2, workers=0, within=MARGIN_CAP)
    calibration = Calibration.from_candidates(index, dataset.queries, rankings=rankings, seed=seed, workers=0)
    ax = calibration.plot(rankings, dataset.queries)
    ax.set_title(f"Accepting by precision: {dataset.name}, OCR readings, no labels")
    ax.figure.savefig(path, dpi=110, bbox_inches="tight")
    return True


def report(by_comparison, split, seed, cost_results, drew):
    from pyqorn_index import confidence

    sections = [
        "# Accepting by precision",
        f"Measured {datetime.datetime.now().strftime('%Y-%m-%d %H:%M')}, commit {revision()}, data seed {seed}, the "
        f"**{split}** half. Made by `python -m bench.accuracy.calibration` (also run by `bench/accuracy/run`); "
        f"Python {platform.python_version()}; {versions(['pyqorn'])}.",
        "For each data set of the accuracy benchmark (see results.md for how they are made), "
        "`pyqorn_index.confidence.Calibration` gives each pick a confidence, and `threshold(p, rankings)` the "
        "least confidence to accept so that the accepted picks are expected to be right at precision p. "
        "**No labels**: `Calibration.from_candidates(index, readings, rankings=...)` with the set's readings, "
        "whose truth it is not told: it draws "
        f"{confidence.SAMPLES:,} readings from the candidates with the errors those readings show against their "
        "picks and ranks them. **Labelled**: `Calibration.from_pairs(index, pairs)` with the (reading, truth) pairs "
        "of the same set's tune half"
        + (" (on the tune half: those of values at even positions, the figures on the others)"
           if split == "tune" else "") + ". "
        "Each cell: the realised precision of the accepted picks / the share of all the set's readings accepted, "
        "in % (an empty reading is never accepted; — where nothing is). The **oracle** is the largest share "
        "that can be accepted at that precision, widest margin first, knowing the truth (accept@99 of "
        "results.md at 99 %). ✗ marks a cell that misses its targets: without labels, at least 98.5 % right "
        "asking for 99 % and 94 % asking for 95 %, and at least 90 % of the oracle's share; labelled, at most "
        "0.5 point below the precision asked for, and at least 95 % of the oracle's share.",
        "The calibration's constants (the terms of its score, the lower bound's level, the share of the errors "
        "asked for that a threshold aims at) were chosen on the tune half; these figures are of the "
        f"**{split}** half.",
        "The OCR sets are also ranked with the table that `pyqorn_fit.fit_transitions` fits to the tune half's OCR "
        "readings (the \"text, fitted table\" of results.md); the calibration draws its readings with that table's "
        "costs.",
        "No calibration claims more than its readings support: n readings of one level, all picked right, "
        f"support {100 * confidence.wilson_lower(250, 250):.1f} % for n = 250 and "
        f"{100 * confidence.wilson_lower(600, 600):.1f} % for 600. Where a set's tune half has too few labelled "
        "pairs for the precision asked for, nothing is accepted (—): the calibration says it cannot know.",
    ]
    for label, rows in by_comparison.items():
        sections += [f"## {label}", summary(rows), results_table(rows)]
    if cost_results:
        sections += [
            "## What calibrating costs",
            f"{COST_CANDIDATES:,} person names (bench/fields.py) and {COST_ROWS:,} readings of them with a "
            "character in twelve confused: `pyqorn-match` cleaning the file (default options: one match and the "
            "margin), and `Calibration.from_candidates` with its first 4,096 readings, given their rankings as the "
            f"command has them, and ranking them itself; the least of {RUNS} runs of each, on a machine that may "
            f"have been busy with other work (load average {os.getloadavg()[0]:.0f} on "
            f"{len(os.sched_getaffinity(0))} cores when this was written).",
            cost_table(cost_results)]
    if drew:
        sections += ["## The trade-off", "![trade-off](calibration.png)"]
    return "\n\n".join(sections) + "\n"


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seed", type=int, default=DEFAULT_SEED, help="the data sets of this seed")
    parser.add_argument("--split", default="report", choices=["report", "tune"])
    parser.add_argument("--out", default=str(Path(__file__).parent / "results-calibration.md"))
    parser.add_argument("--cache", default=str(CACHE))
    parser.add_argument("--calibration-seed", type=int, default=0)
    parser.add_argument("--comparison", action="append", choices=COMPARISONS)
    parser.add_argument("--no-cost", action="store_true", help="leave out the cost")
    args = parser.parse_args(argv)
    tune = load_sets(args.seed, "tune", args.cache)
    if args.split == "tune":
        tune, sets = dev_split(tune)
    else:
        sets = load_sets(args.seed, "report", args.cache)
    configurations = {f'comparison="{c}"': {"comparison": c} for c in (args.comparison or COMPARISONS)}
    by_comparison = {label: evaluate(sets, tune, options, args.calibration_seed)
                     for label, options in configurations.items()}
    if not args.comparison or "text" in args.comparison:
        # The table pyqorn-fit fits to the tune half's OCR readings, on the OCR sets.
        table = folder(args.seed, args.cache) / "fitted-text.csv"
        fitted_table(tune, table, "text")
        by_comparison[FITTED] = evaluate([d for d in sets if d.kind == OCR], tune,
                                         {"transitionsFilepath": str(table)}, args.calibration_seed)
    cost_results = None if args.no_cost else cost(args.calibration_seed)
    drew = args.split == "report" and figure(sets, Path(args.out).parent / "calibration.png", args.calibration_seed)
    text = report(by_comparison, args.split, args.seed, cost_results, drew)
    Path(args.out).write_text(text, encoding="utf-8")
    print(text)


if __name__ == "__main__":
    main()
