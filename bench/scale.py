"""How the index and the peers grow with the register: 10,000 to 10,000,000 candidates.

Users match recognised fields against national address registers, catalogues and
customer lists of millions of rows. For each size and class of candidates (surname-like
words, street addresses with postcode and city) this measures, on one core: the query
times of `Index.match` and of rapidfuzz's `process.extractOne` / `process.extract`, the
build, pickling, and the memory the index takes. Writes bench/results-scale.md.

Every size of every class runs in a process of its own, so that its peak memory is its
own, and leaves its figures in build/scale/results/ as it goes: a run cut off resumes
where it stopped, at the same commit. The candidate lists are generated once into
build/scale/.

    python bench/scale.py [--sizes 10k,100k,1M,3M,10M | --quick] [--fresh]

Run by `bench/run PYTHON --scale`, which installs the peers and Faker.
"""
import argparse
import ctypes
import datetime
import gc
import hashlib
import itertools
import json
import math
import os
import pickle
import platform
import random
import statistics
import subprocess
import sys
import time
import unicodedata
from pathlib import Path

import fields
from reporting import revision, table, versions

ROOT = Path(__file__).resolve().parent.parent
CACHE = ROOT / "build" / "scale"
SIZES = (10_000, 100_000, 1_000_000, 3_000_000, 10_000_000)
QUICK_SIZES = (10_000, 100_000)
CLASSES = ("words", "addresses")
# The growth exponent is taken from this size to the largest measured above it.
GROWTH_FROM = 1_000_000
SEED = fields.SEED
GARBLED, NOTHING_CLOSE = 50, 10
# The garbled readings come from candidates among the first of every list, so every
# size is asked the same questions.
READ_FROM = 10_000
# Rounds per query (the fastest is kept) up to and above this size: the peers take a
# second or more per query at ten million, and one round of 60 queries is still a
# median of 50 timings.
SMALL = 100_000
ROUNDS = {"index": (5, 3), "peers": (3, 1)}
QUICK_ROUNDS = {"index": (2, 2), "peers": (1, 1)}
# The rapidfuzz cut-off for readings with nothing close: the peer's fastest way to
# learn that no candidate lies within 3 edits.
PEER_CUTOFF = 3
VERSIONED = ["pyqorn", "rapidfuzz", "faker"]

# Ten locales' surnames, streets, postcodes and cities. Each address is written the way
# its country writes them.
LOCALES = ("en_US", "de_DE", "fr_FR", "es_ES", "pl_PL", "it_IT", "cs_CZ", "sv_SE", "pt_PT", "nl_NL")
ADDRESS_FORMS = {
    "en_US": "{number} {street}, {city} {postcode}",
    "fr_FR": "{number} {street}, {postcode} {city}",
    "pl_PL": "ul. {street} {number}, {postcode} {city}",
}
ADDRESS_FORM = "{street} {number}, {postcode} {city}"
# Faker calls per locale and part: the distinct values they give make the parts.
POOL_CALLS = 3_000
# What the readings with nothing close are written in: consonants only, so that no
# candidate lies near one.
FAR = "bcdfghjkmnpqrstvwxz"


# -- The candidates ---------------------------------------------------------------------

def stable_seed(*parts):
    """A seed for one generator from names (hash() is salted)."""
    return int.from_bytes(hashlib.sha256(repr((SEED,) + parts).encode()).digest()[:8], "little")


def _fakers():
    from faker import Faker

    for locale in LOCALES:
        fake = Faker(locale)
        fake.seed_instance(stable_seed("faker", locale))
        # The Italian provider lists its cities from a set, in an order that changes
        # with the interpreter's hash seed; sorted, a seed draws the same cities.
        for provider in fake.providers:
            if isinstance(getattr(provider, "cities", None), list):
                provider.cities = sorted(provider.cities)
        yield locale, fake


def _pool(generate, keep=lambda value: True):
    values = (unicodedata.normalize("NFC", generate().strip()) for _ in range(POOL_CALLS))
    return [value for value in dict.fromkeys(values) if value and keep(value)]


def word_stream():
    """Surname-like words without end: the head of one locale's surname and the tail
    of another's, about 9 characters."""
    names = list(dict.fromkeys(name for _, fake in _fakers() for name in _pool(fake.last_name, str.isalpha)))
    rng = random.Random(stable_seed("words"))
    while True:
        head, tail = rng.choice(names), rng.choice(names)
        yield head[:rng.randint(len(head) // 2, len(head))] + tail[rng.randint(1, len(tail) // 2 + 1):].lower()


def address_stream():
    """Street addresses with postcode and city without end, Faker's parts of a locale
    combined: a number on one of its streets, one of its postcodes and cities."""
    parts = [(ADDRESS_FORMS.get(locale, ADDRESS_FORM), _pool(fake.street_name), _pool(fake.postcode),
              _pool(fake.city)) for locale, fake in _fakers()]
    rng = random.Random(stable_seed("addresses"))
    while True:
        form, streets, postcodes, cities = rng.choice(parts)
        yield form.format(number=rng.randint(1, 299), street=rng.choice(streets), postcode=rng.choice(postcodes),
                          city=rng.choice(cities))


STREAMS = {"words": word_stream, "addresses": address_stream}


def list_path(kind):
    return CACHE / f"{kind}-{SEED}.txt"


def generate(kind, count):
    """Writes the first `count` distinct candidates of a class, one a line. The stream
    does not depend on `count`, so a shorter list is the start of a longer one."""
    seen = {}
    for candidate in STREAMS[kind]():
        seen.setdefault(candidate, None)
        if len(seen) == count:
            break
    text = "\n".join(seen)
    assert text.count("\n") == count - 1, "a candidate holds a line end"
    CACHE.mkdir(parents=True, exist_ok=True)
    partial = list_path(kind).with_suffix(".partial")
    partial.write_text(text + "\n", encoding="utf-8")
    partial.replace(list_path(kind))


def listed(kind):
    """How many candidates of a class the cache holds."""
    path = list_path(kind)
    if not path.exists():
        return 0
    with path.open("rb") as f:
        return sum(chunk.count(b"\n") for chunk in iter(lambda: f.read(1 << 24), b""))


def load(kind, count):
    with list_path(kind).open(encoding="utf-8") as f:
        options = [line[:-1] for line in itertools.islice(f, count)]
    assert len(options) == count, f"build/scale holds fewer than {count:,} {kind}"
    return options


def readings(options):
    """50 candidates as a recogniser might read them (bench/fields.py's confusions,
    each reading with at least one), with the candidates they were read from; and 10
    readings with nothing close: candidates' shapes written in consonants."""
    rng = random.Random(stable_seed("garbled"))
    sources = rng.sample(options[:READ_FROM], GARBLED)
    garbled = []
    for text in sources:
        reading = fields.garbled(text, rng, 0.12)
        while reading == text:
            reading = fields.garbled(text, rng, max(0.12, 1 / len(text)))
        garbled.append(reading)
    rng = random.Random(stable_seed("nothing close"))
    far = ["".join(c if c in " ,.-" else rng.choice(FAR) for c in text)
           for text in rng.sample(options[:READ_FROM], NOTHING_CLOSE)]
    return garbled, sources, far


# -- Memory -----------------------------------------------------------------------------

def status(field):
    """A figure of /proc/self/status, in bytes."""
    for line in Path("/proc/self/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1]) * 1024
    raise KeyError(field)


def rss():
    return status("VmRSS")


def reset_peak():
    """Starts the peak RSS afresh at the current RSS; False where the system refuses."""
    try:
        Path("/proc/self/clear_refs").write_text("5")
        return True
    except OSError:
        return False


def trim():
    """Gives the allocator's free memory back to the system, as a long-running
    service would after a build."""
    try:
        ctypes.CDLL("libc.so.6").malloc_trim(0)
    except (OSError, AttributeError):
        pass


# -- Timing -----------------------------------------------------------------------------

class Clock:
    """Wall and CPU time of this thread over a span: where another process shares the
    core, the wall time runs ahead of the CPU time."""

    def __enter__(self):
        self.wall, self.cpu = time.perf_counter(), time.thread_time()
        return self

    def __exit__(self, *exc):
        self.wall, self.cpu = time.perf_counter() - self.wall, time.thread_time() - self.cpu

    @property
    def share(self):
        return self.cpu / self.wall if self.wall > 0 else 1.0


def timed(contestants, rounds):
    """{name: (queries, fn)} → {name: (fastest seconds of each query, fn's results of
    the first round, the least share of the core a round had)}. Each query is timed
    `rounds` times and its fastest time kept; the contestants take turns round after
    round, so that a burst of load from elsewhere falls on all of them alike."""
    fastest = {name: [math.inf] * len(queries) for name, (queries, _) in contestants.items()}
    results, share = {}, {name: 1.0 for name in contestants}
    enabled = gc.isenabled()
    gc.disable()
    try:
        for round_ in range(rounds):
            for name, (queries, fn) in contestants.items():
                found = []
                with Clock() as clock:
                    for i, query in enumerate(queries):
                        start = time.perf_counter()
                        found.append(fn(query))
                        fastest[name][i] = min(fastest[name][i], time.perf_counter() - start)
                results.setdefault(name, found)
                share[name] = min(share[name], clock.share)
    finally:
        if enabled:
            gc.enable()
    return {name: (fastest[name], results[name], share[name]) for name in contestants}


def summary(seconds, share):
    return {"median ms": statistics.median(seconds) * 1e3, "queries": len(seconds), "core share": share,
            "ms": [s * 1e3 for s in seconds]}


def measure(kind, size, path, quick):
    """Measures one class at one size into `path`, phase by phase: the index (build,
    memory, queries), the peers, pickling. A phase found in `path` is not measured
    again."""
    from pyqorn_index import Index
    from rapidfuzz import process
    from rapidfuzz.distance import Levenshtein

    result = json.loads(path.read_text()) if path.exists() else {}
    rounds = {phase: r[0] if size <= SMALL else r[1] for phase, r in (QUICK_ROUNDS if quick else ROUNDS).items()}
    options = load(kind, size)
    garbled, truth, far = readings(options)
    result.setdefault("candidates", {
        "count": size, "mean characters": sum(map(len, options)) / size,
        "mean bytes": sum(len(o.encode()) for o in options) / size,
        "not ASCII": sum(not o.isascii() for o in options) / size,
        "readings": {"garbled": garbled, "nothing close": far}})
    result.setdefault("runs", []).append({"commit": revision(), "load": os.getloadavg(),
                                          "core": sorted(os.sched_getaffinity(0)),
                                          "at": datetime.datetime.now().isoformat(timespec="seconds")})

    def save():
        partial = path.with_suffix(".partial")
        partial.write_text(json.dumps(result, indent=1))
        partial.replace(path)

    index = None
    if "index" not in result or "pickle" not in result:
        gc.collect()
        trim()
        strings = sum(map(sys.getsizeof, options))
        before = rss()
        peak_reset = reset_peak()
        with Clock() as build:
            index = Index(options)
        after, peak = rss(), status("VmHWM")
        trim()
        trimmed = rss()
        # CPython keeps the UTF-8 form of a str that is not ASCII once asked for it,
        # in the caller's str: memory the build adds outside the index.
        kept = sum(map(sys.getsizeof, options)) - strings
        memory = {"str objects": strings, "build s": build.wall, "build core share": build.share, "nbytes": index.nbytes, "rss after build": after - before,
                  "rss after trim": trimmed - before, "peak rss": peak - before, "peak from start": not peak_reset,
                  "utf-8 kept in the str": kept}
    if "index" not in result:
        found = timed({
            "match N=1": (garbled, lambda q: index.match(q, 1)),
            "match N=3": (garbled, lambda q: index.match(q, 3)),
            "match N=1 nothing close": (far, lambda q: index.match(q, 1)),
        }, rounds["index"])
        result["index"] = {**memory, "rounds": rounds["index"], "load after": os.getloadavg(),
                           **{name: summary(seconds, share) for name, (seconds, _, share) in found.items()},
                           "right": sum(hits[0].value == want for hits, want in zip(found["match N=1"][1], truth)),
                           "nearest distance": {
                               "garbled": statistics.median(h[0].distance for h in found["match N=1"][1]),
                               "nothing close": statistics.median(h[0].distance for h in
                                                                  found["match N=1 nothing close"][1])}}
        save()
        print(f"  {kind} {size:,}: index built in {build.wall:.1f} s, queried", file=sys.stderr, flush=True)
    if "peers" not in result:
        found = timed({
            "extractOne": (garbled, lambda q: process.extractOne(q, options, scorer=Levenshtein.distance)),
            "extract limit=3": (garbled, lambda q: process.extract(q, options, scorer=Levenshtein.distance,
                                                                   limit=3)),
            "extractOne nothing close": (far, lambda q: process.extractOne(q, options, scorer=Levenshtein.distance)),
            "extractOne nothing close cutoff": (far, lambda q: process.extractOne(
                q, options, scorer=Levenshtein.distance, score_cutoff=PEER_CUTOFF)),
        }, rounds["peers"])
        result["peers"] = {"rounds": rounds["peers"], "load after": os.getloadavg(),
                           **{name: summary(seconds, share) for name, (seconds, _, share) in found.items()},
                           "right": sum(best[0] == want for best, want in zip(found["extractOne"][1], truth))}
        save()
        print(f"  {kind} {size:,}: peers queried", file=sys.stderr, flush=True)
    if "pickle" not in result:
        with Clock() as dumps:
            blob = pickle.dumps(index, protocol=pickle.HIGHEST_PROTOCOL)
        checks = garbled[:10] + far
        expected = [[list(hit) for hit in index.match(q, 3)] for q in checks]
        del index
        # Loaded in a process of its own, as a service starting up would: its memory
        # is the loaded index's alone.
        stored = path.with_suffix(".pickle")
        stored.write_bytes(blob)
        size_of_blob = len(blob)
        del blob
        try:
            loaded = json.loads(subprocess.run([sys.executable, __file__, "--load", str(stored)],
                                               input=json.dumps(checks), capture_output=True, text=True,
                                               check=True).stdout)
        finally:
            stored.unlink()
        assert loaded.pop("hits") == expected, "the loaded index ranks otherwise"
        result["pickle"] = {"dumps s": dumps.wall, "dumps core share": dumps.share, "bytes": size_of_blob, **loaded}
        save()
        print(f"  {kind} {size:,}: pickled", file=sys.stderr, flush=True)


def load_pickled(path):
    """Times pickle.loads of the index pickled at `path` and the memory it takes,
    ranks the queries read from stdin with it, and prints all as JSON."""
    blob = Path(path).read_bytes()
    checks = json.loads(sys.stdin.read())
    import pyqorn_index  # noqa: F401  (imported before the baseline, as pickle would)

    gc.collect()
    trim()
    before = rss()
    reset_peak()
    with Clock() as loads:
        index = pickle.loads(blob)
    after, peak = rss(), status("VmHWM")
    print(json.dumps({"loads s": loads.wall, "loads core share": loads.share, "rss after loads": after - before,
                      "peak rss of loads": peak - before,
                      "hits": [[list(hit) for hit in index.match(q, 3)] for q in checks]}))


# -- The run ----------------------------------------------------------------------------

def idlest_core():
    """The core that was busy least over a second: other jobs share the machine, and
    a pinned contestant should not share its core with one of them."""
    def busy():
        times = {}
        for line in Path("/proc/stat").read_text().splitlines():
            name, *values = line.split()
            if name.startswith("cpu") and name != "cpu":
                values = list(map(int, values))
                times[int(name[3:])] = (sum(values) - values[3] - values[4], sum(values))
        return times

    usable = os.sched_getaffinity(0)
    first = busy()
    time.sleep(1)
    second = busy()
    share = {core: (second[core][0] - first[core][0]) / max(1, second[core][1] - first[core][1])
             for core in usable if core in first}
    return min(share, key=lambda core: (share[core], -core))


def parse_size(text):
    text = text.strip().lower()
    factor = {"k": 1_000, "m": 1_000_000}.get(text[-1:], 1)
    return int(float(text.rstrip("km")) * factor)


def label(size):
    return f"{size // 1_000_000}M" if size % 1_000_000 == 0 else f"{size // 1_000}k" if size % 1_000 == 0 else str(size)


def result_path(kind, size, quick):
    return CACHE / "results" / f"{kind}-{size}{'-quick' if quick else ''}.json"


def complete(path, commit):
    """Whether `path` holds every phase, measured at `commit`."""
    if not path.exists():
        return False
    found = json.loads(path.read_text())
    return all(phase in found for phase in ("index", "peers", "pickle")) and \
        {run["commit"] for run in found["runs"]} == {commit}


def run(args):
    commit = revision()
    start = time.perf_counter()
    for kind in CLASSES:
        if listed(kind) < max(args.sizes):
            print(f"generating {max(args.sizes):,} {kind} into {list_path(kind)}", file=sys.stderr, flush=True)
            began = time.perf_counter()
            subprocess.run([sys.executable, __file__, "--generate", kind, str(max(args.sizes))], check=True)
            print(f"  took {time.perf_counter() - began:.0f} s", file=sys.stderr, flush=True)
    core = args.core if args.core is not None else idlest_core()
    print(f"measuring on core {core}, commit {commit}", file=sys.stderr, flush=True)
    for size in args.sizes:
        for kind in CLASSES:
            path = result_path(kind, size, args.quick)
            if complete(path, commit):
                continue
            if path.exists() and {r["commit"] for r in json.loads(path.read_text())["runs"]} != {commit}:
                path.unlink()  # measured at another commit: measured again
            path.parent.mkdir(parents=True, exist_ok=True)
            subprocess.run(["taskset", "-c", str(core), sys.executable, __file__, "--measure", kind, str(size),
                            str(path)] + (["--quick"] if args.quick else []), check=True)
    content = report(args.sizes, args.quick, commit)
    out = Path(args.out)
    out.write_text(content)
    print(content)
    print(f"took {time.perf_counter() - start:.0f} s; wrote {out}", file=sys.stderr)


# -- The report -------------------------------------------------------------------------

# (class, label, phase, contestant): the rows of the query table.
ROWS = [
    (kind, what, phase, key)
    for kind in CLASSES
    for what, phase, key in [
        ("`Index.match` N=1", "index", "match N=1"),
        ("`process.extractOne`", "peers", "extractOne"),
        ("`Index.match` N=3", "index", "match N=3"),
        ("`process.extract(limit=3)`", "peers", "extract limit=3"),
        ("`Index.match` N=1, nothing close", "index", "match N=1 nothing close"),
        ("`process.extractOne`, nothing close", "peers", "extractOne nothing close"),
        (f"`process.extractOne(score_cutoff={PEER_CUTOFF})`, nothing close", "peers",
         "extractOne nothing close cutoff"),
    ]
]
# (ours, the peer doing the same job).
PAIRS = [("match N=1", "extractOne"), ("match N=3", "extract limit=3"),
         ("match N=1 nothing close", "extractOne nothing close"),
         ("match N=1 nothing close", "extractOne nothing close cutoff")]


def ms(value):
    return f"{value:,.0f}" if value >= 100 else f"{value:.1f}" if value >= 10 else \
        f"{value:.2f}" if value >= 0.1 else f"{value:.3f}"


def growth(found, sizes, value):
    """The exponent b of n^b from GROWTH_FROM to the largest size measured above it,
    and that size."""
    above = [s for s in sizes if s > GROWTH_FROM and s in found]
    if GROWTH_FROM not in found or not above:
        return None, None
    big = max(above)
    return math.log(value(found[big]) / value(found[GROWTH_FROM])) / math.log(big / GROWTH_FROM), big


def report(sizes, quick, commit):
    from bench import cpu

    found = {kind: {} for kind in CLASSES}
    for kind in CLASSES:
        for size in sizes:
            path = result_path(kind, size, quick)
            if complete(path, commit):
                found[kind][size] = json.loads(path.read_text())
    measured = sorted({size for kind in CLASSES for size in found[kind]})
    runs = [run for kind in CLASSES for entry in found[kind].values() for run in entry["runs"]]
    loads = [run["load"][0] for run in runs] + [entry[phase]["load after"][0] for kind in CLASSES
                                                for entry in found[kind].values() for phase in ("index", "peers")]
    cores = sorted({c for run in runs for c in run["core"]})
    _, top = growth(found[CLASSES[0]], measured, lambda e: 1) if measured else (None, None)
    span = f"{label(GROWTH_FROM)} → {label(top)}" if top else "—"

    query_rows = []
    for kind, what, phase, key in ROWS:
        at = found[kind]
        cells = [ms(at[s][phase][key]["median ms"]) if s in at else "—" for s in measured]
        b, _ = growth(at, measured, lambda e: e[phase][key]["median ms"])
        query_rows.append([kind, what] + cells + [f"{b:.2f}" if b is not None else "—"])
    queries = table(["class", "median ms per query"] + [label(s) for s in measured] + [f"growth n^b, {span}"],
                    query_rows)

    ratio_rows, slower = [], []
    for kind in CLASSES:
        at = found[kind]
        for ours, peer in PAIRS:
            cells = []
            for s in measured:
                if s not in at:
                    cells.append("—")
                    continue
                ratio = at[s]["peers"][peer]["median ms"] / at[s]["index"][ours]["median ms"]
                cells.append(f"{ratio:.1f}" if ratio >= 1 else f"**{ratio:.2f}**")
                if ratio < 1:
                    slower.append(f"{kind}, {label(s)}: {LABEL[ours]} takes {1 / ratio:.1f}× the time of "
                                  f"{LABEL[peer]}")
            ratio_rows.append([kind, f"{LABEL[peer]} / {LABEL[ours]}"] + cells)
    ratios = table(["class", "the peer's time over ours"] + [label(s) for s in measured], ratio_rows)

    memory_rows = []
    for kind in CLASSES:
        for size, e in found[kind].items():
            index, pickled, c = e["index"], e["pickle"], e["candidates"]
            per = lambda value: f"{value / size:.0f}"  # noqa: E731
            memory_rows.append([
                kind, f"{size:,}", f"{c['mean bytes']:.1f}", per(index["nbytes"] - c["mean bytes"] * size),
                per(index["rss after build"]), per(index["rss after trim"]), per(index["peak rss"]),
                per(index["utf-8 kept in the str"]), per(pickled["rss after loads"]), per(pickled["peak rss of loads"]),
                per(index["str objects"]),
                f"{index['build s']:.2f}", f"{pickled['dumps s']:.2f}", f"{pickled['loads s']:.2f}",
                f"{pickled['bytes'] / size:.0f}"])
    memory = table(["class", "candidates", "UTF-8 bytes per candidate", "nbytes beyond the UTF-8",
                    "RSS after build", "after malloc_trim", "peak RSS", "of which UTF-8 kept in the caller's str",
                    "RSS after pickle.loads", "peak RSS of pickle.loads", "of which the candidates' str", "build, s", "pickle.dumps, s", "pickle.loads, s",
                    "pickle bytes per candidate"], memory_rows)

    sanity_rows = []
    for kind in CLASSES:
        for size, e in found[kind].items():
            near = e["index"]["nearest distance"]
            shares = [e["index"]["build core share"], e["pickle"]["dumps core share"], e["pickle"]["loads core share"]]
            shares += [entry["core share"] for phase in ("index", "peers") for entry in e[phase].values()
                       if isinstance(entry, dict) and "core share" in entry]
            sanity_rows.append([kind, f"{size:,}", f"{e['index']['right']} / {GARBLED}",
                                f"{e['peers']['right']} / {GARBLED}", f"{near['garbled']:.2f}",
                                f"{near['nothing close']:.2f}", f"{min(shares):.0%}"])
    sanity = table(["class", "candidates", "garbled readings whose own candidate comes first: Index.match",
                    "process.extractOne", "median distance of the nearest (text): garbled",
                    "nothing close", "least share of its core"], sanity_rows)

    rounds = {phase: sorted({(s, found[k][s][phase]["rounds"]) for k in CLASSES for s in found[k]})
              for phase in ("index", "peers")}

    def rounds_text(phase):
        by = {}
        for s, r in rounds[phase]:
            by.setdefault(r, []).append(label(s))
        return ", ".join(f"{r} at {'/'.join(sizes_)}" for r, sizes_ in by.items())

    some = next(iter(found[CLASSES[0]].values()), None)

    def shape(kind, unit):
        """The mean length of a class's candidates, at its smallest and largest sizes."""
        if not found[kind]:
            return ""
        ends = [found[kind][min(found[kind])]["candidates"][unit], found[kind][max(found[kind])]["candidates"][unit]]
        return f"{ends[0]:.1f}" if f"{ends[0]:.1f}" == f"{ends[1]:.1f}" else \
            f"{ends[0]:.1f} at {label(min(found[kind]))} to {ends[1]:.1f} at {label(max(found[kind]))}"

    header = "\n\n".join([
        f"Measured {datetime.datetime.now().strftime('%Y-%m-%d %H:%M')} on {cpu()}; one of them used "
        f"(core {', '.join(map(str, cores))}, the least busy one at the start), load average "
        f"{min(loads):.1f} to {max(loads):.1f} (at the start of each size and after its queries: other jobs "
        "share the machine); commit "
        f"{commit}" + (", a quick run (fewer sizes and rounds): not results" if quick else "") + ".",
        f"Python {platform.python_version()}; {versions(VERSIONED)}.",
        "Candidates (bench/scale.py, seed "
        f"{SEED}; generated once into build/scale/): distinct surname-like words (the head of one surname "
        "and the tail of another, from Faker's surnames of ten locales"
        + (f", {shape('words', 'mean characters')} characters and {shape('words', 'mean bytes')} "
           "UTF-8 bytes on average" if found["words"] else "")
        + ") and street addresses with postcode and city (Faker's streets, postcodes and cities of the "
        "same ten locales combined with a house number, written in each country's order"
        + (f", {shape('addresses', 'mean characters')} characters and {shape('addresses', 'mean bytes')} "
           "bytes" if found["addresses"] else "")
        + f"). Each smaller list is the start of the largest. Readings: {GARBLED} candidates from the first "
        f"{READ_FROM:,} as a recogniser might read them (bench/fields.py: each character confused with "
        "probability 0.12), the same at every size, and "
        f"{NOTHING_CLOSE} with nothing close (candidates' shapes written in consonants).",
        "Everything runs in one thread on one core, each size of each class in a process of its own. "
        "Each query is timed in rounds and its fastest time kept; the table gives the median over the "
        f"queries. Rounds per query: `Index.match` {rounds_text('index')}; the peers {rounds_text('peers')}"
        + (" (above 100k one round of every query: their figures there are medians of single timings, a "
           "second or more each at ten million)" if any(s > SMALL for s in measured) else "") + ". `Index` under its default comparison (text); the peers are rapidfuzz's "
        "`process.extractOne` and `process.extract(limit=3)` with the Levenshtein distance, and for "
        f"the readings with nothing close also `extractOne` with `score_cutoff={PEER_CUTOFF}`, which "
        f"gives up on a candidate beyond {PEER_CUTOFF} edits and so answers a different question "
        "(none within 3) than the nearest.",
    ]) if some else "Nothing measured."
    return "\n\n".join([
        "# Scale: registers of ten million", header,
        "## Query time", queries,
        f"The growth exponent b: the median time grows as n^b from {span} (log of the ratio over log of "
        "the sizes' ratio); 1 is a scan of every candidate.",
        "## Against the peers", ratios,
        "Above 1: the index is faster. " + ("Where it is slower (in bold above):\n\n"
                                            + "\n".join(f"- {line}" for line in slower) if slower else
                                            "It is faster everywhere."),
        "## Build, pickling and memory", memory,
        "Bytes per candidate. nbytes beyond the UTF-8: `Index.nbytes` less the candidates' own UTF-8, "
        "what the index counts as its own. RSS figures are what the process holds beyond what it held before the "
        "build, the candidates' list already in memory: after the build, after `malloc_trim(0)` gives "
        "the allocator's free memory back, and at the peak of the build. CPython keeps the UTF-8 form "
        "of a str that is not ASCII, once asked for it, in the str itself: the build adds that much to "
        "the caller's strings (counted in the RSS figures). `pickle.loads` runs in a process of its "
        "own with the pickle read into memory beforehand, as a service starting up would load an index; "
        "the loaded index holds candidates of its own, new str objects, where a built one shares its "
        "caller's (their size as the build found them, before the UTF-8 was kept).",
        "## Sanity", sanity,
        "The text comparison ranks differently from Levenshtein, so the two need not pick the same "
        "candidate. The longer the list, the more readings lie nearer to another candidate than to the "
        "one they were read from; where they tie, the earlier candidate comes first, and that is the "
        f"one read (it is among the first {READ_FROM:,}). Levenshtein counts whole edits, so more of its "
        "near misses are ties. The share of its core: the CPU time of the measuring thread over the wall time, "
        "the least of the build, pickling and every contestant's round; below 100% another process "
        "shared the core for a while, and the wall times there are longer than the work.",
    ]) + "\n"


LABEL = {
    "match N=1": "`Index.match` N=1", "match N=3": "`Index.match` N=3",
    "match N=1 nothing close": "`Index.match` N=1 (nothing close)", "extractOne": "`extractOne`",
    "extract limit=3": "`extract(limit=3)`", "extractOne nothing close": "`extractOne` (nothing close)",
    "extractOne nothing close cutoff": f"`extractOne(score_cutoff={PEER_CUTOFF})` (nothing close)",
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", help="comma-separated sizes, as 10k,1M (default: "
                        + ",".join(map(label, SIZES)) + ")")
    parser.add_argument("--quick", action="store_true", help="10k and 100k only, fewer rounds: a trial run")
    parser.add_argument("--fresh", action="store_true", help="measure everything again")
    parser.add_argument("--core", type=int, help="the core to run on (default: the least busy one)")
    parser.add_argument("--out", default=str(Path(__file__).parent / "results-scale.md"))
    parser.add_argument("--generate", nargs=2, metavar=("CLASS", "COUNT"), help=argparse.SUPPRESS)
    parser.add_argument("--measure", nargs=3, metavar=("CLASS", "SIZE", "JSON"), help=argparse.SUPPRESS)
    parser.add_argument("--load", metavar="PICKLE", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.load:
        load_pickled(args.load)
        return
    if args.generate:
        generate(args.generate[0], int(args.generate[1]))
        return
    if args.measure:
        kind, size, path = args.measure
        measure(kind, int(size), Path(path), args.quick)
        return
    args.sizes = sorted(map(parse_size, args.sizes.split(","))) if args.sizes else \
        list(QUICK_SIZES if args.quick else SIZES)
    if args.fresh:
        for kind in CLASSES:
            for size in args.sizes:
                result_path(kind, size, args.quick).unlink(missing_ok=True)
    run(args)


if __name__ == "__main__":
    main()
