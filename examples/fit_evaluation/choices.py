"""How the fitter's options change the ranking of held-out readings.

Uses readings of another draw of candidates than evaluate.py's (seed 11, not 7), so
the defaults are not chosen on the pairs that the evaluation reports. Each font's
pairs are split in two halves by candidate; a table fitted on either half ranks the
readings of the other, so every reading is ranked once. Prints top-1 and top-3
accuracy (%) and the mean reciprocal rank of the true candidate, for all pairs and
for a fit on 60 pairs a font.
"""
import random
import sys
import tempfile
from pathlib import Path

import pyqorn
import pyqorn_fit

import evaluate

VARIANTS = (
    [{"alignment": a} for a in ("walk", "plain")]
    + [{"smoothing": s} for s in (0.1, 0.25, 1.0, 2.0, 4.0)]
    + [{"blend": b} for b in (0.0, 0.1, 0.5)]
)


def score(lists, texts, readings, options, limit, transitions):
    hits, top3, reciprocal, n = 0, 0, 0.0, 0
    halves = [{t for v in lists.values() for t in v[: len(v) // 2]},
              {t for v in lists.values() for t in v[len(v) // 2:]}]
    for font, read in readings.items():
        pairs = list(zip(read, texts))
        for train in halves:
            fitting = [p for p in pairs if p[1] in train]
            if limit:
                fitting = random.Random(1).sample(fitting, min(limit, len(fitting)))
            pyqorn_fit.write_transitions(pyqorn_fit.fit_transitions(fitting, comparison="bytes", **options).table,
                                          transitions)
            for extracted, desired in pairs:
                if desired in train:
                    continue
                options_list = next(v for v in lists.values() if desired in v)
                best = [m.value for m in pyqorn.match(extracted, options_list, N=10,
                                                      transitionsFilepath=transitions)]
                hits += best[:1] == [desired]
                top3 += desired in best[:3]
                reciprocal += 1 / (best.index(desired) + 1) if desired in best else 0.0
                n += 1
    return f"{100 * hits / n:5.1f} / {100 * top3 / n:5.1f} / {reciprocal / n:.4f}"


def main():
    args = evaluate.arguments(__doc__.split("\n\n")[0], 11).parse_args()
    lists, texts, readings, workdir = evaluate.collect(args)
    transitions = str(workdir / "choices-transitions.csv")
    print("options (defaults otherwise)       | all pairs              | 60 pairs a font")
    for options in [{}] + VARIANTS:
        name = ", ".join(f"{k}={v}" for k, v in options.items()) or "defaults"
        print(f"{name:<34} | " + " | ".join(score(lists, texts, readings, options, limit, transitions)
                                            for limit in (0, 60)), flush=True)


if __name__ == "__main__":
    sys.exit(main())
