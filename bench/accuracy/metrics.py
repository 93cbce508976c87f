"""How well a ranking picks: top-1, top-3, and the share of queries that can be accepted
without a look while 99 % of the accepted picks are right."""
import math
from typing import NamedTuple

ACCEPTED_RIGHT = 99  # percent of the accepted picks that must be right


class Metrics(NamedTuple):
    top1: float  # % of the queries whose value is the first pick
    top3: float  # % of the queries whose value is among the first three picks
    accept99: float  # % of the queries accepted, most confident first, at 99 % right
    n: int  # queries


def confidence(top, higher_is_better):
    """How far the runner-up lies behind the pick: d2 - d1 for distances, s1 - s2 for
    similarities; without a runner-up the pick is certain, without a pick nothing is."""
    if not top:
        return -math.inf
    if len(top) == 1:
        return math.inf
    return top[0][1] - top[1][1] if higher_is_better else top[1][1] - top[0][1]


def accepted_share(confidences, right):
    """The largest number of queries that can be accepted, most confident first, with
    at least 99 % of them right. Queries of equal confidence are accepted together:
    nothing tells them apart."""
    order = sorted(range(len(right)), key=lambda i: -confidences[i])
    best = accepted = correct = 0
    for position, i in enumerate(order):
        accepted += 1
        correct += right[i]
        last_of_group = position + 1 == len(order) or confidences[order[position + 1]] != confidences[i]
        if last_of_group and 100 * correct >= ACCEPTED_RIGHT * accepted:
            best = accepted
    return best


def measure(rankings, dataset, higher_is_better=False):
    """The metrics of rankings (for each query, its top picks as (candidate position,
    distance or score), best first) on a data set. An empty query is a miss whatever
    the ranking, and is never accepted."""
    n = len(dataset.queries)
    if len(rankings) != n:
        raise ValueError(f"{len(rankings)} rankings for {n} queries")
    if n == 0:
        return Metrics(0.0, 0.0, 0.0, 0)
    first = three = 0
    right, confidences = [], []
    for query, truth, top in zip(dataset.queries, dataset.truths, rankings):
        if not query:
            right.append(False)
            confidences.append(-math.inf)
            continue
        picks = [position for position, _ in top[:3]]
        first += bool(picks) and picks[0] == truth
        three += truth in picks
        right.append(bool(picks) and picks[0] == truth)
        confidences.append(confidence(top, higher_is_better))
    return Metrics(100 * first / n, 100 * three / n, 100 * accepted_share(confidences, right) / n, n)


def score(ranker, dataset, higher_is_better=None):
    """Ranks the data set's queries with `ranker` (queries, candidates) -> top picks and
    measures them. higher_is_better: whether the ranker gives scores rather than
    distances; by default its attribute of that name, or False."""
    if higher_is_better is None:
        higher_is_better = getattr(ranker, "higher_is_better", False)
    return measure(ranker(dataset.queries, dataset.candidates), dataset, higher_is_better)
