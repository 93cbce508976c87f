"""Evaluates every ranker on every data set of the report half and writes
bench/accuracy/results.md (and prints it); with --words, the fields of several words
into results-words.md instead.

    python -m bench.accuracy.evaluate [--seed N] [--split report|tune|all] [--out FILE] [--words]
"""
import argparse
import datetime
import os
import platform
import sys
import time
from pathlib import Path

from ..reporting import revision, table, versions
from .metrics import measure
from .rankers import PEERS, index_ranker, peers
from .sets import (CACHE, DEFAULT_SEED, OCR, READINGS, RECOGNISERS, DataSet, description, folder, load_recogniser_sets,
                   load_sets, recogniser_description, tagged, take)
from .values import LOCALES

# Our rankers: (label, options for pyqorn_index.Index). Each is also evaluated with a
# transitions table fitted to the OCR readings of the tune half for its comparison.
OURS = [("text", {}), ("bytes", {"comparison": "bytes"})]
FITTED = "fitted table"
ACCENTS = "accents"
POOLED = "all sets"


def fitted_table(tune_sets, path, comparison="text"):
    """Fits a transitions table for `comparison` to the (reading, value) pairs of the
    tune half's OCR readings with pyqorn_fit and writes it to `path`; returns the Fit."""
    from pyqorn_fit import fit_transitions, write_transitions

    pairs = [(query, dataset.candidates[truth]) for dataset in tune_sets if dataset.kind == OCR
             for query, truth in zip(dataset.queries, dataset.truths) if query]
    fit = fit_transitions(pairs, comparison=comparison)
    write_transitions(fit.table, path, fit.label)
    return fit


def comparison_of(options):
    """The comparison an entry of OURS ranks with."""
    return options.get("comparison", "text")


def our_rankers(table_paths=None):
    """Index with each entry of OURS, and with the table fitted for its comparison when
    `table_paths` ({comparison: path}) holds one."""
    rankers = [index_ranker(label, **options) for label, options in OURS]
    for label, options in OURS:
        if table_paths and comparison_of(options) in table_paths:
            path = str(table_paths[comparison_of(options)])
            rankers.append(index_ranker(f"{label}, {FITTED}", **{"transitionsFilepath": path, **options}))
    return rankers


def rows_of(dataset):
    """(row label, positions of queries) of what a table shows for a data set: the
    whole of it, and for OCR readings the values with accents alone as well."""
    rows = [(dataset.kind, range(len(dataset.queries)))]
    accented = tagged(dataset, ACCENTS)
    if dataset.kind in (OCR, *RECOGNISERS.values()) and accented:
        rows.append((f"{dataset.kind}, values with accents", accented))
    return rows


def evaluate(rankers, sets):
    """{(set name or "all sets", row label): {ranker name: Metrics}}, and {ranker name:
    seconds}. The "all sets" rows pool the queries of one kind over the sets."""
    results, seconds = {}, {}
    for ranker in rankers:
        started = time.perf_counter()
        pooled = {}
        for dataset in sets:
            rankings = ranker(dataset.queries, dataset.candidates)
            for label, positions in rows_of(dataset):
                part = take(dataset, positions)
                picked = [rankings[i] for i in positions]
                results.setdefault((dataset.name, label), {})[ranker.name] = measure(
                    picked, part, ranker.higher_is_better)
                queries, truths, all_picked = pooled.setdefault(label, ([], [], []))
                queries += part.queries
                truths += part.truths
                all_picked += picked
        for label, (queries, truths, picked) in pooled.items():
            together = DataSet(POOLED, label, [], queries, truths, [])
            results.setdefault((POOLED, label), {})[ranker.name] = measure(picked, together, ranker.higher_is_better)
        seconds[ranker.name] = time.perf_counter() - started
        print(f"accuracy: ranked with {ranker.name} in {seconds[ranker.name]:.1f} s", file=sys.stderr)
    pooled_first = sorted(results, key=lambda key: key[0] != POOLED)
    return {key: results[key] for key in pooled_first}, seconds


def _n(by_ranker):
    return next(iter(by_ranker.values())).n


def _cell(metrics):
    if metrics.n == 0:
        return "—"
    return f"{metrics.top1:.1f} / {metrics.top3:.1f} / {metrics.accept99:.1f}"



def result_tables(results, names):
    """One table per list of values (the pooled one first): a row per kind, a column
    per ranker."""
    tables = []
    for group in dict.fromkeys(name for name, _ in results):
        rows = [[label, f"{_n(by_ranker):,}"] + [_cell(by_ranker[ranker]) for ranker in names]
                for (name, label), by_ranker in results.items() if name == group]
        tables.append(f"### {group}\n\n" + table(["kind", "queries"] + names, rows))
    return "\n\n".join(tables)


def comparison(results, ours, peer_names):
    """Our rankers against the best peer of each row: a table of the differences, and
    in words, for each of ours, the kinds (over all sets) where it is worse and where
    it is ahead."""
    rows, gaps = [], {}
    for (name, label), by_ranker in results.items():
        row = [name, label]
        for metric in ("top1", "accept99"):
            best = max(peer_names, key=lambda peer: getattr(by_ranker[peer], metric))
            best_value = getattr(by_ranker[best], metric)
            row.append(f"{best_value:.1f} ({best})")
            for mine in ours:
                gap = getattr(by_ranker[mine], metric) - best_value
                gaps[mine, name, label, metric] = gap
                row.append(f"**{gap:+.1f}**" if gap < 0 else f"{gap:+.1f}")
        rows.append(row)
    header = (["set", "kind", "best peer, top-1"] + [f"{mine} Δ" for mine in ours]
              + ["best peer, accept@99"] + [f"{mine} Δ" for mine in ours])
    text = []
    for mine in ours:
        pooled = [label for name, label in results if name == POOLED]
        shown = {label: f"{label} ({gaps[mine, POOLED, label, 'top1']:+.1f} top-1, "
                        f"{gaps[mine, POOLED, label, 'accept99']:+.1f} accept@99)" for label in pooled}
        behind = [shown[label] for label in pooled
                  if min(gaps[mine, POOLED, label, "top1"], gaps[mine, POOLED, label, "accept99"]) < 0]
        ahead = [shown[label] for label in pooled if shown[label] not in behind]
        per_set = [key for key, gap in gaps.items() if key[0] == mine and key[1] != POOLED]
        worse = sum(gaps[key] < 0 for key in per_set)
        text.append(f"**{mine}**, over all sets, is worse than the best peer on "
                    + ("; ".join(behind) if behind else "no kind") + ". It is not worse on "
                    + ("; ".join(ahead) if ahead else "any kind") + ". Set by set, it is worse in "
                    f"{worse} of the {len(per_set)} figures (in bold above).")
    return table(header, rows), "\n\n".join(text)


def ocr_quality(sets):
    """How often tesseract read a value exactly, and how often it read nothing, by font
    and by level of noise, over the OCR data sets."""
    groups = {}
    for dataset in sets:
        if dataset.kind != OCR:
            continue
        for query, truth, tags in zip(dataset.queries, dataset.truths, dataset.flags):
            for tag in tags:
                if tag.startswith(("font:", "noise:")):
                    exact, empty, total = groups.get(tag, (0, 0, 0))
                    groups[tag] = (exact + (query == dataset.candidates[truth]), empty + (not query), total + 1)
    rows = [[tag.split(":", 1)[0], tag.split(":", 1)[1], f"{total:,}", f"{100 * exact / total:.1f}",
             f"{100 * empty / total:.1f}"] for tag, (exact, empty, total) in sorted(groups.items())]
    return table(["by", "", "readings", "read exactly, %", "read as nothing, %"], rows)



def fit_description(fits):
    """How the fitted tables were made, in a sentence."""
    if not fits:
        return ""
    made = "; ".join(f"for {comparison}, {fit.substitutions:,} substitutions counted"
                     + (f", rules {fit.label.partition(' ')[2]}" if fit.rules else "")
                     for comparison, fit in fits.items())
    pairs = next(iter(fits.values())).pairs
    return (f"The fitted tables: `pyqorn_fit.fit_transitions` with its defaults and the ranker's comparison on the "
            f"{pairs:,} (reading, value) pairs of the tune half's OCR readings that are not empty ({made}), then "
            "`write_transitions` with the fit's label.")


def recogniser_paragraphs(sets):
    """How the TrOCR readings among `sets` were made, as paragraphs (none without them)."""
    kinds = set(RECOGNISERS.values())
    mine = [d for d in sets if d.kind in kinds]
    if not mine:
        return []
    made = recogniser_description()
    models = "; ".join(f"`{model}` (revision `{revision_[:12]}`) on values drawn in {len(made['fonts'][model])} fonts "
                       f"({', '.join(made['fonts'][model])})" for model, revision_ in made["models"].items())
    lists = ", ".join(f"{d.name} {len(d.candidates):,}" for d in mine if d.kind == mine[0].kind)
    return [f"TrOCR readings (kinds {', '.join(sorted(kinds))}): stored in bench/accuracy/data/trocr.json by "
            f"bench/accuracy/trocr.py, {models}, each at one of the three levels of damage above, greedy decoding. "
            f"They are ranked against crowded lists (crowded.py): each field's values and tens of thousands of "
            f"others from Faker in the same locales ({lists} candidates). bench/accuracy/results-recognisers.md "
            "has more peers, the rules across recognisers and adapted tables."]


def report(results, seconds, sets, made, split, fits, peer_names, ours):
    """results.md."""
    names = peer_names + ours
    sizes = {}
    for dataset in sets:
        if dataset.kind not in RECOGNISERS.values():
            sizes.setdefault(dataset.name, len(dataset.candidates))
    by_kind = table(["set", "kind", "queries"], [[d.name, d.kind, f"{len(d.queries):,}"] for d in sets])
    noise = table(["level", "turned up to", "height, px", "blur radius", "speckle", "JPEG quality", "shading"],
                   [[str(level), f"{n['rotation']}°", str(n["height"]), str(n["blur"]), str(n["speckle"]),
                     str(n["jpeg"]), str(n["shading"])] for level, n in enumerate(made["noise"])])
    differences, worse = comparison(results, ours, peer_names)
    fonts = ", ".join(f"{name} ({package})" for name, package in made["fonts"].items())
    languages = ", ".join(f"{locale}: {languages}" for locale, languages in made["languages"].items())
    legend = "; ".join(f"**{name}**: {what}" for name, what in PEERS.items())
    return "\n\n".join([
        "# Accuracy on recognised text",
        f"Measured {datetime.datetime.now().strftime('%Y-%m-%d %H:%M')}, commit {revision()}, seed {made['seed']} "
        f"(data version {made['data version']}), the **{split}** half of the queries. Made by "
        "`bench/accuracy/run`; Python " + platform.python_version() + "; "
        + versions(["pyqorn", "rapidfuzz"]) + f"; data made with {made['packages']}.",
        "Each cell: **top-1 % / top-3 % / accept@99 %**. accept@99 orders the queries by the ranker's "
        "confidence, most confident first (the margin d2 - d1 between the runner-up and the pick for a "
        "distance, s1 - s2 for a similarity; queries of equal confidence taken together), and is the largest "
        "share of all queries that can be accepted from the front of that order with at least 99 % of the "
        "accepted picks right. An empty reading is a miss for everyone.",
        "## How the data was made",
        "Reference values: Faker in " + ", ".join(LOCALES) + " (first names, surnames, cities, streets, "
        "companies), words from /usr/share/dict/american-english (wamerican), and codes of our own: form "
        "codes, amounts and the locales' postcodes. Every list of candidates is distinct: "
        + ", ".join(f"{name} {count:,}" for name, count in sizes.items()) + " candidates.",
        f"OCR readings: values drawn in {len(made['fonts'])} fonts ({fonts}), each value in every font that "
        "has all its glyphs, at one of three levels of scan damage picked at random per image: turned, "
        "shrunk to a scanned field's size, blurred, shaded unevenly from one side to the other (paper darker, "
        "ink lighter), speckled, and saved as a JPEG. Read by " + made["tesseract"]
        + f" from Debian, one process per list of images, `{made['tesseract options']}`, with the language "
        f"data of the value's locale: {languages}. Readings are kept as read, empty ones included.",
        noise,
        ocr_quality(sets),
        *recogniser_paragraphs(sets),
        "Garbled values: each kind of error alone on values it changes (look-alike substitutions, one or "
        "two, from a confusion list of our own; one letter dropped; one letter doubled; accents dropped, "
        "ł/ø/đ/ß... included; case changed to upper, lower or title; blanks around the value or a blank "
        "doubled inside; two neighbouring letters swapped), and mixed form errors: one to three errors of "
        "those kinds and keyboard-neighbour typos, one after another.",
        "Split: each candidate falls in the tune or the report half by a hash of its text; a query falls in "
        "its value's half. Constants are chosen on the tune half; every figure here is from the "
        f"**{split}** half. The candidates are always the whole list.",
        "Queries per set and kind:",
        by_kind,
        "## Results",
        f"Peers, each `rapidfuzz.process.cdist` on every core with the top three taken per query, ties in "
        f"candidate order: {legend}. Ours: `pyqorn_index.Index(candidates, **options)` with "
        "`match_many(queries, N=3, workers=0)`: " + ", ".join(f"**{name}**" for name in ours) + ". "
        + fit_description(fits),
        "The first table pools each kind over all the sets.",
        result_tables(results, names),
        "## Ours against the best peer",
        worse,
        "For each row the best peer's figure, and each of ours less it (in bold where ours is worse).",
        differences,
        "Seconds each ranker took over all the sets: "
        + ", ".join(f"{name} {s:.1f}" for name, s in seconds.items()) + ".",
    ]) + "\n"


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seed", type=int, default=DEFAULT_SEED, help="makes (or reuses) the data sets of this seed")
    parser.add_argument("--split", default="report", choices=["report", "tune", "all"])
    parser.add_argument("--out", help="the report (default bench/accuracy/results.md, or results-words.md)")
    parser.add_argument("--cache", default=str(CACHE), help="where the data sets are kept")
    parser.add_argument("--workers", type=int, default=len(os.sched_getaffinity(0)))
    parser.add_argument("--words", action="store_true",
                        help="the fields of several words instead, both halves (words.py, words_report.py)")
    args = parser.parse_args(argv)
    if args.words:
        from .words_report import main as words_main

        return words_main(args.seed, args.cache, args.workers, args.out)
    args.out = args.out or str(Path(__file__).parent / "results.md")
    started = time.perf_counter()
    sets = load_sets(args.seed, args.split, args.cache, args.workers)
    if READINGS.exists():
        sets += load_recogniser_sets(args.split, cache=args.cache)
    tune = sets if args.split == "tune" else load_sets(args.seed, "tune", args.cache)
    comparisons = dict.fromkeys(comparison_of(options) for _, options in OURS)
    table_paths = {comparison: folder(args.seed, args.cache) / f"fitted-{comparison}.csv" for comparison in comparisons}
    fits = {comparison: fitted_table(tune, path, comparison) for comparison, path in table_paths.items()}
    theirs, ours = peers(), our_rankers(table_paths)
    results, seconds = evaluate(theirs + ours, sets)
    text = report(results, seconds, sets, description(args.seed, args.cache), args.split, fits,
                  [r.name for r in theirs], [r.name for r in ours])
    Path(args.out).write_text(text, encoding="utf-8")
    print(text)
    print(f"accuracy: took {time.perf_counter() - started:.0f} s; wrote {args.out}", file=sys.stderr)


if __name__ == "__main__":
    main()
