"""How often a ranker picks the right candidate for recognised text, against
general-purpose peers, on data we make ourselves: values read back by tesseract from
degraded renderings, and values garbled by one kind of error at a time.

`bench/accuracy/run PYTHON` installs what is needed, builds the data once into
build/accuracy/ and writes bench/accuracy/results.md. From the repository's root the
same pieces serve a script; the data sets are built on first use (about a quarter of
an hour on two cores) and read from the cache afterwards:

    from bench.accuracy import index_ranker, load_sets, score

    sets = load_sets(split="tune")  # choose constants on this half only
    quick = [d for d in sets if d.kind in ("OCR", "mixed form errors")]  # some ten seconds a ranker
    for options in ({}, {"transitionsFilepath": "fitted.csv"}):
        ranker = index_ranker(str(options), **options)  # options go to Index unchanged
        for dataset in quick:
            metrics = score(ranker, dataset)  # Metrics(top1, top3, accept99, n), in %
            print(options, dataset.name, dataset.kind, f"{metrics.top1:.1f}", f"{metrics.accept99:.1f}")

A ranker is any callable (queries, candidates) -> for each query its top three
[(candidate position, distance or score)], best first; a `higher_is_better`
attribute (or score's argument of that name) tells scores from distances. peers()
gives the rapidfuzz ones (peers(more=True) adds token_sort_ratio, token_set_ratio,
partial_ratio and WRatio); subset(dataset, "accents") keeps the queries whose value
has a letter outside ASCII. The rankers of the report are listed in evaluate.OURS.

A second recogniser of another kind: load_recogniser_sets(split) gives the readings of
TrOCR's handwriting and printed models, stored in bench/accuracy/data/trocr.json (made
by `python -m bench.accuracy.trocr`, which needs torch and transformers, and resumes a
run cut short), each field against a crowded list of tens of thousands of candidates
(crowded.py). `python -m bench.accuracy.recognisers` writes results-recognisers.md:
more peers, the rules across recognisers, and tables adapted without labels.
"""
from .metrics import Metrics, measure, score
from .rankers import Ranker, index_ranker, peers
from .sets import DEFAULT_SEED, DataSet, load_recogniser_sets, load_sets, subset
from .values import fold_accents

__all__ = ["DEFAULT_SEED", "DataSet", "Metrics", "Ranker", "fold_accents", "index_ranker", "load_recogniser_sets",
           "load_sets", "measure", "peers", "score", "subset"]
