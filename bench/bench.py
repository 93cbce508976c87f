"""Measures pyqorn against general-purpose matchers on the same inputs, in one run.

Run by bench/run, which installs the peers, builds the C++ kernel timer and the
do-nothing binding, and pins this process to one core. Only ratios taken in the same
run mean much on a shared machine; every figure is the best of several repeats.

    python bench/bench.py --build build/bench/bench --words /usr/share/dict/american-english
"""
import argparse
import collections
import datetime
import gc
import heapq
import functools
import importlib.metadata
import os
import platform
import random
import re
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import pyqorn
import Levenshtein
from rapidfuzz import process
from rapidfuzz.distance import Levenshtein as RapidLevenshtein

try:
    from weighted_levenshtein import levenshtein as weighted_levenshtein
except ImportError:
    weighted_levenshtein = None

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests"))
import reference  # noqa: E402  (the plain Python form of the rules, shared with the tests)

# Recognised strings with typical confusions (1/l, 0/O, rn/m, c/e), and the words meant.
RECOGNISED = [
    ("fi1e", "file"),
    ("rnoment", "moment"),
    ("0ctober", "October"),
    ("cvening", "evening"),
    ("Ca1ifornia", "California"),
    ("Decernber", "December"),
    ("intcrnationa1", "international"),
]
QUERIES = [extracted for extracted, _ in RECOGNISED]
SIZES = (10_000, 100_000)
RESULT_COUNTS = (1, 10)
REFERENCE_SAMPLE = 300
ALLOWED = "abcdefghijklmnopqrstuvwxyz0123456789"
# A small transitions file: a few confusions among 0/o/O and 1/l/I.
TRANSITIONS = "x,0,o,1,l\nO,0.8,0.9,,\no,0.5,1,,\nI,,,0.8,0.8\nl,,,0.8,1\n"
SEED = 20240611


def timed(contestants, runs):
    """Seconds per unit of work of each contestant, {name: (pieces, units per piece)} or
    {name: (pieces, units per piece, runs of its own)}.

    Every piece is timed `runs` times and its fastest time kept: the least disturbed
    one, and short pieces are likelier to run undisturbed on a busy machine. The
    contestants take turns, round after round, so a burst of load from elsewhere falls
    on all of them alike and their ratios stay fair."""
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
                    elapsed = time.perf_counter() - start
                    fastest[name][index] = min(elapsed, fastest[name][index])
    finally:
        if enabled:
            gc.enable()
    return {name: sum(fastest[name]) / (len(entry[0]) * entry[1])
            for name, entry in contestants.items()}


def over(queries, fn):
    """fn on each recognised string, one piece each."""
    return [functools.partial(fn, q) for q in queries], 1


def calls(fn, *more, count=20_000, piece=1_000):
    """`count` calls of fn(extracted, desired, *more) over the recognised strings and their
    words, in pieces, made by map: no Python loop or frame of ours around the call."""
    xs = [a for a, _ in RECOGNISED] * (piece // len(RECOGNISED))
    ys = [b for _, b in RECOGNISED] * (piece // len(RECOGNISED))
    args = [xs, ys] + [[value] * len(xs) for value in more]
    run = lambda: collections.deque(map(fn, *args), maxlen=0)  # noqa: E731
    return [run] * max(1, count // piece), len(xs)


def load_words(path):
    """The ASCII words of the list (the weighted peer takes ASCII only), in file order."""
    words = Path(path).read_text(encoding="utf-8").split("\n")
    return list(dict.fromkeys(w for w in words if w and w.isascii()))


def sample(words, size, seed):
    """`size` words drawn reproducibly, the words the queries stand for among them."""
    targets = [desired for _, desired in RECOGNISED]
    rng = random.Random(seed)
    chosen = rng.sample([w for w in words if w not in targets], size - len(targets))
    for target in targets:
        chosen.insert(rng.randrange(len(chosen) + 1), target)
    return chosen


def weighted_costs():
    """The built-in table as the weighted peer's 128 x 128 substitution costs:
    [extracted, desired] = 1 - weight for one-byte keys, the desired side lowered."""
    import numpy

    table = reference.builtin_table()
    costs = numpy.ones((128, 128), dtype=numpy.float64)
    for desired in range(128):
        inner = table.get(reference.lower(bytes([desired])), {})
        for extracted, weight in inner.items():
            if len(extracted) == 1 and extracted[0] < 128:
                costs[extracted[0], desired] = 1.0 - weight
    return costs


def run_kernel(build, quick):
    """ns per cell of the C++ kernel timer: {(function, size): ns}."""
    binary = Path(build) / "qorn_kernel_bench"
    output = subprocess.run([str(binary), "0.25" if quick else "1"], check=True,
                            capture_output=True, text=True).stdout
    result = {}
    for line in output.splitlines():
        if line.startswith("kernel "):
            fields = dict(re.findall(r"(\w+)=(\S+)", line))
            result[fields["function"], int(fields["size"])] = float(fields["ns_per_cell"])
    return result


def throughput(queries, options, runs):
    """Options scored per second by match(N=1) and by rapidfuzz's extractOne."""
    seconds = timed({
        "ours": over(queries, lambda q: pyqorn.match(q, options, 1)),
        "peer": over(queries, lambda q: process.extractOne(
            q, options, scorer=RapidLevenshtein.distance)),
    }, runs)
    return len(options) / seconds["ours"], len(options) / seconds["peer"]


def confused(text, rng):
    """`text` as a recogniser might read it: a few l/o/m/e turned into 1/0/rn/c."""
    swaps = {"l": "1", "o": "0", "m": "rn", "e": "c"}
    return "".join(swaps[c] if c in swaps and rng.random() < 0.3 else c for c in text)


def measure(args):
    runs = 2 if args.quick else 7
    slow_runs = 1 if args.quick else 3
    words = load_words(args.words)
    m = {"weighted_missing": weighted_levenshtein is None, "load": os.getloadavg()[0],
         "words": len(words), "source": args.words}
    lists = {size: sample(words, size, SEED + size) for size in SIZES}

    # Ranking over a word list: seconds per recognised string.
    costs = weighted_costs() if weighted_levenshtein else None
    table = reference.builtin_table()
    for size, options in lists.items():
        options_bytes = [o.encode() for o in options[:REFERENCE_SAMPLE]]
        for n in RESULT_COUNTS:
            contestants = {
                "ours": over(QUERIES, lambda q: pyqorn.match(q, options, n)),
                "extract": over(QUERIES, lambda q: process.extract(
                    q, options, scorer=Levenshtein.distance, limit=n)),
                "loop": over(QUERIES, lambda q: heapq.nsmallest(
                    n, options, key=lambda o: Levenshtein.distance(q, o))) + (slow_runs,),
                # On a sample, scaled below: the plain rules take about a millisecond each.
                "reference": over(QUERIES, lambda q: reference.rank(
                    q.encode(), options_bytes, n, table)) + (slow_runs,),
            }
            if n == 1:
                contestants["extractOne"] = over(QUERIES, lambda q: process.extractOne(
                    q, options, scorer=RapidLevenshtein.distance))
            if weighted_levenshtein:
                contestants["weighted"] = over(QUERIES, lambda q: heapq.nsmallest(
                    n, options, key=lambda o: weighted_levenshtein(
                        q, o, substitute_costs=costs))) + (slow_runs,)
            for name, seconds in timed(contestants, runs).items():
                m[name, (size, n)] = seconds
            m["reference", (size, n)] *= size / len(options_bytes)
            print(f"  ranked {size} options, N={n}", file=sys.stderr)
    # The fast path must rank exactly as the plain rules do; a benchmark of a wrong
    # answer means nothing.
    sample_options = lists[SIZES[0]][:REFERENCE_SAMPLE]
    m["agrees"] = all(
        [(r.value.encode(), r.distance) for r in pyqorn.match(q, sample_options, 10)]
        == reference.rank(q.encode(), [o.encode() for o in sample_options], 10, table)
        for q in QUERIES)

    import qorn_floor

    with tempfile.TemporaryDirectory() as folder:
        # One distance per call: nanoseconds.
        transitions = str(Path(folder) / "transitions.csv")
        Path(transitions).write_text(TRANSITIONS)
        m["call"] = {name: seconds * 1e9 for name, seconds in timed({
            "ours": calls(pyqorn.distance),
            "Levenshtein": calls(Levenshtein.distance),
            "floor": calls(qorn_floor.distance),
            "allowed": calls(pyqorn.distance, "", ALLOWED),
            "allowed floor": calls(qorn_floor.distance, "", ALLOWED),
            "transitions": calls(pyqorn.distance, transitions, count=2_000, piece=100),
            "transitions floor": calls(qorn_floor.distance, transitions),
        }, runs).items()}

        # matchf over a file against match over the same list in memory.
        options = lists[SIZES[-1]]
        options_file = str(Path(folder) / "options.csv")
        Path(options_file).write_text(
            "length,word\n" + "".join(f"{len(w)},{w}\n" for w in options))
        m.update(timed({
            "matchf": over(QUERIES, lambda q: pyqorn.matchf(q, options_file, "word", 1)),
            "match": over(QUERIES, lambda q: pyqorn.match(q, options, 1)),
        }, runs))
    print("  timed single calls and matchf", file=sys.stderr)

    # Reading the options alone: with N=0 nothing is scored, so this is the argument's
    # conversion, the snapshot that keeps the strings alive included.
    options = lists[SIZES[-1]]
    as_tuple, as_bytes = tuple(options), [o.encode() for o in options]
    m["reading"] = {name: seconds * 1e9 for name, seconds in timed({
        "list of str": ([lambda: pyqorn.match("word", options, 0)], len(options)),
        "tuple of str": ([lambda: pyqorn.match("word", as_tuple, 0)], len(options)),
        "list of bytes": ([lambda: pyqorn.match("word", as_bytes, 0)], len(options)),
    }, runs * 5).items()}

    m["kernel"] = run_kernel(args.build, args.quick)
    print("  timed the kernel", file=sys.stderr)

    # Throughput against the number of options ...
    m["by_count"] = [(count, *throughput(QUERIES, lists[SIZES[-1]][:count], runs))
                     for count in (1_000, 3_000, 10_000, 30_000, 100_000)]
    # ... and against string length: options of words run together and cut to a length,
    # recognised strings made from some of them; fewer options for longer strings.
    rng = random.Random(SEED)
    m["by_length"] = []
    for length in (4, 8, 16, 32, 64, 128):
        count = max(200, min(10_000, 4_000_000 // length ** 2))
        options = [" ".join(rng.sample(words, 12))[:length] for _ in range(count)]
        queries = [confused(rng.choice(options), rng) for _ in range(3)]
        m["by_length"].append((length, *throughput(queries, options, runs)))
    print("  swept counts and lengths", file=sys.stderr)
    return m


def versions():
    names = ["pyqorn", "rapidfuzz", "Levenshtein", "weighted-levenshtein", "numpy",
             "matplotlib", "pybind11"]
    found = []
    for name in names:
        try:
            found.append(f"{name} {importlib.metadata.version(name)}")
        except importlib.metadata.PackageNotFoundError:
            found.append(f"{name} (not installed)")
    return ", ".join(found)


def cpu():
    """The processor's name and whether it has AVX2, from /proc/cpuinfo."""
    model, flags = platform.processor() or "an unknown processor", []
    for line in Path("/proc/cpuinfo").read_text().splitlines():
        if line.startswith("model name"):
            model = line.split(":", 1)[1].strip()
        elif line.startswith("flags"):
            flags = line.split(":", 1)[1].split()
            break
    return f"{model} ({'with' if 'avx2' in flags else 'without'} AVX2)"


def revision():
    try:
        return subprocess.run(["git", "-C", str(ROOT), "describe", "--always", "--dirty"],
                              capture_output=True, text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return "unknown"


def table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    lines += ["| " + " | ".join(str(cell) for cell in row) + " |" for row in rows]
    return "\n".join(lines)


def ms(seconds):
    return f"{seconds * 1e3:.3f}"


def report(m):
    missing = m["weighted_missing"]
    weighted_note = ("weighted_levenshtein did not install or import on this Python; "
                     "its columns are empty.") if missing else ""
    rows = []
    for size in SIZES:
        for n in RESULT_COUNTS:
            key = (size, n)
            rows.append([
                f"{size:,} words, N={n}", ms(m["ours", key]),
                ms(m["extractOne", key]) if ("extractOne", key) in m else "—",
                ms(m["extract", key]), ms(m["loop", key]),
                "—" if missing else ms(m["weighted", key]), ms(m["reference", key])])
    ranking = table(["ranking, ms per recognised string", "pyqorn.match",
                     "rapidfuzz extractOne", "rapidfuzz extract(limit=N)",
                     "Levenshtein + nsmallest", "weighted_levenshtein + nsmallest",
                     f"Python reference (from {REFERENCE_SAMPLE} options)"], rows)

    ratio_rows = []
    for size in SIZES:
        for n in RESULT_COUNTS:
            key = (size, n)
            ours = m["ours", key]
            ratio_rows.append([
                f"{size:,} words, N={n}",
                f"{m['extractOne', key] / ours:.2f}" if ("extractOne", key) in m else "—",
                f"{m['extract', key] / ours:.2f}", f"{m['loop', key] / ours:.1f}",
                "—" if missing else f"{m['weighted', key] / ours:.0f}",
                f"{m['reference', key] / ours:.0f}"])
    ratios = table(["peer time / pyqorn.match time", "rapidfuzz extractOne",
                    "rapidfuzz extract(limit=N)", "Levenshtein + nsmallest",
                    "weighted_levenshtein + nsmallest", "Python reference"], ratio_rows)

    call = m["call"]
    kernel = m["kernel"]
    calls = table(["one call, ns", "pyqorn", "Levenshtein.distance", "do-nothing binding"],
                  [["distance(extracted, desired)", f"{call['ours']:.0f}",
                    f"{call['Levenshtein']:.0f}", f"{call['floor']:.0f}"],
                   [f"… with allowedChars ({len(ALLOWED)} characters)", f"{call['allowed']:.0f}",
                    "—", f"{call['allowed floor']:.0f}"],
                   ["… with a 5-line transitions file", f"{call['transitions']:.0f}", "—",
                    f"{call['transitions floor']:.0f}"]])
    sizes = sorted({size for _, size in kernel})
    functions = sorted({function for function, _ in kernel})
    kernels = table(["C++ kernel, ns per cell"] + [f"{s}×{s}" for s in sizes],
                    [[f] + [f"{kernel[f, s]:.2f}" for s in sizes] for f in functions])
    reading = table(["reading the options (match with N=0), ns per option"] + list(m["reading"]),
                    [["100,000 words"] + [f"{ns:.1f}" for ns in m["reading"].values()]])
    files = table(["options from a file, ms per recognised string", "time"],
                  [["matchf over a 100,000-row file, N=1", ms(m["matchf"])],
                   ["match over the same list in memory, N=1", ms(m["match"])]])

    big = SIZES[-1]

    def target(name, value, goal, met, shown):
        return [name, shown.format(value), goal, "met" if met else "**not met**"]

    targets = [
        target("match N=1 vs rapidfuzz extractOne (100k)", m["extractOne", (big, 1)]
               / m["ours", (big, 1)], "≥ 1", m["extractOne", (big, 1)] >= m["ours", (big, 1)],
               "{:.2f}× as fast"),
        target("match N=10 vs rapidfuzz extract(limit=10) (100k)", m["extract", (big, 10)]
               / m["ours", (big, 10)], "≥ 0.5",
               m["extract", (big, 10)] >= 0.5 * m["ours", (big, 10)], "{:.2f}× as fast"),
    ]
    for n in RESULT_COUNTS:
        ratio = m["loop", (big, n)] / m["ours", (big, n)]
        targets.append(target(f"match N={n} vs Levenshtein + nsmallest (100k)", ratio, "≥ 5",
                              ratio >= 5, "{:.1f}× as fast"))
    for n in RESULT_COUNTS:
        if missing:
            targets.append([f"match N={n} vs weighted_levenshtein (100k)", "not measured",
                            "≥ 100", "not measured"])
        else:
            ratio = m["weighted", (big, n)] / m["ours", (big, n)]
            targets.append(target(f"match N={n} vs weighted_levenshtein (100k)", ratio,
                                  "≥ 100", ratio >= 100, "{:.1f}× as fast"))
    cell = kernel["Aligner::distance", 128]
    targets.append(target("kernel at 128×128 (Aligner::distance)", cell, "≤ 1.5 ns/cell",
                          cell <= 1.5, "{:.2f} ns/cell"))
    for label, ratio in [("distance per call vs do-nothing binding", call["ours"] / call["floor"]),
                         ("matchf vs match over the same list", m["matchf"] / m["match"]),
                         ("distance with allowedChars vs without",
                          call["allowed"] / call["ours"]),
                         ("distance with a small transitions file vs without",
                          call["transitions"] / call["ours"])]:
        goal = 1.5 if "do-nothing" in label else 2
        targets.append(target(label, ratio, f"≤ {goal}", ratio <= goal, "{:.2f}×"))
    goals = table(["target", "measured", "goal", ""], targets)

    header = "\n\n".join([
        f"Measured {datetime.datetime.now().strftime('%Y-%m-%d %H:%M')} on {cpu()}, pinned to "
        f"one core, load average {m['load']:.1f} at the start; tree {revision()}.",
        f"Python {platform.python_version()}; {versions()}.",
        f"Inputs: {', '.join(QUERIES)} against {' and '.join(f'{n:,}' for n in SIZES)} words "
        f"sampled from the {m['words']:,} ASCII words of {m['source']} "
        f"(seed {SEED}); every figure is the fastest of several runs. Ratios are a peer's "
        "time over ours: above 1 means pyqorn is faster.",
        f"pyqorn.match gives exactly the plain Python ranking on a {REFERENCE_SAMPLE}-word "
        f"sample: {'yes' if m['agrees'] else '**NO**'}.",
    ] + ([weighted_note] if weighted_note else []))
    return "\n\n".join([
        "# Benchmark results", header,
        "## Targets", goals,
        "## Ratios", ratios,
        "## Ranking", ranking,
        "## Single calls", calls,
        "Short pairs (the recognised strings and their words), called through map.",
        "## The distance alone", kernels,
        "Random printable bytes under the built-in table; alignmentDistance sets up "
        "per call, Aligner::distance reuses one extracted string's buffers as match does.",
        "## Reading the options", reading,
        "A list is copied into a tuple of references before its strings are read, so that "
        "Python code running later in the call cannot free them; a tuple is read as it is.",
        "## Options from a file", files,
        "## Throughput", "![throughput](throughput.png)",
    ]) + "\n"


def plot(m, path):
    import matplotlib

    matplotlib.use("Agg")
    from matplotlib import pyplot

    figure, (by_count, by_length) = pyplot.subplots(1, 2, figsize=(11, 4.2))
    for axes, points, label in [(by_count, m["by_count"], "options in the list"),
                                (by_length, m["by_length"], "string length, bytes")]:
        xs = [p[0] for p in points]
        axes.plot(xs, [p[1] for p in points], "o-", label="pyqorn.match, N=1")
        axes.plot(xs, [p[2] for p in points], "s--",
                  label="rapidfuzz extractOne, Levenshtein")
        axes.set_xscale("log")
        axes.set_yscale("log")
        axes.set_xlabel(label)
        axes.set_ylabel("options scored per second")
        axes.grid(True, which="both", alpha=0.3)
        axes.legend()
    by_count.set_title("against the number of options (words)")
    by_length.set_title("against string length")
    figure.tight_layout()
    figure.savefig(path, dpi=100)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True,
                        help="folder holding qorn_kernel_bench and the qorn_floor module")
    parser.add_argument("--words", default="/usr/share/dict/american-english")
    parser.add_argument("--out", default=str(Path(__file__).parent),
                        help="where results.md and throughput.png go")
    parser.add_argument("--quick", action="store_true", help="fewer repeats, for a trial run")
    args = parser.parse_args()
    sys.path.insert(0, str(Path(args.build).resolve()))

    start = time.perf_counter()
    m = measure(args)
    text = report(m)
    out = Path(args.out)
    (out / "results.md").write_text(text)
    plot(m, out / "throughput.png")
    print(text)
    print(f"benchmark took {time.perf_counter() - start:.0f} s; wrote {out / 'results.md'} "
          f"and {out / 'throughput.png'}")
    if len(os.sched_getaffinity(0)) > 1:
        print("note: not pinned to one core; run through bench/run for comparable figures")


if __name__ == "__main__":
    main()
