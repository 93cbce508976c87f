"""Evaluates Index and the peers on the fields of several words (words.py) and writes
bench/accuracy/results-words.md: for each list a table with a row per kind of reading,
on both halves of the queries, the best peer named; then every ranker's figures.

    python -m bench.accuracy.evaluate --words [--seed N] [--out FILE]

Each ranker ranks every query once; the halves are measured from the same rankings.
"""
import datetime
import platform
import sys
import time
from pathlib import Path

from ..reporting import revision, table, versions
from . import words
from .evaluate import OURS, ocr_quality
from .metrics import measure
from .rankers import WORD_PEERS, index_ranker, word_peers
from .sets import OCR, DataSet, take
from .values import half

OUT = Path(__file__).parent / "results-words.md"
HALVES = ("report", "tune")
POOLED = "the three fields"  # the plain lists pooled, kind by kind
PLAIN = (words.COMPANY, words.ADDRESS, words.PERSON)


def rank_all(rankers, sets):
    """{ranker name: [rankings of each set]}, and {ranker name: seconds}."""
    rankings, seconds = {}, {}
    for ranker in rankers:
        started = time.perf_counter()
        rankings[ranker.name] = [ranker(dataset.queries, dataset.candidates) for dataset in sets]
        seconds[ranker.name] = time.perf_counter() - started
        print(f"accuracy: ranked the fields of several words with {ranker.name} in {seconds[ranker.name]:.1f} s",
              file=sys.stderr)
    return rankings, seconds


def halves_of(dataset):
    """{half: positions of its queries}, by the half of each query's value."""
    found = {name: [] for name in HALVES}
    for i, truth in enumerate(dataset.truths):
        found[half(dataset.candidates[truth])].append(i)
    return found


def measure_halves(rankers, rankings, sets):
    """{half: {(list or POOLED, kind): {ranker name: Metrics}}}, the pooled rows first."""
    results = {name: {} for name in HALVES}
    for ranker in rankers:
        pooled = {}
        for dataset, ranked in zip(sets, rankings[ranker.name]):
            for name, positions in halves_of(dataset).items():
                part = take(dataset, positions)
                picked = [ranked[i] for i in positions]
                results[name].setdefault((dataset.name, dataset.kind), {})[ranker.name] = measure(
                    picked, part, ranker.higher_is_better)
                if dataset.name in PLAIN:
                    queries, truths, together = pooled.setdefault((name, dataset.kind), ([], [], []))
                    queries += part.queries
                    truths += part.truths
                    together += picked
        for (name, kind), (queries, truths, picked) in pooled.items():
            results[name].setdefault((POOLED, kind), {})[ranker.name] = measure(
                picked, DataSet(POOLED, kind, [], queries, truths, []), ranker.higher_is_better)
    return {name: dict(sorted(by_row.items(), key=lambda item: item[0][0] != POOLED))
            for name, by_row in results.items()}


def _pair(metrics):
    return "—" if metrics.n == 0 else f"{metrics.top1:.1f} / {metrics.accept99:.1f}"


def _best(by_ranker, peer_names, metric):
    best = max(peer_names, key=lambda peer: getattr(by_ranker[peer], metric))
    return best, getattr(by_ranker[best], metric)


def summary_tables(results, ours, peer_names):
    """For each list, a row per kind: the queries of each half, ours and the best peer
    (by top-1 and by accept@99, named), the report half beside the tune half."""
    tables = []
    lists = dict.fromkeys(name for name, _ in results["report"])
    for group in lists:
        rows = []
        for (name, kind), by_ranker in results["report"].items():
            if name != group:
                continue
            row = [kind]
            for which in HALVES:
                row.append(f"{next(iter(results[which][name, kind].values())).n:,}")
            for which in HALVES:
                scored = results[which][name, kind]
                row += [_pair(scored[mine]) for mine in ours]
                (top_peer, top), (accept_peer, accept) = (_best(scored, peer_names, "top1"),
                                                           _best(scored, peer_names, "accept99"))
                row.append(f"{top:.1f} ({top_peer}) / {accept:.1f} ({accept_peer})")
            rows.append(row)
        header = (["kind", "queries, report", "queries, tune"]
                  + [f"{label}, {which}" for which in HALVES for label in ours + ["best peer"]])
        tables.append(f"### {group}\n\n" + table(header, rows))
    return "\n\n".join(tables)


def full_tables(results, names, which):
    """Every ranker's top-1 / accept@99 on one half, a table per list."""
    tables = []
    for group in dict.fromkeys(name for name, _ in results[which]):
        rows = [[kind, f"{next(iter(by_ranker.values())).n:,}"] + [_pair(by_ranker[r]) for r in names]
                for (name, kind), by_ranker in results[which].items() if name == group]
        tables.append(f"#### {group}, {which} half\n\n" + table(["kind", "queries"] + names, rows))
    return "\n\n".join(tables)


def standing(results, ours, peer_names):
    """In words, for each of ours, the kinds (the three fields pooled, report half)
    where it is behind the best peer, and by how much."""
    text = []
    pooled = {kind: by_ranker for (name, kind), by_ranker in results["report"].items() if name == POOLED}
    for mine in ours:
        behind, ahead = [], []
        for kind, by_ranker in pooled.items():
            gaps = []
            for metric, label in (("top1", "top-1"), ("accept99", "accept@99")):
                peer, best = _best(by_ranker, peer_names, metric)
                gaps.append((getattr(by_ranker[mine], metric) - best, label, peer))
            shown = f"{kind} (" + ", ".join(f"{gap:+.1f} {label} against {peer}" for gap, label, peer in gaps) + ")"
            (behind if min(gap for gap, _, _ in gaps) < 0 else ahead).append(shown)
        text.append(f"**{mine}**, the three fields pooled, is behind the best peer on "
                    + ("; ".join(behind) if behind else "no kind") + ". It is not behind on "
                    + ("; ".join(ahead) if ahead else "any kind") + ".")
    return "\n\n".join(text)


def examples(sets):
    """A query of each kind for each plain list, with the value it came from."""
    found = {}
    for dataset in sets:
        if dataset.name in PLAIN and dataset.queries:
            # A reading that differs from its value, where tesseract made one.
            i = next((i for i, (q, t) in enumerate(zip(dataset.queries, dataset.truths))
                      if q and q != dataset.candidates[t]), 0)
            found[dataset.kind, dataset.name] = f"{dataset.candidates[dataset.truths[i]]} → {dataset.queries[i]}"
    kinds = dict.fromkeys(kind for kind, _ in found)
    rows = [[kind] + [found.get((kind, name), "—").replace("|", "\\|") for name in PLAIN] for kind in kinds]
    return table(["kind"] + list(PLAIN), rows)


def report(results, seconds, sets, made, ours, peer_names):
    sizes = {}
    for dataset in sets:
        sizes.setdefault(dataset.name, len(dataset.candidates))
    counts = table(["list", "candidates", "locales"],
                   [[name, f"{count:,}", ", ".join(made["locales"][name])] for name, count in sizes.items()])
    legend = "; ".join(f"**{name}**: {what}" for name, what in WORD_PEERS.items())
    return "\n\n".join([
        "# Accuracy on fields of several words",
        f"Measured {datetime.datetime.now().strftime('%Y-%m-%d %H:%M')}, commit {revision()}, seed {made['seed']} "
        f"(data version {made['data version']} of these sets), both halves of the queries. Made by "
        "`bench/accuracy/run PYTHON --words`; Python " + platform.python_version() + "; "
        + versions(["pyqorn", "rapidfuzz"]) + f"; data made with {made['packages']}.",
        "Each cell: **top-1 % / accept@99 %** (accept@99: the largest share of the queries that can be "
        "accepted, most confident first, with at least 99 % of the accepted picks right; a peer's confidence "
        "is the gap between its best two scores, ours the gap between its best two distances). "
        "An empty reading is a miss for everyone.",
        "## How the data was made",
        "Company names, street addresses and person names from Faker, each list distinct. Company names are "
        "Faker's, ending in the legal forms of the locale (GmbH, S.A.R.L., Inc., S.p.A., Sp. z o.o., AB, HB, "
        "B.V., s.r.o., A.Ş., Lda., ...); half of those Faker gives without one get a usual one. Addresses are "
        "Faker's street and house number as the locale writes them (number before or after the street, with "
        "or without a comma, flat or floor after), half of them followed by postcode and city as the locale "
        "writes them (\"10115 Berlin\", \"Springfield, IL 62704\"); the Turkish provider writes American "
        "addresses, so addresses leave tr_TR out. Person names are \"First Last\". A crowded list takes its "
        "values from few words per locale: 30 surnames in the usual legal forms, alone or two by two; 20 "
        "streets with house numbers 1 to 40, half of them in one of 5 places; 18 first names with 18 surnames.",
        counts,
        f"OCR: {words.OCR_VALUES} values of each plain list drawn in every font of the other sets that has "
        "all their glyphs, at a random level of scan damage, and read by " + made["tesseract"]
        + f" (`{made['tesseract options']}`) with the language data of the value's locale, as the other sets are.",
        ocr_quality(sets),
        "Variants, each on values it changes, and each again with one or two OCR-like errors on top "
        "(look-alikes mostly, a letter lost or doubled, the accents lost): **word order** (a person as "
        "\"Smith, John\", \"SMITH John\", \"SMITH, John\" or \"Smith John\"; the names of a firm around its "
        "\"&\" swapped, a word of its name moved, or its legal form put first; the house number to the other "
        "side of the street, the postcode to the other side of the city, or the place before the street); "
        "**word dropped** (any word, never the last with letters); **extra word or label** (a form's label "
        "in the locale's language, \"Kund:\", \"Rechnung\", \"Firma\", \"Herr\", \"Sig.ra\", \"T.a.v.\", or in "
        "English, \"Attn:\", \"Re:\", \"c/o\"; or the country after an address); **written otherwise** (a "
        "legal form, \"&\" or a word of an address in another usual spelling: Inc./Incorporated, "
        "GmbH/Gesellschaft mbH, &/und, Hauptstr./Hauptstraße, St/Street, Ave/Avenue, S.A.R.L./SARL, ul./ulica; "
        "a first name as its initial, \"J. Smith\"); **punctuation** (the dots dropped, the commas dropped, a "
        "comma written as a slash, a hyphen for a blank or a blank for a hyphen, a comma added before a legal "
        "form or a house number); **run together or split** (two words written as one, \"MainStreet\", or a "
        "word as two: a compound street name at its ending, \"Haupt straße\", or a long word anywhere).",
        "One query of each kind:",
        examples(sets),
        "Split: a query falls in the tune or the report half by a hash of its value's text (values.half), "
        "as in the other sets; the candidates are always the whole list. Both halves are shown.",
        "## Results",
        f"Peers, each `rapidfuzz.process.cdist` on every core with `utils.default_process` on both sides, the "
        f"top three taken per query, ties in candidate order: {legend}; each also with accents folded on "
        "both sides first (\"folded\"). Ours: `pyqorn_index.Index(candidates, **options)` with "
        "`match_many(queries, N=3, workers=0)`: " + ", ".join(f"**{name}**" for name in ours) + ".",
        standing(results, ours, peer_names),
        "### Ours and the best peer",
        "For each kind, ours on each half, and the best peer's figure with its name (the best by top-1 and "
        "the best by accept@99 may differ). The first table pools the three plain lists.",
        summary_tables(results, ours, peer_names),
        "### Every ranker",
        full_tables(results, ours + peer_names, "report"),
        full_tables(results, ours + peer_names, "tune"),
        "Seconds each ranker took over all the sets: "
        + ", ".join(f"{name} {s:.1f}" for name, s in seconds.items()) + ".",
    ]) + "\n"


def main(seed, cache, workers, out=None):
    """Builds (or reads) the sets of `seed`, ranks them, and writes the report to `out`."""
    started = time.perf_counter()
    sets = words.load_sets(seed, "all", cache, workers)
    ours = [index_ranker(label, **options) for label, options in OURS]
    theirs = word_peers()
    rankers = ours + theirs
    rankings, seconds = rank_all(rankers, sets)
    results = measure_halves(rankers, rankings, sets)
    text = report(results, seconds, sets, words.description(seed, cache), [r.name for r in ours],
                  [r.name for r in theirs])
    out = Path(out or OUT)
    out.write_text(text, encoding="utf-8")
    print(text)
    print(f"accuracy: took {time.perf_counter() - started:.0f} s; wrote {out}", file=sys.stderr)
