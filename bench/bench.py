"""Measures pyqorn against general-purpose matchers on the same inputs, in one run.

Run by bench/run, which installs the peers and builds the C++ kernel timer and the
do-nothing binding. Only ratios taken in the same run mean much on a shared machine;
every figure is the best of several repeats, and the contestants take turns.

    python bench/bench.py --build build/bench/bench [--quick]
"""
import argparse
import collections
import datetime
import functools
import gc
import os
import platform
import random
import re
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy
import pyqorn
import Levenshtein
from pyqorn_fit import builtin_table, fit_transitions, write_transitions
from pyqorn_fit import text as plain
from pyqorn_index import Index
from pyqorn_index._margins import margin_reach
from pyqorn_index.cli import DEFAULT_MARGIN_CAP
from rapidfuzz import process
from rapidfuzz.distance import Levenshtein as RapidLevenshtein

import fields
from reporting import revision, table, versions

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests"))
import reference  # noqa: E402  (the plain Python form of the rules, shared with the tests)

COMPARISONS = ("text", "bytes")
# How many candidates a query asks for: the best, a review screen's few, a long list.
RANKS = (1, 3, 10)
# pyqorn.match and the many-query forms are timed at the ends only.
ENDS = (1, 10)
# The text comparison's plain rules are slow in Python: a few queries against a small
# sample of each class prove that the index ranks right.
PLAIN_OPTIONS, PLAIN_QUERIES = 200, 2
# Pairs a table is fitted to; a quick run fits fewer, since fitting the text comparison
# takes long.
FIT_PAIRS, FIT_PAIRS_QUICK = 2_000, 300
ALLOWED = "abcdefghijklmnopqrstuvwxyz0123456789"
# A small transitions file: a few confusions among 0/o/O and 1/l/I.
TRANSITIONS = "x,0,o,1,l\nO,0.8,0.9,,\no,0.5,1,,\nI,,,0.8,0.8\nl,,,0.8,1\n"
SCALING_SIZES = (10_000, 100_000, 1_000_000)
SCALING_QUERIES = 1_000
CORES = sorted(os.sched_getaffinity(0))
# The packages whose versions the report gives.
VERSIONED = ["pyqorn", "rapidfuzz", "Levenshtein", "numpy", "faker", "matplotlib", "pybind11"]


def one_core():
    """Pins this process to one core: the single-threaded contestants and the peers
    then meet the same conditions, and a second core only adds noise."""
    os.sched_setaffinity(0, {CORES[-1]})


def all_cores():
    os.sched_setaffinity(0, set(CORES))


def timed(contestants, runs):
    """Seconds per unit of work of each contestant, {name: (pieces, units per piece)} or
    {name: (pieces, units per piece, runs of its own)}.

    Every piece is timed `runs` times and its fastest time kept: the least disturbed
    one. The contestants take turns, round after round, so a burst of load from
    elsewhere falls on all of them alike and their ratios stay fair."""
    rounds = {name: entry[2] if len(entry) > 2 else runs for name, entry in contestants.items()}
    fastest = {name: [float("inf")] * len(entry[0]) for name, entry in contestants.items()}
    enabled = gc.isenabled()
    gc.disable()
    try:
        for round_ in range(max(rounds.values())):
            for name, (pieces, *_) in contestants.items():
                if round_ >= rounds[name]:
                    continue
                for index, piece in enumerate(pieces):
                    start = time.perf_counter()
                    piece()
                    fastest[name][index] = min(time.perf_counter() - start, fastest[name][index])
    finally:
        if enabled:
            gc.enable()
    return {name: sum(fastest[name]) / (len(entry[0]) * entry[1]) for name, entry in contestants.items()}


def over(queries, fn):
    """fn on each recognised string, one piece each."""
    return [functools.partial(fn, q) for q in queries], 1


def whole(fn, units):
    """fn once as a single piece of `units` units."""
    return [fn], units


def calls(fn, pairs, *more, count=20_000, piece=1_000):
    """`count` calls of fn(extracted, desired, *more) over the pairs, in pieces, made by
    map: no Python loop or frame of ours around the call."""
    xs = [a for a, _ in pairs] * (piece // len(pairs))
    ys = [b for _, b in pairs] * (piece // len(pairs))
    args = [xs, ys] + [[value] * len(xs) for value in more]
    run = lambda: collections.deque(map(fn, *args), maxlen=0)  # noqa: E731
    return [run] * max(1, count // piece), len(xs)


# The contestants' names, and how the report calls them.
def index_key(comparison, n):
    return f"index {comparison} N={n}"


def many_key(comparison, n):
    return f"match_many {comparison} N={n}"


def match_key(n):
    return f"match N={n}"


def peer_key(n):
    return f"extract N={n}"


def cdist_key(n):
    return f"cdist N={n}"


def margin_key(comparison, exact):
    return f"margin {comparison} {'exact' if exact else 'capped'}"


LABELS = {
    **{index_key(c, n): f"Index.match N={n} ({c})" for c in COMPARISONS for n in RANKS},
    **{many_key(c, n): f"Index.match_many N={n} ({c})" for c in COMPARISONS for n in ENDS},
    **{match_key(n): f"pyqorn.match N={n}" for n in ENDS},
    peer_key(1): "rapidfuzz extractOne",
    **{peer_key(n): f"rapidfuzz extract(limit={n})" for n in RANKS if n > 1},
    cdist_key(1): "rapidfuzz cdist + argmin",
    **{cdist_key(n): f"rapidfuzz cdist + top-{n}" for n in ENDS if n > 1},
    **{margin_key(c, exact): f"the {'exact' if exact else 'capped'} margin ({c})"
       for c in COMPARISONS for exact in (False, True)},
}
# Contestants that run on every core; the rest run pinned to one.
EVERY_CORE = {many_key(c, n) for c in COMPARISONS for n in ENDS} | {cdist_key(n) for n in ENDS}


def peer_pairs():
    """(ours, the peer doing the same job): a ratio of their times is the comparison
    that counts."""
    pairs = [(index_key(c, n), peer_key(n)) for n in RANKS for c in COMPARISONS]
    pairs += [(match_key(n), peer_key(n)) for n in ENDS]
    pairs += [(many_key(c, n), cdist_key(n)) for n in ENDS for c in COMPARISONS]
    return pairs


def extract(query, options, n):
    """rapidfuzz's one-query form: extractOne for the best, extract for more."""
    if n == 1:
        return process.extractOne(query, options, scorer=RapidLevenshtein.distance)
    return process.extract(query, options, scorer=RapidLevenshtein.distance, limit=n)


def cdist_nearest(queries, options, n):
    """rapidfuzz's many-to-many form on every core: the distance matrix, then the
    nearest of each row (argmin), or its n nearest: a partition, then the n sorted by
    distance and, on ties, by position, as our rankings keep them."""
    matrix = process.cdist(queries, options, scorer=RapidLevenshtein.distance, workers=-1)
    if n == 1:
        return numpy.argmin(matrix, axis=1)
    nearest = numpy.argpartition(matrix, n - 1, axis=1)[:, :n]
    order = numpy.lexsort((nearest, numpy.take_along_axis(matrix, nearest, axis=1)), axis=-1)
    return numpy.take_along_axis(nearest, order, axis=1)


def run_kernel(build, quick):
    """ns per cell of the C++ kernel timer: {(function, size): ns}."""
    binary = Path(build) / "qorn_kernel_bench"
    output = subprocess.run([str(binary), "0.25" if quick else "1"], check=True,
                            capture_output=True, text=True).stdout
    result = {}
    for line in output.splitlines():
        if line.startswith("kernel "):
            found = dict(re.findall(r"(\w+)=(\S+)", line))
            result[found["function"], int(found["size"])] = float(found["ns_per_cell"])
    return result


def ranked(hits):
    return [(hit.value, hit.distance) for hit in hits]


def agrees(index, queries, nearest, within):
    """Whether the index ranks each query as `nearest(query)` (its ten nearest as
    (value, distance)) does, at every N timed and for the margin: a benchmark of a
    wrong answer means nothing."""
    for query in queries:
        expected = nearest(query)
        if any(ranked(index.match(query, n)) != expected[:n] for n in RANKS):
            return False
        near = [hit for hit in expected[:2] if within is None or hit[1] <= expected[0][1] + within]
        if ranked(index.match(query, 2, within)) != near:
            return False
    return True


def agrees_with_match(index, options, queries, within, transitions=""):
    """A byte-comparison index must rank exactly as pyqorn.match does."""
    return agrees(index, queries, lambda query: ranked(pyqorn.match(query, options, max(RANKS), transitions)),
                  within)


def agrees_with_plain_rules(options, within, table, rules=None, transitions=""):
    """A text-comparison index must rank exactly as the plain rules do under `table`
    and `rules`. Checked on a small sample of the class, with queries read from it,
    since the rules run in plain Python."""
    sample = random.Random(fields.SEED + 3).sample(options, min(PLAIN_OPTIONS, len(options)))
    costs = plain.Costs.of_table(table, rules)
    # A class has few characters, so their pairs repeat: each is worked out once.
    costs.pair = functools.lru_cache(maxsize=None)(costs.pair)

    def nearest(query):
        scored = sorted((plain.distance(query, option, costs), i) for i, option in enumerate(sample))
        return [(sample[i], cost / 100) for cost, i in scored[:max(RANKS)]]
    return agrees(Index(sample, transitions), fields.queries(sample, PLAIN_QUERIES), nearest, within)


def fitted_table(options, folder, rng, comparison, pairs_count):
    """A transitions file fitted by pyqorn-fit to recognised readings of some options,
    for one comparison, with the header label the text comparison reads its rules
    from; and the fit."""
    texts = rng.sample(options, min(pairs_count, len(options)))
    pairs = [(fields.garbled(text, rng, 0.12), text) for text in texts]
    fit = fit_transitions(pairs, comparison=comparison)
    path = str(Path(folder) / f"fitted-{comparison}.csv")
    write_transitions(fit.table, path, label=fit.label)
    return path, fit


def many_names(count, seed):
    """`count` distinct person names, quickly: Faker's name lists combined."""
    from faker.providers.person.en_US import Provider

    rng = random.Random(seed)
    firsts, lasts = list(Provider.first_names), list(Provider.last_names)
    seen = {}
    while len(seen) < count:
        middle = f" {chr(65 + rng.randrange(26))}." if rng.random() < 0.5 else ""
        seen.setdefault(f"{rng.choice(firsts)}{middle} {rng.choice(lasts)}", None)
    return list(seen)


def measure_classes(m, args, runs):
    """The field classes: each comparison of the index, match and the peers at every N,
    on one core and on all, and the margin as pyqorn-match computes it."""
    m["classes"] = {}
    builtin = builtin_table()
    data = fields.field_classes(scale=args.scale)
    for name, (options, queries) in data.items():
        all_cores()
        indexes, build = {}, {}
        for comparison in COMPARISONS:
            start = time.perf_counter()
            indexes[comparison] = Index(options, comparison=comparison)
            build[comparison] = time.perf_counter() - start
        # The runner-up looked for up to the command's default cap, as it does for -N 1.
        within = margin_reach(DEFAULT_MARGIN_CAP, len(options))
        one_core()
        single = timed({
            **{index_key(c, n): over(queries, lambda q, index=indexes[c], n=n: index.match(q, n))
               for c in COMPARISONS for n in RANKS},
            **{match_key(n): over(queries, lambda q, n=n: pyqorn.match(q, options, n)) for n in ENDS},
            **{peer_key(n): over(queries, lambda q, n=n: extract(q, options, n)) for n in RANKS},
            **{margin_key(c, exact): over(queries, lambda q, index=indexes[c], reach=None if exact else within:
                                          index.match(q, 2, reach))
               for c in COMPARISONS for exact in (False, True)},
        }, runs)
        all_cores()
        # Every core is also where the machine's other work lands: the same call on two
        # cores took anywhere from 1.0 to 1.6 times its fastest time from one round to
        # the next, against a few percent on one core, so these take three times the rounds.
        multi = timed({
            **{many_key(c, n): whole(lambda index=indexes[c], n=n: index.match_many(queries, n, workers=0),
                                     len(queries))
               for c in COMPARISONS for n in ENDS},
            **{cdist_key(n): whole(lambda n=n: cdist_nearest(queries, options, n), len(queries)) for n in ENDS},
        }, 3 * runs)
        seconds = {**single, **multi}
        m["classes"][name] = {
            "options": len(options),
            "mean bytes": sum(len(o.encode()) for o in options) / len(options),
            "ns": {contestant: s / len(options) * 1e9 for contestant, s in seconds.items()},
            "build ms": {c: build[c] * 1e3 for c in COMPARISONS},
            "own bytes": {c: (indexes[c].nbytes - sum(len(o.encode()) for o in options)) / len(options)
                          for c in COMPARISONS},
            "agrees": {"bytes": agrees_with_match(indexes["bytes"], options, queries[:5], within),
                       "text": agrees_with_plain_rules(options, within, builtin)},
            "data": (options, queries, indexes, within),
        }
        print(f"  ranked {name}", file=sys.stderr)

    # A fitted table instead of the built-in one, on two classes, for each comparison.
    rng = random.Random(fields.SEED)
    with tempfile.TemporaryDirectory() as folder:
        for name in ("person names", "street address + city"):
            options, queries, indexes, within = m["classes"][name]["data"]
            all_cores()
            fitted, agreement = {}, {}
            for comparison in COMPARISONS:
                path, fit = fitted_table(options, folder, rng, comparison, args.fit_pairs)
                fitted[comparison] = Index(options, path, comparison=comparison)
                if comparison == "bytes":
                    agreement[comparison] = agrees_with_match(fitted[comparison], options, queries[:5], within, path)
                else:
                    table = reference.read_transitions(Path(path).read_bytes())
                    agreement[comparison] = agrees_with_plain_rules(options, within, table, fit.rules, path)
            one_core()
            seconds = timed({
                **{f"built-in {c}": over(queries, lambda q, index=indexes[c]: index.match(q, 1)) for c in COMPARISONS},
                **{f"fitted {c}": over(queries, lambda q, index=fitted[c]: index.match(q, 1)) for c in COMPARISONS},
            }, runs)
            m["classes"][name]["fitted"] = {c: seconds[f"fitted {c}"] / seconds[f"built-in {c}"] for c in COMPARISONS}
            m["classes"][name]["fitted agrees"] = agreement
        print("  ranked with fitted tables", file=sys.stderr)
    for entry in m["classes"].values():
        del entry["data"]


def measure_scaling(m, runs):
    """1,000 queries against 10k, 100k and 1M options, on every core."""
    all_cores()
    names = many_names(SCALING_SIZES[-1], fields.SEED)
    rng = random.Random(fields.SEED + 2)
    m["scaling"] = {}
    for size in SCALING_SIZES:
        options = names[:size]
        start = time.perf_counter()
        index = Index(options)
        build = time.perf_counter() - start
        queries = [fields.garbled(text, rng, 0.12) for text in rng.sample(options, SCALING_QUERIES)]
        seconds = timed({"all": whole(lambda: index.match_many(queries, 1, workers=0), len(queries))},
                        max(1, runs // 3))["all"]
        megabytes = sum(len(o.encode()) for o in options) / 1e6
        m["scaling"][size] = {"ms per query": seconds * 1e3, "build s": build,
                              "build s per 100 MB": build / megabytes * 100,
                              "own bytes": (index.nbytes - megabytes * 1e6) / size}
        print(f"  scaled to {size:,} options", file=sys.stderr)


def measure_calls(m, args, runs):
    """Single calls, matchf against match, and reading the options."""
    import qorn_floor

    one_core()
    words = fields.candidates("dictionary words", 100_000)
    rng = random.Random(fields.SEED)
    pairs = [(fields.garbled(w, rng, 0.2), w) for w in rng.sample(words, 7)]
    queries = [extracted for extracted, _ in pairs]
    with tempfile.TemporaryDirectory() as folder:
        transitions = str(Path(folder) / "transitions.csv")
        Path(transitions).write_text(TRANSITIONS)
        m["call"] = {name: seconds * 1e9 for name, seconds in timed({
            "ours": calls(pyqorn.distance, pairs),
            "Levenshtein": calls(Levenshtein.distance, pairs),
            "floor": calls(qorn_floor.distance, pairs),
            "allowed": calls(pyqorn.distance, pairs, "", ALLOWED),
            "allowed floor": calls(qorn_floor.distance, pairs, "", ALLOWED),
            "transitions": calls(pyqorn.distance, pairs, transitions, count=2_000, piece=100),
            "transitions floor": calls(qorn_floor.distance, pairs, transitions),
        }, runs).items()}

        options_file = str(Path(folder) / "options.csv")
        Path(options_file).write_text("length,word\n" + "".join(f"{len(w)},{w}\n" for w in words))
        m.update(timed({
            "matchf": over(queries, lambda q: pyqorn.matchf(q, options_file, "word", 1)),
            "match": over(queries, lambda q: pyqorn.match(q, words, 1)),
        }, runs))

    # With N=0 nothing is scored, so this is the argument's conversion, the snapshot
    # that keeps the strings alive included.
    as_tuple, as_bytes = tuple(words), [w.encode() for w in words]
    m["reading"] = {name: seconds * 1e9 for name, seconds in timed({
        "list of str": ([lambda: pyqorn.match("word", words, 0)], len(words)),
        "tuple of str": ([lambda: pyqorn.match("word", as_tuple, 0)], len(words)),
        "list of bytes": ([lambda: pyqorn.match("word", as_bytes, 0)], len(words)),
    }, runs * 5).items()}
    m["kernel"] = run_kernel(args.build, args.quick)
    print("  timed single calls, files and the kernel", file=sys.stderr)


# What the AVX-512 forms need of the processor: the lanes' fills, and the text
# comparison's floors on top of them.
AVX512_LANES = {"avx512f", "avx512bw", "avx512vl", "avx512vbmi"}
AVX512_FLOORS = AVX512_LANES | {"avx512dq", "avx512_vbmi2", "avx512_vpopcntdq"}


def vector_forms(flags):
    """The widest vector forms the engine takes on a processor with these flags."""
    flags = set(flags)
    if AVX512_FLOORS <= flags:
        return "with AVX-512"
    if AVX512_LANES <= flags:
        return "with AVX-512 for the lanes, AVX2 for the floors"
    return "with AVX2" if "avx2" in flags else "without AVX2"


def cpu():
    """The processor's name and the vector forms it gives the engine, from /proc/cpuinfo."""
    model, flags = platform.processor() or "an unknown processor", []
    for line in Path("/proc/cpuinfo").read_text().splitlines():
        if line.startswith("model name"):
            model = line.split(":", 1)[1].strip()
        elif line.startswith("flags"):
            flags = line.split(":", 1)[1].split()
            break
    return f"{model} ({vector_forms(flags)}), {len(CORES)} cores"


def number(value):
    return f"{value:,.0f}" if value >= 100 else f"{value:.1f}" if value >= 10 else f"{value:.2f}"


def every_class(least):
    return {name: least for name, _ in fields.CLASSES}


# The speed targets: (ours, the peer, {class: least ratio of the peer's time to ours}).
SPEED_TARGETS = [
    *[(index_key(c, n), peer_key(n), every_class(3)) for n in RANKS if n > 1 for c in COMPARISONS],
    (match_key(10), peer_key(10), every_class(1)),
    *[(many_key(c, 10), cdist_key(10), every_class(2)) for c in COMPARISONS],
    (index_key("text", 1), peer_key(1), {"dictionary words": 20, "street address + city": 10}),
    (many_key("text", 1), cdist_key(1), every_class(5)),
    # The byte comparison's own, from before the text comparison existed.
    (index_key("bytes", 1), peer_key(1), {"dictionary words": 30, "person names": 30, "company names": 10,
                                          "street address + city": 10, "lines of text": 5}),
    (many_key("bytes", 1), cdist_key(1), {"dictionary words": 10, "person names": 10, "company names": 4,
                                          "street address + city": 4, "lines of text": 10}),
    (match_key(1), peer_key(1), {"dictionary words": 2, "person names": 2, "company names": 2,
                                 "street address + city": 2, "lines of text": 1}),
]
# The exact margin's cost over the capped one's, at most.
MARGIN_MOST = 2
# A fitted table's time over the built-in one's, at most.
FITTED_MOST = 1.10


def times(ratio):
    return f"{ratio:.2f}×"


def goal_rows(classes):
    """The targets table's rows: what, measured, goal, met or not."""
    rows = []

    def row(what, ratio, goal, met):
        rows.append([what, times(ratio), goal, "met" if met else "**not met**"])

    for ours, peer, least in SPEED_TARGETS:
        for name, floor in least.items():
            ns = classes[name]["ns"]
            ratio = ns[peer] / ns[ours]
            row(f"{LABELS[ours]} vs {LABELS[peer]}, {name}", ratio, f"≥ {floor}×", ratio >= floor)
    for comparison in COMPARISONS:
        for name, entry in classes.items():
            ratio = entry["ns"][margin_key(comparison, True)] / entry["ns"][margin_key(comparison, False)]
            row(f"the exact margin vs the capped one ({comparison}), {name}", ratio, f"≤ {MARGIN_MOST}×",
                ratio <= MARGIN_MOST)
    for comparison in COMPARISONS:
        for name, entry in classes.items():
            if "fitted" in entry:
                ratio = entry["fitted"][comparison]
                row(f"Index.match N=1 ({comparison}) with a fitted table vs the built-in one, {name}", ratio,
                    f"≤ {FITTED_MOST:.2f}×", ratio <= FITTED_MOST)
    return rows


def slower_places(classes):
    """Where one of ours takes longer than a peer: against the peer doing the same job,
    and a single-core form against the every-core peer."""
    pairs = peer_pairs() + [(ours, cdist_key(n)) for n in ENDS
                            for ours in [match_key(n)] + [index_key(c, n) for c in COMPARISONS]]
    places = []
    for name, entry in classes.items():
        ns = entry["ns"]
        for ours, peer in pairs:
            if ns[ours] > ns[peer]:
                where = " on every core" if peer in EVERY_CORE and ours not in EVERY_CORE else ""
                places.append(f"{LABELS[ours]} on {name} ({ns[ours] / ns[peer]:.1f}× the time of "
                              f"{LABELS[peer]}{where})")
    return places


def class_tables(classes):
    """The field classes: one query at a time on one core, many on every core, what
    more candidates cost, and the margin."""
    one = []
    for name, entry in classes.items():
        ns = entry["ns"]
        for n in RANKS:
            ours = [index_key(c, n) for c in COMPARISONS] + [match_key(n)]
            one.append([name, n] + [number(ns[k]) if k in ns else "—" for k in ours + [peer_key(n)]]
                       + [f"{ns[peer_key(n)] / ns[k]:.1f}" if k in ns else "—" for k in ours])
    single = table(["class", "N", "Index.match (text)", "Index.match (bytes)", "pyqorn.match",
                    "rapidfuzz extractOne / extract(limit=N)", "text vs peer", "bytes vs peer",
                    "pyqorn.match vs peer"], one)

    many = []
    for name, entry in classes.items():
        ns = entry["ns"]
        for n in ENDS:
            ours = [many_key(c, n) for c in COMPARISONS]
            many.append([name, n] + [number(ns[k]) for k in ours + [cdist_key(n)]]
                        + [f"{ns[cdist_key(n)] / ns[k]:.1f}" for k in ours])
    cores = len(CORES)
    every = table(["class", "N", f"Index.match_many (text, {cores} cores)", f"Index.match_many (bytes, {cores} cores)",
                   f"rapidfuzz cdist + argmin / top-N ({cores} cores)", "text vs peer", "bytes vs peer"], many)

    growth = []
    for name, entry in classes.items():
        ns = entry["ns"]
        cells = [ns[index_key(c, n)] / ns[index_key(c, 1)] for c in COMPARISONS for n in RANKS if n > 1]
        cells += [ns[match_key(10)] / ns[match_key(1)]]
        cells += [ns[many_key(c, 10)] / ns[many_key(c, 1)] for c in COMPARISONS]
        growth.append([name] + [times(cell) for cell in cells])
    more = table(["class"] + [f"Index.match ({c}) N={n} / N=1" for c in COMPARISONS for n in RANKS if n > 1]
                 + ["pyqorn.match N=10 / N=1"] + [f"Index.match_many ({c}) N=10 / N=1" for c in COMPARISONS],
                 growth)

    margins = []
    for name, entry in classes.items():
        ns = entry["ns"]
        cells = []
        for c in COMPARISONS:
            capped, exact = ns[margin_key(c, False)], ns[margin_key(c, True)]
            cells += [number(capped), number(exact), times(exact / capped)]
        margins.append([name] + cells)
    margin = table(["class"] + [f"{what} ({c})" for c in COMPARISONS
                                for what in ("capped margin", "exact margin", "exact / capped")], margins)
    return single, every, more, margin


def report(m):
    classes = m["classes"]
    single, every, more, margin = class_tables(classes)
    targets = table(["target", "measured", "goal", ""], goal_rows(classes))
    slower = slower_places(classes)
    slower_text = ("Where pyqorn is slower than a peer (one core against every core counts too):\n\n"
                   + "\n".join(f"- {place}" for place in slower)) if slower else \
        "pyqorn is faster than the peers on every class and at every N, on one core and on all."

    def checked(entry, comparison):
        fitted = entry.get("fitted agrees", {}).get(comparison, True)
        return "yes" if entry["agrees"][comparison] and fitted else "**NO**"

    index_table = table(["class", "options", "mean bytes"]
                        + [f"{what} ({c})" for c in COMPARISONS for what in ("build, ms", "own bytes per option")]
                        + ["text: same results as the plain rules", "bytes: same results as pyqorn.match"],
                        [[name, f"{entry['options']:,}", f"{entry['mean bytes']:.0f}"]
                         + [cell for c in COMPARISONS
                            for cell in (f"{entry['build ms'][c]:.0f}", f"{entry['own bytes'][c]:.1f}")]
                         + [checked(entry, "text"), checked(entry, "bytes")]
                         for name, entry in classes.items()])
    scaling = table(["options (person names)", "ms per query, 1,000 queries on every core", "build, s",
                     "build, s per 100 MB of options", "own bytes per option"],
                    [[f"{size:,}", f"{e['ms per query']:.3f}", f"{e['build s']:.2f}", f"{e['build s per 100 MB']:.2f}",
                      f"{e['own bytes']:.1f}"] for size, e in m["scaling"].items()])

    call = m["call"]
    calls_table = table(["one call, ns", "pyqorn", "Levenshtein.distance", "do-nothing binding"],
                        [["distance(extracted, desired)", f"{call['ours']:.0f}", f"{call['Levenshtein']:.0f}",
                          f"{call['floor']:.0f}"],
                         [f"… with allowedChars ({len(ALLOWED)} characters)", f"{call['allowed']:.0f}", "—",
                          f"{call['allowed floor']:.0f}"],
                         ["… with a 5-line transitions file", f"{call['transitions']:.0f}", "—",
                          f"{call['transitions floor']:.0f}"]])
    kernel = m["kernel"]
    sizes = sorted({size for _, size in kernel})
    functions = sorted({function for function, _ in kernel})
    kernels = table(["C++ kernel, ns per cell"] + [f"{s}×{s}" for s in sizes],
                    [[f] + [f"{kernel[f, s]:.2f}" for s in sizes] for f in functions])
    files = table(["100,000 words, ms per recognised string", "time"],
                  [["matchf over a 100,000-row file, N=1", f"{m['matchf'] * 1e3:.3f}"],
                   ["match over the same list in memory, N=1", f"{m['match'] * 1e3:.3f}"]])
    reading = table(["reading the options (match with N=0), ns per option"] + list(m["reading"]),
                    [["100,000 words"] + [f"{ns:.1f}" for ns in m["reading"].values()]])

    header = "\n\n".join([
        f"Measured {datetime.datetime.now().strftime('%Y-%m-%d %H:%M')} on {cpu()}, load average "
        f"{m['load']:.1f} at the start; commit {revision()}" + (", a quick run (fewer candidates and "
        "repeats): not results" if m["quick"] else "") + ".",
        f"Python {platform.python_version()}; {versions(VERSIONED)}.",
        f"Inputs (bench/fields.py, seed {fields.SEED}): for each class, its candidates and "
        f"{fields.QUERIES_PER_CLASS} of them as a recogniser might read them (each character confused "
        "with probability 0.12: 1/l/I, 0/O/o, rn/m, c/e, case slips and the like). Every figure is the "
        "fastest of several runs, in nanoseconds per candidate scored for one query. The contestants of "
        "a class take turns, all in one run. Single-core contestants run pinned to one core; "
        "`match_many` and `cdist` use every core, where the machine's other work lands too, and take "
        "three times the runs. Ratios against a peer are the peer's time over ours: "
        "above 1 means pyqorn is faster.",
        "Ours: `Index` under each comparison, `text` (the default, made for recognised text) and `bytes` "
        "(exactly `pyqorn.match`'s results), and `pyqorn.match`. Peers: rapidfuzz `process.extractOne` "
        "(N=1) and `process.extract(limit=N)`, and `process.cdist` on every core followed by `argmin` "
        "(N=1) or a top-N selection (`numpy.argpartition`, then the N sorted by distance and position), "
        "with the unweighted Levenshtein distance, which ranks recognised text less well (see the "
        "accuracy benchmark in the README) but is the fastest general-purpose matcher.",
    ])
    return "\n\n".join([
        "# Benchmark results", header,
        "## Field classes",
        "### One query at a time, one core", single,
        f"### Many queries at once, every core ({len(CORES)})", every,
        "### What more candidates cost", more,
        "Each N's time over N=1's, per comparison.",
        "### The margin", margin,
        "The margin as `pyqorn-match` computes it: the two nearest on one core, the runner-up looked for "
        f"up to the default cap ({DEFAULT_MARGIN_CAP:g}) behind the best, or at any distance for the exact "
        "margin (`--margin-cap inf`).",
        slower_text,
        "## Targets", targets,
        "## The index", index_table,
        "Own bytes: what an index holds besides the options' own bytes (the Python values it keeps "
        "are the caller's objects). Checked at every N timed and for the margin: the byte comparison "
        "on five queries of the class against `pyqorn.match`, the text comparison on "
        f"{PLAIN_QUERIES} queries against {PLAIN_OPTIONS} candidates of the class by the plain rules "
        "(`pyqorn_fit.text`); both also under the tables fitted by `pyqorn-fit` where the targets time "
        "them.",
        "## Scaling", scaling,
        "`Index` under its default comparison (text), N=1.",
        "## Single calls", calls_table,
        "Short pairs (recognised words and their words), called through map.",
        "## The distance alone", kernels,
        "Random printable bytes under the built-in table; alignmentDistance sets up per call, "
        "Aligner::distance reuses one extracted string's buffers as match does.",
        "## Options from a file", files,
        "## Reading the options", reading,
        "A list is copied into a tuple of references before its strings are read, so that Python code "
        "running later in the call cannot free them; a tuple is read as it is.",
        "## Plot", "![ns per candidate by class, N=1 and N=10](throughput.png)",
    ]) + "\n"


def plot(m, path):
    """Four panels: N=1 and N=10, one query at a time on one core and many at once on
    every core; ours and the peer doing the same job side by side per class."""
    import matplotlib

    matplotlib.use("Agg")
    from matplotlib import pyplot

    classes = list(m["classes"])
    style = {"text": dict(color="tab:blue"), "bytes": dict(color="tab:orange"),
             "match": dict(color="tab:green"), "peer": dict(color="0.6", hatch="//")}
    panels = [
        (n, "one query at a time, one core",
         [(index_key("text", n), "text"), (index_key("bytes", n), "bytes"), (match_key(n), "match"),
          (peer_key(n), "peer")])
        for n in ENDS
    ] + [
        (n, f"many queries at once, {len(CORES)} cores",
         [(many_key("text", n), "text"), (many_key("bytes", n), "bytes"), (cdist_key(n), "peer")])
        for n in ENDS
    ]
    figure, axes = pyplot.subplots(len(ENDS), 2, figsize=(15, 10), sharey=True)
    highest = max(max(e["ns"].values()) for e in m["classes"].values())
    ticks = [t for t in (1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10_000, 20_000, 50_000, 100_000)
             if t <= 2 * highest]
    for panel, (n, how, contestants) in enumerate(panels):
        ax = axes[ENDS.index(n)][panel // len(ENDS)]
        width = 0.8 / len(contestants)
        for offset, (key, kind) in enumerate(contestants):
            ax.bar([i + (offset - (len(contestants) - 1) / 2) * width for i in range(len(classes))],
                   [m["classes"][name]["ns"][key] for name in classes], width, label=LABELS[key], **style[kind])
        ax.set_yscale("log")
        ax.set_yticks(ticks)
        ax.set_yticklabels([f"{t:,}" for t in ticks])
        ax.minorticks_off()
        ax.set_xticks(range(len(classes)))
        ax.set_xticklabels([f"{name}\n{m['classes'][name]['options']:,} × {m['classes'][name]['mean bytes']:.0f} B"
                            for name in classes], fontsize=8)
        ax.set_title(f"N={n}, {how}")
        ax.grid(True, axis="y", which="both", alpha=0.3)
        ax.legend(fontsize=8, loc="upper left")
    for row in axes:
        row[0].set_ylabel("ns per candidate, per query\n(log scale; lower is faster)")
    figure.suptitle(f"The N nearest of {fields.QUERIES_PER_CLASS} recognised fields per class among its candidates "
                    "(field class: candidates × mean length)")
    figure.tight_layout()
    figure.savefig(path, dpi=100)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="folder holding qorn_kernel_bench and the qorn_floor module")
    parser.add_argument("--out", default=str(Path(__file__).parent), help="where results.md and throughput.png go")
    parser.add_argument("--quick", action="store_true", help="fewer repeats and candidates, for a trial run")
    args = parser.parse_args()
    args.scale = 0.2 if args.quick else 1.0
    args.fit_pairs = FIT_PAIRS_QUICK if args.quick else FIT_PAIRS
    sys.path.insert(0, str(Path(args.build).resolve()))
    runs = 2 if args.quick else 5

    start = time.perf_counter()
    m = {"load": os.getloadavg()[0], "quick": args.quick}
    measure_classes(m, args, runs)
    measure_scaling(m, runs)
    measure_calls(m, args, runs)
    all_cores()
    content = report(m)
    out = Path(args.out)
    (out / "results.md").write_text(content)
    plot(m, out / "throughput.png")
    print(content)
    print(f"benchmark took {time.perf_counter() - start:.0f} s; wrote {out / 'results.md'} and {out / 'throughput.png'}")


if __name__ == "__main__":
    main()
