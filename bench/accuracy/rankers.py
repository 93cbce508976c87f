"""The rankers compared: general-purpose peers from rapidfuzz, and pyqorn_index.Index
with given options. A ranker is called as ranker(queries, candidates) and gives each
query's top three as [(candidate position, distance or score)], best first, ties in
candidate order."""
from dataclasses import dataclass
from typing import Callable, List, Sequence, Tuple

import numpy

from .values import fold_accents

TOP = 3
_ROWS_AT_ONCE = 2_000  # queries per distance matrix, to bound its memory

Rankings = List[List[Tuple[int, float]]]


@dataclass(frozen=True)
class Ranker:
    name: str
    rank: Callable[[Sequence[str], Sequence[str]], Rankings]
    higher_is_better: bool = False

    def __call__(self, queries, candidates):
        return self.rank(queries, candidates)


def top_of_matrix(matrix, higher_is_better):
    """Each row's best TOP columns as [(column, value)], ties in column order."""
    keys = -matrix if higher_is_better else matrix
    count = min(TOP, keys.shape[1])
    if count == 0:
        return [[] for _ in range(keys.shape[0])]
    worst_kept = numpy.partition(keys, count - 1, axis=1)[:, count - 1]
    tops = []
    for row, limit, values in zip(keys, worst_kept, matrix):
        columns = numpy.flatnonzero(row <= limit)
        columns = columns[numpy.lexsort((columns, row[columns]))][:count]
        tops.append([(int(c), float(values[c])) for c in columns])
    return tops


def _matrix_ranker(name, scorer, prepare, higher_is_better):
    """A peer that scores every pair with rapidfuzz's cdist on every core, after
    `prepare` is applied to both sides."""
    from rapidfuzz import process

    def rank(queries, candidates):
        prepared = [prepare(c) for c in candidates]
        tops = []
        for start in range(0, len(queries), _ROWS_AT_ONCE):
            rows = [prepare(q) for q in queries[start:start + _ROWS_AT_ONCE]]
            tops += top_of_matrix(process.cdist(rows, prepared, scorer=scorer, workers=-1), higher_is_better)
        return tops

    return Ranker(name, rank, higher_is_better)


# What each peer is, by name.
PEERS = {
    "Levenshtein": "rapidfuzz's Levenshtein distance on lower-cased text",
    "Levenshtein folded": "the same with accents folded on both sides first",
    "ratio": "fuzz.ratio, a similarity, with utils.default_process on both sides",
    "ratio folded": "the same with accents folded on both sides first",
}


# The scorers a user picks among for data like theirs, each with utils.default_process.
MORE_PEERS = {
    "Levenshtein processed": "rapidfuzz's Levenshtein distance with utils.default_process on both sides",
    "token_sort_ratio": "fuzz.token_sort_ratio with utils.default_process",
    "token_set_ratio": "fuzz.token_set_ratio with utils.default_process",
    "partial_ratio": "fuzz.partial_ratio with utils.default_process",
    "WRatio": "fuzz.WRatio with utils.default_process",
}


def _processed(text):
    from rapidfuzz import utils

    return utils.default_process(text)


def _processed_folded(text):
    from rapidfuzz import utils

    return utils.default_process(fold_accents(text))


def peers(more=False):
    """rapidfuzz's Levenshtein distance on lower-cased text and fuzz.ratio with its
    default processing, each also with accents folded on both sides first; with
    `more`, also the scorers of MORE_PEERS, each with and without accents folded."""
    from rapidfuzz import fuzz
    from rapidfuzz.distance import Levenshtein

    rankers = [
        _matrix_ranker("Levenshtein", Levenshtein.distance, str.lower, False),
        _matrix_ranker("Levenshtein folded", Levenshtein.distance, lambda text: fold_accents(text).lower(), False),
        _matrix_ranker("ratio", fuzz.ratio, _processed, True),
        _matrix_ranker("ratio folded", fuzz.ratio, _processed_folded, True),
    ]
    if more:
        scorers = {"Levenshtein processed": (Levenshtein.distance, False), "token_sort_ratio": (fuzz.token_sort_ratio, True),
                   "token_set_ratio": (fuzz.token_set_ratio, True), "partial_ratio": (fuzz.partial_ratio, True),
                   "WRatio": (fuzz.WRatio, True)}
        for name, (scorer, higher_is_better) in scorers.items():
            rankers.append(_matrix_ranker(name, scorer, _processed, higher_is_better))
            rankers.append(_matrix_ranker(f"{name} folded", scorer, _processed_folded, higher_is_better))
    return rankers


def index_ranker(name="Index", **options):
    """pyqorn_index.Index(candidates, **options), ranking with match_many on every core.
    Options pass to Index unchanged."""
    from pyqorn_index import Index

    def rank(queries, candidates):
        hits = Index(candidates, **options).match_many(queries, N=TOP, workers=0)
        return [[(hit.index, hit.distance) for hit in top] for top in hits]

    return Ranker(name, rank, False)


# The peers of the fields of several words, by name: rapidfuzz's scorers, each with
# utils.default_process on both sides, and each again with accents folded first
# ("<name> folded").
WORD_PEERS = {
    "Levenshtein processed": "rapidfuzz's Levenshtein distance",
    "ratio": "fuzz.ratio, a similarity of the two texts",
    "token_sort_ratio": "fuzz.token_sort_ratio: ratio of the words in sorted order",
    "token_set_ratio": "fuzz.token_set_ratio: ratio of the words both sides share against each side's rest",
    "partial_ratio": "fuzz.partial_ratio: ratio of the shorter text against its best stretch of the longer",
    "WRatio": "fuzz.WRatio: the best of ratio, the partial and the token ratios, weighted by the lengths",
}


def word_peers():
    """The scorers of WORD_PEERS with utils.default_process, each also with accents
    folded on both sides first."""
    from rapidfuzz import fuzz, utils
    from rapidfuzz.distance import Levenshtein

    scorers = {"Levenshtein processed": (Levenshtein.distance, False), "ratio": (fuzz.ratio, True),
               "token_sort_ratio": (fuzz.token_sort_ratio, True), "token_set_ratio": (fuzz.token_set_ratio, True),
               "partial_ratio": (fuzz.partial_ratio, True), "WRatio": (fuzz.WRatio, True)}
    rankers = []
    for name, (scorer, higher_is_better) in scorers.items():
        rankers.append(_matrix_ranker(name, scorer, utils.default_process, higher_is_better))
        rankers.append(_matrix_ranker(f"{name} folded", scorer, lambda text: utils.default_process(fold_accents(text)),
                                      higher_is_better))
    return rankers
