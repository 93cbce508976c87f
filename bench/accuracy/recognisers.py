"""The comparison on readings of a second recogniser, TrOCR (trocr.py), against crowded
lists, and what would carry its constants across recognisers; writes
bench/accuracy/results-recognisers.md (and prints it).

    python -m bench.accuracy.recognisers [--seed N] [--out FILE]

Reported on the report half; every constant tried is chosen on the tune half. The
adapted tables (pyqorn_fit.adapt_transitions) see each set's readings of both halves
and its candidates, never a label, as a user's own readings would be.
"""
import argparse
import datetime
import platform
import random
import re
import sys
import tempfile
import time
from pathlib import Path

from ..reporting import revision, table, versions
from . import crowded, garble
from .metrics import measure
from .rankers import MORE_PEERS, PEERS, index_ranker, peers
from .sets import (CACHE, DEFAULT_SEED, OCR, DataSet, load_recogniser_sets, load_sets, recogniser_description, tagged,
                   take)

OUT = Path(__file__).parent / "results-recognisers.md"
# The costs tried on the tune half, in plain mismatches.
DROPPED = (0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 1.0)
EXTRA = (0.5, 0.6, 0.7, 0.8, 0.9, 1.0)
ACCENT = (0.0, 0.1, 0.2, 0.3, 0.5)
DEFAULT_RULES = (0.6, 0.9, 0.3)
# A blank and a full stop that the handwriting model writes after many lines.
TRAILING_STOP = re.compile(r"\s+\.\s*$")
SPEED = (10_000, 50_000)  # readings, candidates
HIGHER = set()  # the names of the rankers that give scores
POOLED_COLUMNS = ["text", "bytes", "Levenshtein processed folded", "ratio folded", "token_sort_ratio folded",
                  "WRatio folded", "text, adapted", "text, adapted to all fields", "text, fitted with labels"]


def _cell(metrics):
    return f"{metrics.top1:.1f} / {metrics.accept99:.1f}"


def _pooled(dataset_rankings, higher_is_better=False):
    """Metrics of several (dataset, rankings) together."""
    queries, truths, picked = [], [], []
    for dataset, rankings in dataset_rankings:
        queries += dataset.queries
        truths += dataset.truths
        picked += rankings
    return measure(picked, DataSet("", "", [], queries, truths, []), higher_is_better)


def shared_top1(rankings, dataset):
    """Top-1 % with ties shared: a query whose value ties with k - 1 others for first
    counts 1/k (k taken from the top three, so at most 1/3 where all three tie),
    what top-1 is worth when the order of the list, not the ranker, breaks ties."""
    credit = 0.0
    for query, truth, top in zip(dataset.queries, dataset.truths, rankings):
        if not query or not top:
            continue
        tied = [position for position, value in top if value == top[0][1]]
        credit += (truth in tied) / len(tied)
    return 100 * credit / max(1, len(dataset.queries))


def traits(sets):
    """What each recogniser's readings look like, pooled over its sets."""
    from .values import fold_accents, has_accents

    rows = []
    for label, members in groups(sets).items():
        pairs = [(q, d.candidates[t]) for d in members for q, t in zip(d.queries, d.truths)]
        accented = [(q, v) for q, v in pairs if has_accents(v)]
        letters = [q for q, _ in pairs if any(c.isalpha() for c in q)]

        def share(count, total):
            return f"{100 * count / max(1, total):.1f}"
        rows.append([label, f"{len(pairs):,}", share(sum(q == v for q, v in pairs), len(pairs)),
                     share(sum(q.lower() == v.lower() for q, v in pairs), len(pairs)),
                     share(sum(fold_accents(q).lower() == fold_accents(v).lower() for q, v in pairs), len(pairs)),
                     share(sum(not q.strip() for q, _ in pairs), len(pairs)),
                     share(sum(bool(TRAILING_STOP.search(q)) for q, _ in pairs), len(pairs)),
                     share(sum(q == q.upper() for q in letters), len(letters)),
                     share(sum(has_accents(q) for q, _ in accented), len(accented)),
                     share(sum(q.count(" ") != v.count(" ") for q, v in pairs), len(pairs))])
    return table(["recogniser", "readings", "exact, %", "exact but case, %", "exact but case and accents, %",
                  "empty, %", "ending in \" .\", %", "in capitals, %", "accented values read with an accent, %",
                  "another number of blanks, %"], rows)


def _rules_file(folder, dropped, extra, accent, table_=None):
    """A transitions file of the built-in table (or `table_`) with these rules."""
    from pyqorn_fit import builtin_table, write_transitions
    from pyqorn_fit.text import Rules, hundredths

    rules = Rules(dropped=hundredths(dropped, 1, 10_000), extra=hundredths(extra, 1, 10_000),
                  accent=hundredths(accent, 0, 100))
    path = Path(folder) / f"rules-{dropped}-{extra}-{accent}.csv"
    write_transitions(builtin_table() if table_ is None else table_, path, rules.label())
    return str(path)


def _rank(dataset, path="", comparison="text", queries=None):
    from pyqorn_index import Index

    hits = Index(dataset.candidates, path, comparison=comparison).match_many(
        dataset.queries if queries is None else queries, N=3, workers=0)
    return [[(hit.index, hit.distance) for hit in top] for top in hits]


def group(dataset):
    """The recogniser of a data set: its kind, "tesseract" for the OCR sets."""
    return dataset.kind if dataset.kind != OCR else "tesseract"


def groups(sets):
    """{label: [data sets]}: the TrOCR sets by model, and tesseract's OCR sets."""
    found = {}
    for dataset in sets:
        found.setdefault(group(dataset), []).append(dataset)
    return found


def by_damage(report, rankings, names):
    """Pooled top-1 / accept@99 of the TrOCR sets by level of damage."""
    rows = []
    for label, members in groups(report).items():
        if label == "tesseract":
            continue
        for level in range(3):
            parts = [(take(d, tagged(d, f"noise:{level}")), d) for d in members]
            row = [label, str(level), f"{sum(len(part.queries) for part, _ in parts):,}"]
            for name in names:
                row.append(_cell(_pooled([(part, [rankings[d.name, d.kind, name][i] for i in tagged(d, f"noise:{level}")])
                                          for part, d in parts], higher_is_better=name in HIGHER)))
            rows.append(row)
    return table(["recogniser", "damage", "readings"] + names, rows)


def sweep(tune_sets, folder):
    """Pooled top-1 / accept@99 on the tune half for each rules of the grid, by group:
    {group: {(dropped, extra, accent): Metrics}}."""
    found = {}
    grid = [(d, e, a) for d in DROPPED for e in EXTRA for a in ACCENT]
    paths = {rules: _rules_file(folder, *rules) for rules in grid}
    for label, sets in groups(tune_sets).items():
        found[label] = {rules: _pooled([(d, _rank(d, paths[rules])) for d in sets]) for rules in grid}
    return found


def sweep_tables(found, sizes):
    """The best rules per group, and how each group fares under each group's best;
    `sizes` gives each group's readings for the header."""
    best = {label: max(results, key=lambda r: (results[r].top1, results[r].accept99)) for label, results in found.items()}
    # The rules that lose least top-1 over the groups from each group's own best.
    common = max(next(iter(found.values())),
                 key=lambda r: min(found[g][r].top1 - found[g][best[g]].top1 for g in found))
    header = ["rules (dropped, extra, accent)"] + [f"{g} ({sizes[g]:,})" for g in found]
    rows = []
    for name, rules in ([("defaults", DEFAULT_RULES)] + [(f"best for {g}", best[g]) for g in found]
                        + [("least worst over all", common)]):
        rows.append([f"{name}: {rules}"] + [_cell(found[g][rules]) for g in found])
    # Each cost alone, the others at their defaults.
    singles = []
    for position, (name, grid) in enumerate((("dropped", DROPPED), ("extra", EXTRA), ("accent", ACCENT))):
        for value in grid:
            rules = list(DEFAULT_RULES)
            rules[position] = value
            singles.append([f"{name}={value}"] + [_cell(found[g][tuple(rules)]) for g in found])
    return table(header, rows), table(["one cost moved"] + header[1:], singles), best, common


def stop_handling(sets, folder):
    """Top-1 / accept@99 by group: the readings as read; with the trailing " ." of a
    reading dropped before ranking; and with both sides processed as rapidfuzz's
    default_process does (marks that are not letters or digits gone, blanks trimmed)."""
    from rapidfuzz import utils

    rows = []
    for label, members in groups(sets).items():
        ends = sum(bool(TRAILING_STOP.search(q)) for d in members for q in d.queries)
        total = sum(len(d.queries) for d in members)
        as_read = _pooled([(d, _rank(d)) for d in members])
        dropped = _pooled([(d, _rank(d, queries=[TRAILING_STOP.sub("", q) for q in d.queries])) for d in members])
        processed = []
        for d in members:
            plain = d._replace(candidates=[utils.default_process(c) for c in d.candidates])
            processed.append((d, _rank(plain, queries=[utils.default_process(q) for q in d.queries])))
        rows.append([label, f"{100 * ends / max(1, total):.0f} %", _cell(as_read), _cell(dropped),
                     _cell(_pooled(processed))])
    return table(["readings", "ending in \" .\"", "as read", "trailing \" .\" dropped",
                  "both sides through default_process"], rows)


def adapted_tables(all_sets, folder, seed=0):
    """{(name, kind): (path of the adapted table, Adapted, seconds)}: a table adapted to
    each set's readings of both halves and its candidates."""
    from pyqorn_fit import adapt_transitions, write_transitions

    found = {}
    for dataset in all_sets:
        started = time.perf_counter()
        try:
            adapted = adapt_transitions(dataset.queries, dataset.candidates, seed=seed)
        except ValueError as refused:  # too few readings: the index as it is
            print(f"recognisers: {dataset.kind} {dataset.name}: {refused}", file=sys.stderr)
            found[dataset.name, dataset.kind] = ("", None, 0.0)
            continue
        seconds = time.perf_counter() - started
        path = Path(folder) / f"adapted-{dataset.kind}-{dataset.name}.csv".replace(" ", "-")
        write_transitions(adapted.table, path, adapted.label)
        found[dataset.name, dataset.kind] = (str(path), adapted, seconds)
    return found


def pooled_adapted_tables(all_sets, folder, seed=0):
    """{group: (path, Adapted, seconds)}: a table adapted to all of a recogniser's
    readings, every field together, against the candidates of all its fields, as for a
    user who reads several fields with one recogniser."""
    from pyqorn_fit import adapt_transitions, write_transitions

    found = {}
    for label, members in groups(all_sets).items():
        readings = [q for d in members for q in d.queries]
        candidates = list(dict.fromkeys(c for d in members for c in d.candidates))
        started = time.perf_counter()
        adapted = adapt_transitions(readings, candidates, seed=seed)
        seconds = time.perf_counter() - started
        path = Path(folder) / f"adapted-{label}.csv".replace(" ", "-")
        write_transitions(adapted.table, path, adapted.label)
        found[label] = (str(path), adapted, seconds)
    return found


def supervised_tables(tune_sets, folder):
    """{group: path}: a table fitted with labels to each TrOCR model's tune readings
    (all fields), as a bound for what adapting could reach."""
    from pyqorn_fit import fit_transitions, write_transitions

    found = {}
    for label, members in groups(tune_sets).items():
        pairs = [(q, d.candidates[t]) for d in members for q, t in zip(d.queries, d.truths) if q.strip()]
        fit = fit_transitions(pairs)
        path = Path(folder) / f"fitted-{label}.csv".replace(" ", "-")
        write_transitions(fit.table, path, fit.label)
        found[label] = (str(path), fit)
    return found


def speed(seed, folder):
    """Seconds of adapt_transitions on SPEED readings against SPEED candidates, and of
    one match_many (N=1 and N=3) of the same readings, best of three each."""
    from pyqorn_fit import adapt_transitions
    from pyqorn_index import Index

    readings_count, candidate_count = SPEED
    pairs = crowded.crowded_list("name", seed, candidate_count)
    candidates = [value for value, _ in pairs]
    rng = random.Random(seed)
    readings = []
    while len(readings) < readings_count:
        value = rng.choice(candidates)
        readings.append(garble.KINDS["mixed form errors"](value, rng) or value)

    def best_of(work, tries=3):
        times = []
        for _ in range(tries):
            started = time.perf_counter()
            work()
            times.append(time.perf_counter() - started)
        return min(times)

    index = Index(candidates)
    once = {n: best_of(lambda: index.match_many(readings, N=n, workers=0)) for n in (1, 3)}
    adapted = {rounds: adapt_transitions(readings, candidates, rounds=rounds) for rounds in (1, 2)}
    adapting = {rounds: best_of(lambda: adapt_transitions(readings, candidates, rounds=rounds), tries=2)
                for rounds in (1, 2)}
    return adapting, once, adapted


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seed", type=int, default=DEFAULT_SEED, help="the seed of tesseract's data sets")
    parser.add_argument("--out", default=str(OUT))
    parser.add_argument("--cache", default=str(CACHE))
    parser.add_argument("--skip-speed", action="store_true")
    args = parser.parse_args(argv)
    started = time.perf_counter()
    made = recogniser_description()

    def ocr_only(sets):
        return [d for d in sets if d.kind == OCR]

    report = load_recogniser_sets("report", cache=args.cache) + ocr_only(load_sets(args.seed, "report", args.cache))
    tune = load_recogniser_sets("tune", cache=args.cache) + ocr_only(load_sets(args.seed, "tune", args.cache))
    everything = load_recogniser_sets("all", cache=args.cache) + ocr_only(load_sets(args.seed, "all", args.cache))
    folder = tempfile.mkdtemp(prefix="recognisers-")

    theirs = peers(more=True)
    ours = [index_ranker("text"), index_ranker("bytes", comparison="bytes")]
    results, rankings = {}, {}
    for ranker in theirs + ours:
        if ranker.higher_is_better:
            HIGHER.add(ranker.name)
        for dataset in report:
            key = dataset.name, dataset.kind, ranker.name
            rankings[key] = ranker(dataset.queries, dataset.candidates)
            results[key] = measure(rankings[key], dataset, ranker.higher_is_better)
        print(f"recognisers: ranked with {ranker.name}", file=sys.stderr, flush=True)
    adapted = adapted_tables(everything, folder)
    supervised = supervised_tables(tune, folder)
    pooled_adapted = pooled_adapted_tables(everything, folder)
    for dataset in report:
        for name, path in (("text, adapted", adapted[dataset.name, dataset.kind][0]),
                           ("text, adapted to all fields", pooled_adapted[group(dataset)][0]),
                           ("text, fitted with labels", supervised[group(dataset)][0])):
            key = dataset.name, dataset.kind, name
            rankings[key] = _rank(dataset, path)
            results[key] = measure(rankings[key], dataset)
    print("recognisers: adapted", file=sys.stderr, flush=True)
    found = sweep(tune, folder)
    sizes = {label: sum(len(d.queries) for d in members) for label, members in groups(tune).items()}
    rules_table, singles_table, best_rules, common = sweep_tables(found, sizes)
    stops = stop_handling(tune, folder)
    print("recognisers: swept the rules", file=sys.stderr, flush=True)

    peer_names = [r.name for r in theirs]
    names = peer_names + [r.name for r in ours] + ["text, adapted", "text, adapted to all fields",
                                                   "text, fitted with labels"]
    summary, full = [], []
    for dataset in report:
        key = dataset.name, dataset.kind
        best_peer = max(peer_names, key=lambda p: (results[key + (p,)].top1, results[key + (p,)].accept99))
        _, adaptation, seconds = adapted[key]
        summary.append([group(dataset), dataset.name, f"{len(dataset.queries):,}", f"{len(dataset.candidates):,}",
                        _cell(results[key + ("text",)]), _cell(results[key + ("bytes",)]),
                        f"{_cell(results[key + (best_peer,)])} ({best_peer})",
                        _cell(results[key + ("text, adapted",)]), _cell(results[key + ("text, adapted to all fields",)]),
                        _cell(results[key + ("text, fitted with labels",)]),
                        "too few readings" if adaptation is None else
                        ("kept, " + adaptation.label[5:] if adaptation.adapted else "built-in kept")
                        + f"; {adaptation.readings:,} readings, {seconds:.1f} s"])
        full.append([group(dataset), dataset.name] + [
            f"{results[key + (n,)].top1:.1f} / {results[key + (n,)].top3:.1f} / {results[key + (n,)].accept99:.1f}"
            for n in names])
    shared_rows = []
    for label, members in groups(report).items():
        row = [label]
        for n in POOLED_COLUMNS:
            total = sum(len(d.queries) for d in members)
            row.append(f"{sum(shared_top1(rankings[d.name, d.kind, n], d) * len(d.queries) for d in members) / total:.1f}")
        shared_rows.append(row)
    pooled_rows = []
    for label, members in groups(report).items():
        row = [label, f"{sum(len(d.queries) for d in members):,}"]
        for n in POOLED_COLUMNS:
            ms = [results[d.name, d.kind, n] for d in members]
            total = sum(m.n for m in ms)
            row.append(f"{sum(m.top1 * m.n for m in ms) / total:.1f} / {sum(m.accept99 * m.n for m in ms) / total:.1f}")
        pooled_rows.append(row)

    speed_text = ""
    if not args.skip_speed:
        adapting, once, speed_adapted = speed(made["seed"], folder)
        speed_text = (
            f"On {SPEED[0]:,} readings (persons of a crowded list garbled by the benchmark's mixed form errors) "
            f"against {SPEED[1]:,} candidates, every core: one `match_many` of the readings took {once[1]:.2f} s at "
            f"N=1 and {once[3]:.2f} s at N=3 (best of three). `adapt_transitions` "
            + "; ".join(f"with rounds={rounds} took {adapting[rounds]:.2f} s, {adapting[rounds] / once[1]:.1f}× "
                        f"the first and {adapting[rounds] / once[3]:.1f}× the second ("
                        + ", ".join(f"{r.pairs:,} pairs, gain {r.gain:+.4f} ± {r.noise:.4f}"
                                    + (" kept" if r.kept else " not kept") for r in speed_adapted[rounds].rounds)
                        + ")" for rounds in adapting)
            + " (best of two). Most of it is the fit: the fitter aligns every pair in Python, twice.")

    fonts = made["fonts"]
    legend = "; ".join(f"**{name}**: {what}" for name, what in {**PEERS, **MORE_PEERS}.items())
    text = "\n\n".join([
        "# Accuracy on a second recogniser",
        f"Measured {datetime.datetime.now().strftime('%Y-%m-%d %H:%M')}, commit {revision()}, the **report** half "
        f"(constants chosen on the tune half). Made by `python -m bench.accuracy.recognisers`; Python "
        f"{platform.python_version()}; {versions(['pyqorn', 'rapidfuzz'])}; readings made with {made['packages']}.",
        "## The data",
        "Readings by TrOCR (`bench/accuracy/trocr.py`, stored in `bench/accuracy/data/trocr.json`): "
        + "; ".join(f"`{model}` at revision `{rev[:12]}` on values drawn in {len(fonts[model])} fonts "
                    f"({', '.join(f'{f} ({p})' for f, p in fonts[model].items())})"
                    for model, rev in made["models"].items())
        + f". Greedy decoding, at most {made['generation']['max_new_tokens']} new tokens. Each value is drawn in one "
        "font picked at random among those with all its glyphs, at one of the three levels of damage of the "
        "tesseract readings (`ocr.py`), and kept as read.",
        f"Crowded lists (`crowded.py`): for each field {crowded.VALUES:,} values (those read) and {crowded.OTHERS:,} "
        "others, all distinct, from Faker in " + ", ".join(made["lists"]["persons"]["locales"]) + " (persons: "
        "`name`, companies: `company`, cities: `city`, addresses: `street_address`). The tesseract rows are the "
        "accuracy benchmark's OCR sets (results.md), against their own lists.",
        "What the readings look like (both halves):",
        traits(everything),
        "## Per field",
        "Each cell **top-1 % / accept@99 %** (metrics.py). **text**: `Index` with its defaults; **bytes**: "
        "`comparison=\"bytes\"`; best peer: the best of the peers below by top-1; **text, adapted**: "
        "`pyqorn_fit.adapt_transitions` on the set's readings (both halves, no labels) and its candidates, the "
        "table written with its label and ranked with; **text, fitted with labels**: `fit_transitions` on the tune "
        "half's (reading, value) pairs of the same recogniser, all fields together — what labels would give; "
        "**text, adapted to all fields**: adapted once to all of the recogniser's readings against the candidates "
        "of all its fields together, as for a user who reads several fields with one recogniser.",
        table(["recogniser", "field", "readings", "candidates", "text", "bytes", "best peer", "text, adapted",
               "text, adapted to all fields", "text, fitted with labels", "adaptation"], summary),
        "Adapted to all fields: " + "; ".join(
            f"{label}: {a.readings:,} readings, "
            + ("kept, " + a.label[5:] if a.adapted else "built-in kept")
            + f" (rounds: {', '.join(f'{r.pairs:,} pairs, gain {r.gain:+.4f} ± {r.noise:.4f}' for r in a.rounds)}), "
            f"{seconds:.1f} s" for label, (_, a, seconds) in pooled_adapted.items()) + ".",
        "Pooled by recogniser:",
        table(["recogniser", "readings"] + POOLED_COLUMNS, pooled_rows),
        "Top-1 % with ties shared (a value tied for first with k - 1 others counts 1/k): folding accents "
        "ties a value with its twin without them (Érica Brito and Erica Brito), and the list's order then picks; "
        "the text comparison's accent cost picks the twin without accents instead, which is wrong for a "
        "recogniser that never writes accents:",
        table(["recogniser"] + POOLED_COLUMNS, shared_rows),
        "By level of damage (ocr.NOISE: 0 is the mildest, a 30-pixel line; 2 a 21-pixel one), pooled over the fields:",
        by_damage(report, rankings, ["text", "Levenshtein processed folded", "ratio folded", "text, adapted to all fields"]),
        "## Constants across recognisers (tune half)",
        "The text comparison's rules written into a file with the built-in table (`text dropped=... extra=... "
        "accent=...` in its header), pooled top-1 / accept@99 on the tune half of each recogniser's sets (readings "
        "in brackets: on 800 readings one reading is an eighth of a point):",
        rules_table,
        singles_table,
        "A trailing blank and full stop, which the handwriting model writes after many lines, dropped from the "
        "readings before ranking; and both sides without punctuation, as the peers see them (tune half, the "
        "text comparison with its defaults):",
        stops,
        "## Speed of adapting",
        speed_text or "(not measured)",
        "## Every ranker",
        f"Each cell top-1 / top-3 / accept@99. Peers: {legend}; each also with accents folded on both sides first "
        "(**folded**).",
        table(["recogniser", "field"] + names, full),
    ]) + "\n"
    Path(args.out).write_text(text, encoding="utf-8")
    print(text)
    print(f"recognisers: took {time.perf_counter() - started:.0f} s; wrote {args.out}; best rules {best_rules}, "
          f"common {common}", file=sys.stderr)


if __name__ == "__main__":
    main()
