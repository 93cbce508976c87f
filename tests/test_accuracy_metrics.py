"""The accuracy benchmark's metrics on small rankings whose answers are known: top-k,
accept@99 with ties in confidence taken together, and empty readings as misses."""
import importlib.util
from pathlib import Path
from types import SimpleNamespace

import pytest

# Loaded from its file: the benchmark is not installed with the package, and its
# metrics need nothing but the standard library.
_spec = importlib.util.spec_from_file_location(
    "accuracy_metrics", Path(__file__).resolve().parent.parent / "bench" / "accuracy" / "metrics.py")
metrics = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(metrics)


def ranked(pick, first, runner_up, runner_up_value):
    """A top-2 ranking: the pick with its value, then the runner-up with its own."""
    return [(pick, first), (runner_up, runner_up_value)]


def many_confident(right, wrong):
    """`right` right picks, then `wrong` wrong ones, each less confident than the last."""
    count = right + wrong
    rankings = [ranked(0 if i < right else 1, 0.0, 2, float(count - i)) for i in range(count)]
    return rankings, [0] * count, ["q"] * count


@pytest.mark.parametrize("rankings, truths, queries, higher_is_better, expected", [
    # Margins 3, 2, 2, 1: the two queries at margin 2 (one of them wrong) go in
    # together, so only the first query can be accepted.
    ([ranked(0, 1.0, 1, 4.0), ranked(0, 1.0, 1, 3.0), ranked(1, 1.0, 0, 3.0), ranked(0, 1.0, 1, 2.0)],
     [0, 0, 0, 0], ["a", "b", "c", "d"], False, (75.0, 100.0, 25.0, 4)),
    # The same as similarities: s1 - s2 orders them.
    ([ranked(0, 9.0, 1, 6.0), ranked(0, 9.0, 1, 7.0), ranked(1, 9.0, 0, 7.0), ranked(0, 9.0, 1, 8.0)],
     [0, 0, 0, 0], ["a", "b", "c", "d"], True, (75.0, 100.0, 25.0, 4)),
    # A truth in third place counts for top-3 only; an empty reading is a miss, even
    # when the ranking names the truth with the widest margin, and is never accepted.
    ([[(1, 0.0), (2, 1.0), (0, 2.0)], ranked(0, 0.0, 1, 9.0), ranked(0, 0.0, 1, 1.0)],
     [0, 0, 0], ["a", "", "c"], False, (100 / 3, 200 / 3, 0.0, 3)),
])
def test_metrics_of_small_rankings(rankings, truths, queries, higher_is_better, expected):
    dataset = SimpleNamespace(queries=queries, truths=truths)
    assert tuple(metrics.measure(rankings, dataset, higher_is_better)) == pytest.approx(expected)


@pytest.mark.parametrize("right, wrong, accepted", [
    (99, 1, 100.0),  # 99 % right: all accepted
    (98, 2, 98.0),  # 98 of 99 is under 99 %: the wrong ones stay out
])
def test_accept99_at_its_bound(right, wrong, accepted):
    rankings, truths, queries = many_confident(right, wrong)
    dataset = SimpleNamespace(queries=queries, truths=truths)
    assert metrics.measure(rankings, dataset).accept99 == pytest.approx(accepted)
