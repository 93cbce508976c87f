"""pyqorn_index.confidence: a calibrated confidence for each pick, without labels from
the candidates and with labels from pairs; thresholds for a precision, files, the
figure."""
import importlib
import json
import math
import os
import random
import subprocess
import sys
from pathlib import Path

import pytest

from pyqorn_index import Hit, Index
from pyqorn_index import confidence
from pyqorn_index.confidence import (MIN_CANDIDATES, MIN_READINGS, PRECISIONS, Calibration, CalibrationError,
                                     Tradeoff)

COMPARISONS = ["text", "bytes"]
LETTERS = "abcdefghijklmnopqrstuvwxyz"


def words(count, seed=1):
    """Distinct made-up words of 3 to 9 letters, capitalised."""
    rng = random.Random(seed)
    found = {}
    while len(found) < count:
        word = "".join(rng.choice(LETTERS) for _ in range(rng.randint(3, 9))).capitalize()
        found.setdefault(word, None)
    return list(found)


def misread(word, rng):
    """The word with one letter wrong or missing, now and then read right."""
    at = rng.randrange(len(word))
    roll = rng.random()
    if roll < 0.2:
        return word
    if roll < 0.6:
        return word[:at] + rng.choice(LETTERS) + word[at + 1:]
    return word[:at] + word[at + 1:]


def readings(candidates, count, seed=2):
    rng = random.Random(seed)
    truths = [rng.randrange(len(candidates)) for _ in range(count)]
    return [misread(candidates[t], rng) for t in truths], truths


CANDIDATES = words(300)


@pytest.fixture(scope="module", params=COMPARISONS)
def calibrated(request):
    """(index, readings, truths, calibration without labels) for each comparison."""
    index = Index(CANDIDATES, comparison=request.param)
    read, truths = readings(CANDIDATES, 400)
    return index, read, truths, Calibration.from_candidates(index, read, samples=3000)


@pytest.mark.parametrize("length", [3, 6, 12])
@pytest.mark.parametrize("distance", [0.0, 0.6, 1.5, 3.0])
def test_confidence_never_falls_as_the_margin_widens(calibrated, distance, length):
    *_, calibration = calibrated
    margins = [0.0, 0.1, 0.3, 0.6, 0.9, 1.2, 2.0, 3.0, 4.5, 5.0, 8.0]
    values = [calibration.confidence_of(distance, margin, length) for margin in margins]
    assert values == sorted(values)
    assert values[-1] > values[0]
    assert all(0.0 <= v <= 1.0 for v in values)


def test_a_lone_hit_counts_as_a_runner_up_beyond_the_cap(calibrated):
    *_, calibration = calibrated
    assert calibration.confidence([Hit("Oslo", 0.0, 0)]) == calibration.confidence_of(0.0, None, 4) \
        == calibration.confidence_of(0.0, confidence.MARGIN_CAP, 4)


def test_accepting_by_precision_keeps_its_word_on_readings_like_the_users(calibrated):
    index, read, truths, calibration = calibrated
    # Other readings of the same kind, whose truth is known.
    fresh, fresh_truths = readings(CANDIDATES, 2000, seed=3)
    rankings = index.match_many(fresh, N=2, within=confidence.MARGIN_CAP)
    right = [hits[0].index == t for hits, t in zip(rankings, fresh_truths)]
    values = calibration.confidences(rankings, fresh)
    for trade in calibration.tradeoff(rankings, (0.9, 0.95), fresh):
        taken = [v >= trade.threshold for v in values]
        assert sum(taken) / len(taken) == pytest.approx(trade.share)
        assert sum(t and r for t, r in zip(taken, right)) / sum(taken) >= trade.precision - 0.02
        assert trade.expected >= trade.precision


@pytest.mark.parametrize("comparison", COMPARISONS)
def test_few_drawn_readings_never_claim_high_confidence(comparison):
    index = Index(CANDIDATES, comparison=comparison)
    read, _ = readings(CANDIDATES, 100)
    few = Calibration.from_candidates(index, read, samples=200)
    assert max(few.levels) < 0.99  # 200 drawn readings, every pick right, support 98.7 % at most
    assert few.threshold(0.999) is None
    rankings = index.match_many(read, N=2)
    assert few.tradeoff(rankings, [0.999])[0] == Tradeoff(0.999, None, 0.0, 0.0)
    many = Calibration.from_candidates(index, read, samples=4000)
    assert max(many.levels) > max(few.levels)


@pytest.mark.parametrize("comparison", COMPARISONS)
def test_labelled_pairs_that_are_all_right_still_claim_only_what_their_number_supports(comparison):
    index = Index(CANDIDATES, comparison=comparison)
    pairs = [(c, c) for c in CANDIDATES[:30]]
    calibration = Calibration.from_pairs(index, pairs)
    assert calibration.levels[-1] == pytest.approx(confidence.wilson_lower(30, 30))
    assert calibration.levels[-1] < 0.95


@pytest.mark.parametrize("comparison", COMPARISONS)
@pytest.mark.parametrize("count, fails", [(MIN_CANDIDATES - 1, True), (MIN_CANDIDATES, False)])
def test_too_few_candidates_say_so(comparison, count, fails):
    index = Index(CANDIDATES[:count], comparison=comparison)
    pairs = [(c, c) for c in CANDIDATES[:count]] * MIN_READINGS
    if fails:
        with pytest.raises(CalibrationError, match="candidate"):
            Calibration.from_candidates(index, samples=100)
        with pytest.raises(CalibrationError, match="candidate"):
            Calibration.from_pairs(index, pairs)
    else:
        Calibration.from_candidates(index, samples=100)
        Calibration.from_pairs(index, pairs)


@pytest.mark.parametrize("count, fails", [(MIN_READINGS - 1, True), (MIN_READINGS, False)])
def test_too_few_readings_say_so(count, fails):
    index = Index(CANDIDATES)
    # Empty readings and blanks tell nothing and do not count.
    read = CANDIDATES[:count] + ["", "   "] * 10
    pairs = [(c, c) for c in CANDIDATES[:count]] + [("", CANDIDATES[0])] * 10
    if fails:
        with pytest.raises(CalibrationError, match=f"{count} reading"):
            Calibration.from_candidates(index, read, samples=100)
        with pytest.raises(CalibrationError, match=f"{count} labelled"):
            Calibration.from_pairs(index, pairs)
    else:
        Calibration.from_candidates(index, read, samples=100)
        Calibration.from_pairs(index, pairs)


def test_an_empty_reading_or_no_hit_has_no_confidence(calibrated):
    index, *_, calibration = calibrated
    hits = index.match("", N=2)
    assert calibration.confidence(hits, "  ") == 0.0
    assert calibration.confidence([]) == 0.0
    assert calibration.confidences([hits, []], ["", "x"]) == [0.0, 0.0]


@pytest.mark.parametrize("comparison", COMPARISONS)
def test_pairs_read_wrong_give_low_confidence_and_right_ones_high(comparison):
    index = Index(CANDIDATES, comparison=comparison)
    rng = random.Random(5)
    read, truths = readings(CANDIDATES, 600, seed=6)
    # Half the labels name another value than the one read: the pick of those is wrong.
    pairs = [(r, CANDIDATES[t] if rng.random() < 0.5 else CANDIDATES[(t + 1) % len(CANDIDATES)])
             for r, t in zip(read, truths)]
    calibration = Calibration.from_pairs(index, pairs)
    assert calibration.source == "pairs" and calibration.comparison == comparison
    rankings = index.match_many(read, N=2)
    values = calibration.confidences(rankings, read)
    assert max(values) < 0.8  # half of every kind of pick is wrong
    honest = Calibration.from_pairs(index, [(r, CANDIDATES[t]) for r, t in zip(read, truths)])
    assert max(honest.confidences(rankings, read)) > 0.97


def test_the_same_seed_draws_the_same_calibration():
    index = Index(CANDIDATES)
    read, _ = readings(CANDIDATES, 200)
    first = Calibration.from_candidates(index, read, samples=500, seed=7)
    assert Calibration.from_candidates(index, read, samples=500, seed=7) == first
    assert Calibration.from_candidates(index, read, samples=500, seed=8) != first


def test_rankings_given_stand_for_ranking_the_readings_again(calibrated):
    index, read, *_ = calibrated
    rankings = index.match_many(read, N=2, within=confidence.MARGIN_CAP)
    assert Calibration.from_candidates(index, read, rankings=rankings, samples=500) == \
        Calibration.from_candidates(index, read, samples=500)
    with pytest.raises(ValueError, match="rankings for"):
        Calibration.from_candidates(index, read, rankings=rankings[:-1], samples=500)


def test_a_calibration_without_readings_assumes_an_unknown_recogniser():
    index = Index(CANDIDATES)
    calibration = Calibration.from_candidates(index, samples=1000)
    assert 0.9 < calibration.levels[-1] < 1.0
    assert calibration.confidence_of(0.0, 5.0, 6) > calibration.confidence_of(1.0, 0.0, 6)


def test_thresholds_rise_with_the_precision_and_shares_fall(calibrated):
    index, read, _, calibration = calibrated
    rankings = index.match_many(read, N=2)
    trades = calibration.tradeoff(rankings, PRECISIONS, read)
    assert [t.precision for t in trades] == list(PRECISIONS)
    shares = [t.share for t in trades]
    assert shares == sorted(shares, reverse=True)
    reached = [t.threshold for t in trades if t.threshold is not None]
    assert reached == sorted(reached)
    # Without rankings a threshold is the precision itself: each pick accepted is
    # that likely right.
    assert calibration.threshold(0.9) == 0.9
    with pytest.raises(ValueError, match="precision"):
        calibration.threshold(1.5)


@pytest.mark.parametrize("comparison", COMPARISONS)
def test_a_saved_calibration_reads_back_equal(calibrated, tmp_path, comparison):
    index, read, _, calibration = calibrated
    path = tmp_path / "city.calibration.json"
    calibration.save(path)
    loaded = Calibration.load(path)
    assert loaded == calibration
    rankings = index.match_many(read, N=2)
    assert loaded.confidences(rankings) == calibration.confidences(rankings)
    assert json.loads(path.read_text())["format"] == "pyqorn-calibration"


GOOD = ('{"format": "pyqorn-calibration", "version": 1, "comparison": "text", "source": "pairs", "readings": 3,'
        ' "coefficients": [0, 1, 0, 0, 0, 0, 0, 0, 0, 0], "scores": [0, 1], "levels": [0.5, 0.9]}')


def test_a_calibration_file_is_small_json(tmp_path):
    path = tmp_path / "made.json"
    path.write_text(GOOD)
    calibration = Calibration.load(path)
    assert calibration.confidence_of(0.0, 0.0, 5) == 0.5  # score 0: the lower level
    assert calibration.confidence_of(0.0, 0.5, 5) == pytest.approx(0.7)  # halfway between the levels
    assert calibration.confidence_of(0.0, 4.0, 5) == 0.9


@pytest.mark.parametrize("content, message", [
    ("not json", "not a calibration"),
    ('{"format": "other"}', "not a calibration"),
    ('{"format": "pyqorn-calibration", "version": 99}', "version 99"),
    ('{"format": "pyqorn-calibration", "version": 1, "levels": [0.5]}', "lacks"),
    (GOOD.replace('"levels": [0.5, 0.9]', '"levels": [0.9, 0.5]'), "ascend"),
    (GOOD.replace('"levels": [0.5, 0.9]', '"levels": [0.5, 1.5]'), "between 0 and 1"),
    (GOOD.replace('"coefficients": [0, 1, 0, 0, 0, 0, 0, 0, 0, 0]', '"coefficients": [0, 1]'), "of 2 terms"),
])
def test_a_file_that_is_no_calibration_is_refused(tmp_path, content, message):
    path = tmp_path / "bad.json"
    path.write_text(content)
    with pytest.raises(ValueError, match=message):
        Calibration.load(path)


@pytest.mark.parametrize("comparison", COMPARISONS)
def test_the_costs_of_reading_one_character_for_another_are_the_index_tables(tmp_path, comparison):
    table = tmp_path / "table.csv"
    # Reading "x" for "o" is nearly free in this table, and in no built-in one.
    table.write_text("x,o\nx,0.95\n" if comparison == "bytes" else "text,o\nx,0.95\n")
    plain = confidence._Costs(Index(CANDIDATES, comparison=comparison), CANDIDATES + ["x"])
    fitted = confidence._Costs(Index(CANDIDATES, str(table), comparison=comparison), CANDIDATES + ["x"])
    assert plain.pair("x", "o") == 1.0
    assert fitted.pair("x", "o") == pytest.approx(0.05)
    assert fitted.pair("o", "o") == plain.pair("O", "o") == 0.0


def test_the_figure_needs_matplotlib_and_says_so(calibrated, monkeypatch):
    index, read, _, calibration = calibrated
    real = importlib.import_module

    def without_matplotlib(name, *args):
        if name.startswith("matplotlib"):
            raise ImportError(f"No module named {name!r}")
        return real(name, *args)

    monkeypatch.setattr(importlib, "import_module", without_matplotlib)
    with pytest.raises(ImportError, match="pip install matplotlib"):
        calibration.plot(index.match_many(read[:50], N=2))


def test_the_figure_shows_the_trade_off(calibrated, tmp_path):
    pytest.importorskip("matplotlib")
    import matplotlib

    matplotlib.use("Agg")
    index, read, _, calibration = calibrated
    path = tmp_path / "tradeoff.png"
    ax = calibration.plot(index.match_many(read, N=2), read, path=path)
    assert path.stat().st_size > 0
    assert "precision" in ax.get_xlabel()


def test_wilson_lower_bound_on_both_sides_of_its_counts():
    assert confidence.wilson_lower(0, 0) == 0.0
    assert confidence.wilson_lower(0, 10) == 0.0
    assert 0.95 < confidence.wilson_lower(1000, 1000) < 0.998
    assert confidence.wilson_lower(90, 100) < 0.9 < confidence.wilson_lower(95, 100)
    assert math.isclose(confidence.wilson_lower(50, 100), 0.4183, abs_tol=1e-3)


@pytest.mark.parametrize("source, share", [("pairs", 1.0), ("candidates", 0.5)])
def test_a_threshold_without_labels_aims_at_fewer_errors_than_asked_for(source, share):
    # Confidence 0.985 at a margin of 0, 0.995 at 1: half and half, 99 % expected.
    calibration = Calibration([0, 1, 0, 0, 0, 0, 0, 0, 0, 0], [0.0, 1.0], [0.985, 0.995], comparison="text",
                              source=source, readings=1000)
    rankings = [[Hit("Oslo", 0.0, 0), Hit("Olso", margin, 1)] for margin in [0.0] * 50 + [1.0] * 50]
    trade, = calibration.tradeoff(rankings, [0.99])
    assert trade.share == share
    assert trade.threshold == (0.985 if share == 1.0 else 0.995)
    assert trade.expected >= 0.99 - 1e-9


def test_the_same_seed_draws_the_same_calibration_in_any_process():
    # Sets of characters iterate in an order of the process's own, and the draws must
    # not follow it: here as many values have a "q" as a "z", and every reading has
    # both wrong.
    script = """if True:
        import json, random
        from pyqorn_index import Index
        from pyqorn_index.confidence import Calibration
        rng = random.Random(1)
        plain = lambda: "".join(rng.choice("abcdefghijklmnoprstuvwy") for _ in range(6))
        both = [plain() + "qz" for _ in range(20)]
        candidates = [plain() + "q" for _ in range(100)] + [plain() + "z" for _ in range(100)] + both
        readings = [value.replace("q", "x").replace("z", "y") for value in both] * 3
        calibration = Calibration.from_candidates(Index(candidates), readings, samples=500)
        print(json.dumps(calibration.to_dict()))
    """
    made = {subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True,
                           env={**os.environ, "PYTHONHASHSEED": str(seed)}).stdout for seed in range(1, 7)}
    assert len(made) == 1
