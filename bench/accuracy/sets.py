"""The data sets: candidates and the queries recognised or garbled from them, built
once per seed into a cache under build/accuracy/ and read from there afterwards."""
import json
import os
import random
import sys
import time
from pathlib import Path
from typing import FrozenSet, List, NamedTuple

from ..reporting import ROOT, versions
from . import crowded, garble, ocr, values

CACHE = ROOT / "build" / "accuracy"
DEFAULT_SEED = 20261217
# Raised whenever what a seed builds changes, so that an old cache is never taken for
# the new one. (Images and readings are kept under names made from what went into
# them, and never go stale.)
DATA_VERSION = 3

# (list, values rendered); each value in every font that can draw it.
OCR_SETS = [("cities", 1_200), ("surnames", 1_200), ("codes", 600)]
# list -> kinds of error, one data set each.
_ALL_KINDS = list(garble.KINDS)
_ONE_ERROR_KINDS = [kind for kind in _ALL_KINDS if kind != "mixed form errors"]
GARBLED_SETS = {
    "cities": _ALL_KINDS,
    "surnames": _ALL_KINDS,
    "companies": _ALL_KINDS,
    "first names": ["mixed form errors"],
    "streets": ["mixed form errors"],
    "words": [kind for kind in _ONE_ERROR_KINDS if kind != "accents dropped"],
    "codes": ["look-alikes", "dropped letter", "doubled letter", "blanks", "transposition"],
}
QUERIES_PER_KIND = 1_200
OCR = "OCR"  # the kind of the data sets read by tesseract
SPLITS = ("tune", "report", "all")
# The kinds of the data sets read by TrOCR (trocr.py), by model.
RECOGNISERS = {"microsoft/trocr-base-handwritten": "TrOCR handwritten",
               "microsoft/trocr-base-printed": "TrOCR printed"}
READINGS = Path(__file__).parent / "data" / "trocr.json"


class DataSet(NamedTuple):
    """Queries against candidates. truths[i] is the position of query i's value among
    the candidates; flags[i] are tags of query i: "accents" when its value has a letter
    outside ASCII, "locale:de_DE", and for OCR readings "font:..." and "noise:0..2"."""

    name: str  # the list the candidates come from: "cities", "surnames", ...
    kind: str  # "OCR" or a kind of error: "look-alikes", "dropped letter", ...
    candidates: List[str]
    queries: List[str]
    truths: List[int]
    flags: List[FrozenSet[str]]


def take(dataset, positions):
    """The queries of `dataset` at `positions`, against the same candidates."""
    return dataset._replace(queries=[dataset.queries[i] for i in positions],
                            truths=[dataset.truths[i] for i in positions], flags=[dataset.flags[i] for i in positions])


def tagged(dataset, flag):
    """The positions of the queries of `dataset` that carry `flag`."""
    return [i for i, tags in enumerate(dataset.flags) if flag in tags]


def subset(dataset, flag):
    """The queries of `dataset` that carry `flag`, against the same candidates."""
    return take(dataset, tagged(dataset, flag))


def folder(seed, cache=CACHE):
    """Where the data of a seed is kept."""
    return Path(cache) / f"seed-{seed}"


def _sets_file(seed, cache):
    return folder(seed, cache) / f"sets-v{DATA_VERSION}.json"


def load_sets(seed=DEFAULT_SEED, split="tune", cache=CACHE, workers=None):
    """Every data set of `seed`, built into the cache first if it is not there.

    split: "tune" or "report", the queries whose value falls in that half (by a hash
      of its text, values.half), or "all". The candidates are always the whole list.
    """
    return stored_sets(_sets_file(seed, cache), split, lambda: build(seed, cache, workers))


def stored_sets(path, split, build_):
    """The data sets stored at `path`, made first by build_() if it is not there, with
    the queries of `split` as load_sets takes it."""
    if split not in SPLITS:
        raise ValueError(f"split must be one of {SPLITS}")
    if not path.exists():
        build_()
    stored = json.loads(path.read_text(encoding="utf-8"))
    sets = []
    for entry in stored["sets"]:
        candidates = stored["candidates"][entry["name"]]
        keep = [i for i, truth in enumerate(entry["truths"])
                if split == "all" or values.half(candidates[truth]) == split]
        sets.append(DataSet(entry["name"], entry["kind"], candidates, [entry["queries"][i] for i in keep],
                            [entry["truths"][i] for i in keep], [frozenset(entry["flags"][i]) for i in keep]))
    return sets


def stored_made(path):
    """How the stored sets at `path` were made."""
    return json.loads(path.read_text(encoding="utf-8"))["made"]


def description(seed=DEFAULT_SEED, cache=CACHE):
    """How the cached data of `seed` was made: versions, fonts, sizes."""
    return stored_made(_sets_file(seed, cache))


def _tags(value, locale, *more):
    return (["accents"] if values.has_accents(value) else []) + [f"locale:{locale}", *more]


def _ocr_sets(lists, seed, where, workers):
    """The OCR data sets: [(name, kind, queries, truths, flags)]. The images and the
    text tesseract read in them stay in `where` for later builds."""
    jobs, languages, truths, flags, owners = [], [], [], [], []
    for name, count in OCR_SETS:
        rng = random.Random(values.stable_seed(seed, "ocr", name))
        (where / "images" / name).mkdir(parents=True, exist_ok=True)
        chosen = rng.sample(range(len(lists[name])), count)
        for position in chosen:
            value, locale = lists[name][position]
            for font in ocr.FONTS:
                if not ocr.can_draw(font, value):
                    continue
                level, image_seed = rng.randrange(len(ocr.NOISE)), rng.getrandbits(64)
                image = where / "images" / name / f"{ocr.image_name(value, font, level, image_seed)}.jpg"
                jobs.append((value, font, level, image_seed, str(image)))
                languages.append(values.LOCALES[locale])
                truths.append(position)
                flags.append(_tags(value, locale, f"font:{font}", f"noise:{level}"))
                owners.append(name)
    started = time.perf_counter()
    ocr.render_all(jobs, workers)
    print(f"accuracy: drew {len(jobs):,} images in {time.perf_counter() - started:.0f} s", file=sys.stderr)
    started = time.perf_counter()
    (where / "readings").mkdir(exist_ok=True)
    readings = ocr.read_all([job[4] for job in jobs], languages, str(where / "readings"), workers)
    print(f"accuracy: read them in {time.perf_counter() - started:.0f} s", file=sys.stderr)
    sets = []
    for name, _ in OCR_SETS:
        mine = [i for i, owner in enumerate(owners) if owner == name]
        sets.append((name, OCR, [readings[i] for i in mine], [truths[i] for i in mine], [flags[i] for i in mine]))
    return sets


def _garbled_sets(lists, seed):
    """The garbled data sets: [(name, kind, queries, truths, flags)]."""
    sets = []
    for name, kinds in GARBLED_SETS.items():
        for kind in kinds:
            rng = random.Random(values.stable_seed(seed, "garbled", name, kind))
            order = list(range(len(lists[name])))
            rng.shuffle(order)
            queries, truths, flags = [], [], []
            for position in order:
                value, locale = lists[name][position]
                garbled = garble.KINDS[kind](value, rng)
                if garbled is None or garbled == value:
                    continue
                queries.append(garbled)
                truths.append(position)
                flags.append(_tags(value, locale))
                if len(queries) == QUERIES_PER_KIND:
                    break
            sets.append((name, kind, queries, truths, flags))
    return sets


def build(seed=DEFAULT_SEED, cache=CACHE, workers=None):
    """Makes the data sets of `seed` and writes them to the cache."""
    where = folder(seed, cache)
    where.mkdir(parents=True, exist_ok=True)
    workers = workers or len(os.sched_getaffinity(0))
    started = time.perf_counter()
    lists = values.reference_lists(seed)
    print(f"accuracy: building the data sets of seed {seed} in {where}", file=sys.stderr)
    sets = [{"name": name, "kind": kind, "queries": q, "truths": t, "flags": f}
            for name, kind, q, t, f in _ocr_sets(lists, seed, where, workers) + _garbled_sets(lists, seed)]
    made = {**made_with_tesseract(seed, DATA_VERSION), "seconds": round(time.perf_counter() - started)}
    stored = {"made": made, "candidates": {name: [v for v, _ in pairs] for name, pairs in lists.items()},
              "sets": sets}
    write_json(_sets_file(seed, cache), stored)
    print(f"accuracy: built in {made['seconds']} s", file=sys.stderr)


def made_with_tesseract(seed, version):
    """How the sets of `seed` read by tesseract, of data version `version`, were made:
    all a build records but the time it took."""
    return {
        "seed": seed,
        "data version": version,
        "tesseract": ocr.tesseract_version(),
        "tesseract options": " ".join(ocr.TESSERACT_OPTIONS),
        "languages": values.LOCALES,
        "fonts": {name: package for name, (package, _) in ocr.FONTS.items()},
        "noise": ocr.NOISE,
        "packages": versions(["faker", "Pillow", "numpy", "fonttools"]),
    }


def write_json(path, data):
    """`data` written to `path` as JSON, whole or not at all: into a partial file first,
    then moved over `path`."""
    partial = path.with_suffix(".partial")
    partial.write_text(json.dumps(data, ensure_ascii=False), encoding="utf-8")
    os.replace(partial, path)


def _crowded_file(seed, cache):
    return folder(seed, cache) / f"crowded-{crowded.VALUES}-{crowded.OTHERS}.json"


def crowded_lists(seed=DEFAULT_SEED, cache=CACHE):
    """crowded.crowded_lists(seed), made once into the cache."""
    path = _crowded_file(seed, cache)
    if not path.exists():
        path.parent.mkdir(parents=True, exist_ok=True)
        write_json(path, crowded.crowded_lists(seed))
    return {field: [tuple(pair) for pair in pairs] for field, pairs in json.loads(path.read_text("utf-8")).items()}


def recogniser_description(readings=READINGS):
    """How the stored TrOCR readings were made (trocr.py): models and revisions,
    fonts, noise, the crowded lists."""
    return json.loads(Path(readings).read_text(encoding="utf-8"))["made"]


def load_recogniser_sets(split="tune", readings=READINGS, cache=CACHE):
    """The data sets of the readings in bench/accuracy/data/trocr.json: one per field
    and model, named by the field ("persons", "companies", "cities", "addresses"), of
    the kind RECOGNISERS gives the model, against the field's crowded list (its values
    and tens of thousands of others). split as for load_sets."""
    if split not in SPLITS:
        raise ValueError(f"split must be one of {SPLITS}")
    stored = json.loads(Path(readings).read_text(encoding="utf-8"))
    lists = crowded_lists(stored["made"]["seed"], cache)
    rows = [dict(zip(stored["columns"], row)) for row in stored["rows"]]
    sets = []
    for model, kind in RECOGNISERS.items():
        for field, _ in crowded.FIELDS:
            candidates = [value for value, _ in lists[field]]
            mine = [row for row in rows if row["model"] == model and row["field"] == field
                    and (split == "all" or values.half(row["value"]) == split)]
            for row in mine:
                if candidates[row["truth"]] != row["value"]:
                    raise RuntimeError(f"the crowded list of {field} does not hold {row['value']!r} at "
                                       f"{row['truth']}: it was made otherwise (another version of faker?)")
            if mine:
                sets.append(DataSet(field, kind, candidates, [row["reading"] for row in mine],
                                    [row["truth"] for row in mine],
                                    [frozenset(_tags(row["value"], row["locale"], f"font:{row['font']}",
                                                     f"noise:{row['noise']}")) for row in mine]))
    return sets
