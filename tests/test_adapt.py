"""Adapting a table to a recognizer from its readings and the candidates alone: it
learns a confusion the built-in table lacks, leaves readings without one as they
were, gives the same table for the same seed, and refuses too few readings."""
import random
import string

import pytest

from pyqorn_fit import adapt_transitions, transitions_content, write_transitions
import pyqorn_fit.adapt
from pyqorn_fit.adapt import MIN_READINGS
from pyqorn_index import Index

LETTERS = string.ascii_lowercase.replace("r", "").replace("x", "")


def words(count, rng):
    """Distinct words of seven to ten letters, each with one "r"."""
    found = {}
    while len(found) < count:
        body = [rng.choice(LETTERS) for _ in range(rng.randrange(6, 10))]
        body.insert(rng.randrange(1, len(body)), "r")
        found.setdefault("".join(body), None)
    return list(found)


def confused_readings(count=600, crowded=150, seed=1):
    """(readings, candidates, truths) of a recognizer that reads every "r" as "x",
    which the built-in table does not price. The first `crowded` words have a
    neighbour among the candidates without the "r": under the built-in costs a
    reading of such a word is nearer that neighbour (an extra letter costs less than a
    wrong one)."""
    rng = random.Random(seed)
    values = words(count, rng)
    candidates = values + [w.replace("r", "") for w in values[:crowded]]
    readings = [w.replace("r", "x") for w in values]
    return readings, candidates, list(range(count))


def top1(readings, candidates, truths, adapted=None, tmp_path=None, comparison="text"):
    path = ""
    if adapted is not None:
        path = str(tmp_path / "adapted.csv")
        write_transitions(adapted.table, path, adapted.label)
    hits = Index(candidates, path, comparison=comparison).match_many(readings, N=1)
    return sum(top[0].index == truth for top, truth in zip(hits, truths))


@pytest.mark.parametrize("comparison", ["text", "bytes"])
def test_a_consistent_confusion_the_builtin_table_lacks_is_learned(tmp_path, comparison):
    readings, candidates, truths = confused_readings()
    adapted = adapt_transitions(readings, candidates, comparison=comparison)
    assert adapted.adapted
    assert adapted.rounds[0].kept and adapted.rounds[0].gain > 0
    assert adapted.table[b"r"][b"x"] > 0.5
    # The crowded words' readings go to the neighbour without the table, to their
    # own word with it.
    before = top1(readings, candidates, truths, comparison=comparison)
    after = top1(readings, candidates, truths, adapted, tmp_path, comparison)
    assert after == len(readings)
    if comparison == "text":
        assert before == len(readings) - 150


def test_the_text_rules_travel_in_the_label(tmp_path):
    readings, candidates, _ = confused_readings()
    adapted = adapt_transitions(readings, candidates)
    assert adapted.label == adapted.rules.label()
    assert adapted.label.startswith("text ")


def test_readings_without_a_consistent_confusion_rank_no_worse(tmp_path):
    # One wrong letter in a random place, the wrong letter random too: nothing to learn.
    rng = random.Random(2)
    candidates = words(800, rng)
    truths = rng.sample(range(len(candidates)), 500)
    readings = []
    for truth in truths:
        w = list(candidates[truth])
        if rng.random() < 0.6:
            w[rng.randrange(len(w))] = rng.choice(LETTERS)
        readings.append("".join(w))
    adapted = adapt_transitions(readings, candidates)
    assert not adapted.adapted
    assert top1(readings, candidates, truths, adapted, tmp_path) >= top1(readings, candidates, truths)


def test_the_builtin_table_stands_when_no_round_helps(tmp_path):
    # Readings equal to their candidates: every margin is whole already.
    candidates = words(300, random.Random(3))
    adapted = adapt_transitions(candidates, candidates)
    assert not adapted.adapted
    assert adapted.rounds and not adapted.rounds[0].kept
    path = tmp_path / "builtin.csv"
    write_transitions(adapted.table, path, adapted.label)
    probes = [w[1:] + "q" for w in candidates] + [w.upper() for w in candidates[:50]]
    assert (Index(candidates, str(path)).match_many(probes, N=3)
            == Index(candidates).match_many(probes, N=3))


def test_the_same_seed_gives_the_same_table():
    readings, candidates, _ = confused_readings(count=400, crowded=100)
    first, again = (adapt_transitions(readings, candidates, seed=7) for _ in range(2))
    assert transitions_content(first.table, first.label) == transitions_content(again.table, again.label)
    assert first.rounds == again.rounds
    other = adapt_transitions(readings, candidates, seed=8)
    assert other.rounds != first.rounds  # another share of the readings is held out


@pytest.mark.parametrize("rounds", [1, 2])
def test_a_round_after_a_kept_one_starts_from_its_picks(tmp_path, rounds):
    readings, candidates, truths = confused_readings()
    adapted = adapt_transitions(readings, candidates, rounds=rounds)
    # The first round learns the confusion; a second finds nothing more to gain, and
    # the first round's table stays.
    assert [r.kept for r in adapted.rounds] == [True, False][:rounds]
    assert adapted.table == adapt_transitions(readings, candidates, rounds=1).table
    assert top1(readings, candidates, truths, adapted, tmp_path) == len(readings)


# 300 readings: 90 held out, 210 left, each with a sure pick.
@pytest.mark.parametrize("limit, value, held_out, pairs", [
    ("MAX_HELD_OUT", 89, 89, 211),
    ("MAX_HELD_OUT", 91, 90, 210),
    ("MAX_FITTED", 209, 90, 209),
    ("MAX_FITTED", 211, 90, 210),
    ("MAX_PAIRS", 209, 90, 209),
    ("MAX_PAIRS", 211, 90, 210),
])
def test_the_readings_ranked_and_the_pairs_fitted_are_bounded(monkeypatch, limit, value, held_out, pairs):
    monkeypatch.setattr(pyqorn_fit.adapt, limit, value)
    readings, candidates, _ = confused_readings(count=300, crowded=0)
    adapted = adapt_transitions(readings, candidates)
    assert (adapted.held_out, adapted.rounds[0].pairs) == (held_out, pairs)


@pytest.mark.parametrize("usable, refused", [(MIN_READINGS - 1, True), (MIN_READINGS, False)])
def test_too_few_readings_are_refused(usable, refused):
    readings, candidates, _ = confused_readings(count=MIN_READINGS)
    # Empty readings, and readings of blanks alone, are not counted.
    readings = readings[:usable] + ["", "  \t"]
    if refused:
        with pytest.raises(ValueError, match=f"at least {MIN_READINGS} readings that are not empty, not {usable}"):
            adapt_transitions(readings, candidates)
    else:
        assert adapt_transitions(readings, candidates).readings == usable


@pytest.mark.parametrize("options, message", [
    ({"rounds": 0}, "rounds must be at least 1"),
    ({"comparison": "words"}, "comparison must be one of"),
])
def test_options_out_of_range_are_refused(options, message):
    readings, candidates, _ = confused_readings(count=MIN_READINGS)
    with pytest.raises(ValueError, match=message):
        adapt_transitions(readings, candidates, **options)


def test_a_single_candidate_is_refused():
    with pytest.raises(ValueError, match="at least two candidates"):
        adapt_transitions(["abc"] * MIN_READINGS, ["abc"])


@pytest.mark.parametrize("max_pairs", [50, 400])
def test_readings_are_ranked_for_sure_pairs_only_until_enough_are_sure(monkeypatch, max_pairs):
    # Every pick of these readings is sure: the fitted share is ranked a share at a
    # time, and no further than the pairs need, a tenth more.
    monkeypatch.setattr(pyqorn_fit.adapt, "MAX_PAIRS", max_pairs)
    ranked = []
    rank = pyqorn_fit.adapt._rank
    monkeypatch.setattr(pyqorn_fit.adapt, "_rank", lambda index, readings, workers: (
        ranked.append(len(readings)), rank(index, readings, workers))[1])
    readings, candidates, _ = confused_readings(count=600, crowded=0)
    adapted = adapt_transitions(readings, candidates)
    held_out = adapted.held_out
    fitted = min(len(readings) - held_out, pyqorn_fit.adapt.MAX_FITTED)
    assert adapted.rounds[0].pairs == min(max_pairs, fitted)
    # The held-out readings with the first share, then again under the fitted table.
    assert ranked == [held_out + min(fitted, -(-11 * max_pairs // 10)), held_out]
