"""Measures pyqorn against general-purpose matchers on the same inputs, in one run.

Run by bench/run, which installs the peers and builds the C++ kernel timer and the
do-nothing binding. Only ratios taken in the same run mean much on a shared machine;
every figure is the best of several repeats, and the contestants take turns.

    python bench/bench.py --build build/bench/bench --words /usr/share/dict/american-english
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
from pyqorn_index import Index
from rapidfuzz import process
from rapidfuzz.distance import Levenshtein as RapidLevenshtein

import fields
from reporting import revision, table, versions

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests"))
import reference  # noqa: E402  (the plain Python form of the rules, shared with the tests)

N_FEW, N_MANY = 1, 10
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


def cdist_best(queries, options):
    """rapidfuzz's many-to-many form on every core: the distance matrix, then the
    smallest of each row."""
    matrix = process.cdist(queries, options, scorer=RapidLevenshtein.distance, workers=-1)
    return numpy.argmin(matrix, axis=1)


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


def agrees(index, options, queries, n):
    """The index must rank exactly as match does: a benchmark of a wrong answer means
    nothing."""
    return all(ranked(index.match(q, n)) == [(m.value, m.distance) for m in pyqorn.match(q, options, n)]
               for q in queries)


def fitted_table(options, folder, rng):
    """A transitions file fitted by pyqorn-fit to recognised readings of some options."""
    from pyqorn_fit import fit_transitions, write_transitions

    texts = rng.sample(options, min(2_000, len(options)))
    pairs = [(fields.garbled(text, rng, 0.12), text) for text in texts]
    path = str(Path(folder) / "fitted.csv")
    write_transitions(fit_transitions(pairs).table, path)
    return path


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
    """The field classes: match, the index on one core and on all, and the peers."""
    m["classes"] = {}
    data = fields.field_classes(scale=args.scale)
    for name, (options, queries) in data.items():
        all_cores()
        start = time.perf_counter()
        index = Index(options)
        build = time.perf_counter() - start
        one_core()
        single = timed({
            "match": over(queries, lambda q: pyqorn.match(q, options, N_FEW)),
            "index": over(queries, lambda q: index.match(q, N_FEW)),
            "index N=10": over(queries, lambda q: index.match(q, N_MANY)),
            "extractOne": over(queries, lambda q: process.extractOne(q, options, scorer=RapidLevenshtein.distance)),
        }, runs)
        all_cores()
        multi = timed({
            "match_many": whole(lambda: index.match_many(queries, N_FEW, workers=0), len(queries)),
            "cdist": whole(lambda: cdist_best(queries, options), len(queries)),
        }, runs)
        seconds = {**single, **multi}
        m["classes"][name] = {
            "options": len(options),
            "mean bytes": sum(len(o.encode()) for o in options) / len(options),
            "ns": {contestant: s / len(options) * 1e9 for contestant, s in seconds.items()},
            "build ms": build * 1e3,
            "own bytes": (index.nbytes - sum(len(o.encode()) for o in options)) / len(options),
            "agrees": agrees(index, options, queries[:10], N_FEW) and agrees(index, options, queries[:5], N_MANY),
            "data": (options, queries, index),
        }
        print(f"  ranked {name}", file=sys.stderr)

    # A fitted table instead of the built-in one, on two classes.
    rng = random.Random(fields.SEED)
    with tempfile.TemporaryDirectory() as folder:
        for name in ("person names", "street address + city"):
            options, queries, index = m["classes"][name]["data"]
            path = fitted_table(options, folder, rng)
            fitted = Index(options, path)
            one_core()
            m["classes"][name]["fitted"] = timed({
                "built-in": over(queries, lambda q: index.match(q, N_FEW)),
                "fitted": over(queries, lambda q: fitted.match(q, N_FEW)),
            }, runs)
            m["classes"][name]["fitted agrees"] = all(
                ranked(fitted.match(q, 3)) == [(x.value, x.distance) for x in pyqorn.match(q, options, 3, path)]
                for q in queries[:10])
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
        seconds = timed({"all": whole(lambda: index.match_many(queries, N_FEW, workers=0), len(queries))},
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


def cpu():
    """The processor's name and whether it has AVX2, from /proc/cpuinfo."""
    model, flags = platform.processor() or "an unknown processor", []
    for line in Path("/proc/cpuinfo").read_text().splitlines():
        if line.startswith("model name"):
            model = line.split(":", 1)[1].strip()
        elif line.startswith("flags"):
            flags = line.split(":", 1)[1].split()
            break
    return f"{model} ({'with' if 'avx2' in flags else 'without'} AVX2), {len(CORES)} cores"


def number(value):
    return f"{value:,.0f}" if value >= 100 else f"{value:.1f}" if value >= 10 else f"{value:.2f}"


# The speed targets: (contestant, peer, {class: least ratio}).
TARGETS = [
    ("index", "extractOne", {"dictionary words": 30, "person names": 30, "company names": 10,
                             "street address + city": 10, "lines of text": 5}),
    ("match_many", "cdist", {"dictionary words": 10, "person names": 10, "company names": 4,
                             "street address + city": 4, "lines of text": 10}),
    ("match", "extractOne", {"dictionary words": 2, "person names": 2, "company names": 2,
                             "street address + city": 2, "lines of text": 1}),
]
LABELS = {"match": "pyqorn.match", "index": "Index.match", "index N=10": "Index.match N=10",
          "match_many": "Index.match_many", "extractOne": "rapidfuzz extractOne", "cdist": "rapidfuzz cdist"}


def report(m):
    classes = m["classes"]
    rows = []
    for name, entry in classes.items():
        ns = entry["ns"]
        rows.append([name, f"{entry['options']:,}", f"{entry['mean bytes']:.0f}"]
                    + [number(ns[c]) for c in ("match", "index", "match_many", "extractOne", "cdist")]
                    + [f"{ns['extractOne'] / ns['match']:.2f}", f"{ns['extractOne'] / ns['index']:.1f}",
                       f"{ns['cdist'] / ns['match_many']:.1f}"])
    main = table(["class", "options", "mean bytes", "pyqorn.match", "Index.match (1 core)",
                  f"Index.match_many ({len(CORES)} cores)", "rapidfuzz extractOne", f"rapidfuzz cdist ({len(CORES)} cores)",
                  "match vs extractOne", "Index.match vs extractOne", "match_many vs cdist"], rows)

    goals, slower = [], []
    for contestant, peer, least in TARGETS:
        for name, floor in least.items():
            ratio = classes[name]["ns"][peer] / classes[name]["ns"][contestant]
            goals.append([f"{LABELS[contestant]} vs {LABELS[peer]}, {name}", f"{ratio:.2f}×", f"≥ {floor}×",
                          "met" if ratio >= floor else "**not met**"])
    for name, entry in classes.items():
        for contestant, peer in (("match", "extractOne"), ("index", "extractOne"), ("match_many", "cdist"),
                                 ("match", "cdist"), ("index", "cdist")):
            if entry["ns"][contestant] > entry["ns"][peer]:
                slower.append(f"{LABELS[contestant]} on {name} ({entry['ns'][contestant] / entry['ns'][peer]:.1f}× "
                              f"the time of {LABELS[peer]}"
                              + (" on every core)" if peer == "cdist" else ")"))
    for name in ("person names", "street address + city"):
        fitted = classes[name]["fitted"]
        ratio = fitted["fitted"] / fitted["built-in"]
        goals.append([f"Index.match with a fitted table vs the built-in one, {name}", f"{ratio:.2f}×", "≤ 1.10×",
                      "met" if ratio <= 1.10 else "**not met**"])
    for name, entry in classes.items():
        ratio = entry["ns"]["index N=10"] / entry["ns"]["index"]
        goals.append([f"Index.match N=10 vs N=1, {name}", f"{ratio:.2f}×", "≤ 3×", "met" if ratio <= 3 else "**not met**"])
    targets = table(["target", "measured", "goal", ""], goals)
    slower_text = ("Where pyqorn is slower than a peer (one core against every core counts too): "
                   + "; ".join(slower) + ".") if slower else \
        "pyqorn is faster than both peers on every class, on one core and on all."

    index_rows = [[name, f"{entry['build ms']:.0f}", f"{entry['own bytes']:.1f}",
                   number(entry["ns"]["index N=10"]),
                   "yes" if entry["agrees"] and entry.get("fitted agrees", True) else "**NO**"]
                  for name, entry in classes.items()]
    index_table = table(["class", "build, ms", "own bytes per option", "Index.match N=10, ns per option",
                         "same results as pyqorn.match"], index_rows)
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
        f"{m['load']:.1f} at the start; commit {revision()}.",
        f"Python {platform.python_version()}; {versions(VERSIONED)}.",
        f"Inputs (bench/fields.py, seed {fields.SEED}): for each class, its candidates and "
        f"{fields.QUERIES_PER_CLASS} of them as a recogniser might read them (each character confused "
        "with probability 0.12: 1/l/I, 0/O/o, rn/m, c/e, case slips and the like). Every figure is the "
        "fastest of several runs, in nanoseconds per candidate scored for one query, N=1 unless said. "
        "Single-core contestants run pinned to one core; `match_many` and `cdist` use every core. Ratios "
        "are a peer's time over ours: above 1 means pyqorn is faster.",
        "Peers: rapidfuzz `process.extractOne` and `process.cdist` (then `argmin` per query) with the "
        "unweighted Levenshtein distance, which ranks recognised text less well (see the fitting "
        "evaluation in the README) but is the fastest general-purpose matcher.",
    ])
    return "\n\n".join([
        "# Benchmark results", header,
        "## Field classes", main, slower_text,
        "## Targets", targets,
        "## The index", index_table,
        "Own bytes: what an index holds besides the options' own bytes (the Python values it keeps "
        "are the caller's objects).",
        "## Scaling", scaling,
        "## Single calls", calls_table,
        "Short pairs (recognised words and their words), called through map.",
        "## The distance alone", kernels,
        "Random printable bytes under the built-in table; alignmentDistance sets up per call, "
        "Aligner::distance reuses one extracted string's buffers as match does.",
        "## Options from a file", files,
        "## Reading the options", reading,
        "A list is copied into a tuple of references before its strings are read, so that Python code "
        "running later in the call cannot free them; a tuple is read as it is.",
        "## Plot", "![ns per candidate by class](throughput.png)",
    ]) + "\n"


def plot(m, path):
    import matplotlib

    matplotlib.use("Agg")
    from matplotlib import pyplot

    classes = list(m["classes"])
    contestants = ["match", "index", "match_many", "extractOne", "cdist"]
    figure, axes = pyplot.subplots(figsize=(11, 5))
    width = 0.8 / len(contestants)
    for offset, contestant in enumerate(contestants):
        values = [m["classes"][name]["ns"][contestant] for name in classes]
        label = LABELS[contestant] + (f" ({len(CORES)} cores)" if contestant in ("match_many", "cdist") else "")
        axes.bar([i + (offset - (len(contestants) - 1) / 2) * width for i in range(len(classes))], values, width,
                 label=label, hatch="//" if contestant in ("extractOne", "cdist") else None)
    axes.set_yscale("log")
    ticks = [t for t in (1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000)
             if t <= 2 * max(max(e["ns"].values()) for e in m["classes"].values())]
    axes.set_yticks(ticks)
    axes.set_yticklabels([f"{t:,}" for t in ticks])
    axes.minorticks_off()
    axes.set_xticks(range(len(classes)))
    axes.set_xticklabels([f"{name}\n{m['classes'][name]['options']:,} × {m['classes'][name]['mean bytes']:.0f} B"
                          for name in classes])
    axes.set_ylabel("nanoseconds per candidate, per query (log scale; lower is faster)")
    axes.set_xlabel("field class: candidates × mean length")
    axes.set_title(f"Best match (N=1) of {fields.QUERIES_PER_CLASS} recognised fields per class against its candidates")
    axes.grid(True, axis="y", which="both", alpha=0.3)
    axes.legend(fontsize=9)
    figure.tight_layout()
    figure.savefig(path, dpi=100)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="folder holding qorn_kernel_bench and the qorn_floor module")
    parser.add_argument("--out", default=str(Path(__file__).parent), help="where results.md and throughput.png go")
    parser.add_argument("--quick", action="store_true", help="fewer repeats and candidates, for a trial run")
    args = parser.parse_args()
    args.scale = 0.2 if args.quick else 1.0
    sys.path.insert(0, str(Path(args.build).resolve()))
    runs = 2 if args.quick else 5

    start = time.perf_counter()
    m = {"load": os.getloadavg()[0]}
    measure_classes(m, args, runs)
    measure_scaling(m, runs)
    measure_calls(m, args, runs)
    all_cores()
    text = report(m)
    out = Path(args.out)
    (out / "results.md").write_text(text)
    plot(m, out / "throughput.png")
    print(text)
    print(f"benchmark took {time.perf_counter() - start:.0f} s; wrote {out / 'results.md'} and {out / 'throughput.png'}")


if __name__ == "__main__":
    main()
