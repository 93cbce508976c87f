"""How much a fitted table helps ranking real recognition output.

Renders candidate strings (dictionary words, and form codes and amounts) in a few
handwriting-style fonts, reads them back with Tesseract, fits a table for the module's
byte distance on the pairs of one half of the candidates and ranks the readings of
the other half against the whole candidate list with pyqorn.match under the built-in
table, under the fitted table, and with plain and case-insensitive Levenshtein. Run
it through ./run, which installs what it needs.
"""
import argparse
import csv
import os
import random
import subprocess
import sys
import tempfile
from collections import Counter
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

from PIL import Image, ImageDraw, ImageFont
from rapidfuzz.distance import Levenshtein

import pyqorn
import pyqorn_fit

FONTS = {
    "dkg": "/usr/share/fonts/truetype/fifthhorseman/dkg.ttf",
    "breip": "/usr/share/fonts/truetype/breip/Breip.ttf",
    "femkeklaver": "/usr/share/fonts/truetype/femkeklaver/femkeklaver.ttf",
    "stevehand": "/usr/share/fonts/truetype/sjfonts/SteveHand.ttf",
}
WORDS = Path("/usr/share/dict/american-english")
KINDS = ("words", "codes")


def candidates(count, rng):
    """Dictionary words, and codes and amounts of the kind a form holds."""
    words = sorted(w for w in WORDS.read_text().split() if w.isascii() and w.isalpha() and 4 <= len(w) <= 10)
    letters = "ABCDEFGHJKLMNPRSTUVWXYZ"
    codes = {f"{rng.choice(letters)}{rng.choice(letters)}-{rng.randrange(10000):04d}" for _ in range(count)}
    while len(codes) < count:
        amount = rng.randrange(1, 500000)
        codes.add(f"{amount // 100:,}.{amount % 100:02d}")
    codes = sorted(codes)[:count] if len(codes) > count else sorted(codes)
    return {"words": rng.sample(words, count), "codes": rng.sample(codes, len(codes))}


def render(text, font, path):
    left, top, right, bottom = font.getbbox(text)
    image = Image.new("L", (right - left + 40, bottom - top + 40), 255)
    ImageDraw.Draw(image).text((20 - left, 20 - top), text, font=font, fill=0)
    image.save(path)


def read_font(name, texts, workdir):
    """Tesseract's reading of each text drawn in one font; one Tesseract run reads
    them all, one image a page."""
    cache = workdir / f"{name}.csv"
    if cache.exists():
        with open(cache, newline="", encoding="utf-8") as file:
            return [row["extracted"] for row in csv.DictReader(file)]
    font = ImageFont.truetype(FONTS[name], 44)
    images = workdir / name
    images.mkdir(exist_ok=True)
    paths = []
    for n, text in enumerate(texts):
        paths.append(str(images / f"{n}.png"))
        render(text, font, paths[-1])
    listing = workdir / f"{name}.txt"
    listing.write_text("\n".join(paths) + "\n")
    # One thread per Tesseract process: the fonts run side by side instead.
    env = dict(os.environ, OMP_THREAD_LIMIT="1")
    out = subprocess.run(["tesseract", str(listing), "stdout", "--psm", "7"], env=env,
                         capture_output=True, check=True).stdout.decode("utf-8", "replace")
    readings = [page.strip() for page in out.split("\f")][:len(texts)]
    with open(cache, "w", newline="", encoding="utf-8") as file:
        writer = csv.writer(file)
        writer.writerow(["extracted", "desired"])
        writer.writerows(zip(readings, texts))
    return readings


def ranked_levenshtein(extracted, options, fold):
    if fold:
        extracted, options = extracted.lower(), [o.lower() for o in options]
    scores = [Levenshtein.distance(extracted, o) for o in options]
    # A stable sort keeps the list order on ties, as match does.
    return sorted(range(len(options)), key=scores.__getitem__)[:3]


METHODS = ("built-in", "fitted", "Levenshtein", "Levenshtein (case-insensitive)")


def rank(extracted, options, transitions):
    """The three best candidate positions under each method."""
    index = {o: n for n, o in enumerate(options)}
    builtin = [index[m.value] for m in pyqorn.match(extracted, options, N=3)]
    fitted = [index[m.value] for m in pyqorn.match(extracted, options, N=3, transitionsFilepath=transitions)]
    return dict(zip(METHODS, (builtin, fitted, ranked_levenshtein(extracted, options, False),
                              ranked_levenshtein(extracted, options, True))))


def evaluate(tests, options, transitions):
    """{method: (top-1 hits, top-3 hits)} and the number of tests, for one kind."""
    hits = {m: [0, 0] for m in METHODS}
    for extracted, desired in tests:
        target = options.index(desired)
        for method, best in rank(extracted, options, transitions).items():
            hits[method][0] += best[:1] == [target]
            hits[method][1] += target in best
    return hits, len(tests)


def show(byte):
    return repr(byte.decode("latin-1"))


def confusion_list(confusions, count=8):
    return ", ".join(f"{show(d)} as {show(e)} {n}" for (d, e), n in confusions.most_common(count))


def arguments(description, seed):
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--count", type=int, default=250, help="candidates of each kind (default 250)")
    parser.add_argument("--fonts", nargs="+", default=list(FONTS), choices=list(FONTS))
    parser.add_argument("--workdir", type=Path, help="keep images and readings here and reuse them")
    parser.add_argument("--seed", type=int, default=seed, help=f"draws the candidates (default {seed})")
    return parser


def collect(args):
    """The candidate lists, all candidates in one list, and each font's readings of it."""
    lists = candidates(args.count, random.Random(args.seed))
    texts = [t for kind in KINDS for t in lists[kind]]
    workdir = args.workdir or Path(tempfile.mkdtemp(prefix="fit-evaluation-"))
    workdir.mkdir(parents=True, exist_ok=True)
    with ThreadPoolExecutor(2) as pool:
        readings = dict(zip(args.fonts, pool.map(lambda f: read_font(f, texts, workdir), args.fonts)))
    return lists, texts, readings, workdir


def main():
    parser = arguments(__doc__.split("\n\n")[0], 7)
    parser.add_argument("--alignment", choices=["walk", "plain"])
    parser.add_argument("--smoothing", type=float)
    parser.add_argument("--blend", type=float)
    args = parser.parse_args()
    # Options not given keep the fitter's defaults.
    options = {k: v for k, v in vars(args).items() if k in ("alignment", "smoothing", "blend") and v is not None}

    lists, texts, readings, workdir = collect(args)
    # The readings of the first half of each list give the pairs to fit, the others
    # are ranked against the whole list.
    train = {t for texts in lists.values() for t in texts[: len(texts) // 2]}

    rows, confusions = [], Counter()
    totals = {kind: ({m: [0, 0] for m in METHODS}, [0]) for kind in KINDS}
    for font in args.fonts:
        pairs = list(zip(readings[font], texts))
        fit = pyqorn_fit.fit_transitions([p for p in pairs if p[1] in train], comparison="bytes", **options)
        transitions = workdir / f"{font}-transitions.csv"
        pyqorn_fit.write_transitions(fit.table, transitions)
        confusions += fit.confusions
        exact = sum(e == d for e, d in pairs)
        print(f"{font}: {exact} of {len(pairs)} read exactly; fitted on {fit.pairs} pairs, "
              f"{fit.substitutions} substitutions")
        print(f"  most frequent confusions (desired as read): {confusion_list(fit.confusions)}")
        for kind in KINDS:
            tests = [(e, d) for e, d in pairs if d in lists[kind] and d not in train]
            hits, n = evaluate(tests, lists[kind], str(transitions))
            rows.append((font, kind, hits, n))
            for method in METHODS:
                for j in (0, 1):
                    totals[kind][0][method][j] += hits[method][j]
            totals[kind][1][0] += n
    rows += [("overall", kind, totals[kind][0], totals[kind][1][0]) for kind in KINDS]
    print(f"overall most frequent confusions: {confusion_list(confusions, 12)}")

    print()
    print("Top-1 / top-3 accuracy (%) on held-out pairs")
    names = ["font", "kind", "n"] + [m.replace("Levenshtein (case-insensitive)", "Levenshtein, no case")
                                     for m in METHODS]
    table = [[font, kind, str(n)] + [f"{100 * hits[m][0] / n:.1f} / {100 * hits[m][1] / n:.1f}"
                                     for m in METHODS] for font, kind, hits, n in rows]
    widths = [max(len(r[c]) for r in [names] + table) for c in range(len(names))]
    for r in [names, ["-" * w for w in widths]] + table:
        print("| " + " | ".join(cell.ljust(w) for cell, w in zip(r, widths)) + " |")


if __name__ == "__main__":
    sys.exit(main())
