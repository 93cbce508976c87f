"""Index.adapted: a new index of the same candidates whose table learned a recognizer's
confusion from its readings alone, ranking readings it never saw better; the same
ranking as before where nothing was learned, whatever the index's own table; the
candidates handed back as before, and no reading kept."""
import gc
import random
import sys
import weakref

import pytest

from pyqorn_fit import write_transitions
from pyqorn_fit.adapt import MIN_READINGS
from pyqorn_index import Index
from test_adapt import confused_readings, words


def top1(index, readings, truths):
    return sum(top[0].index == truth for top, truth in zip(index.match_many(readings), truths))


@pytest.mark.parametrize("comparison", ["text", "bytes"])
def test_a_confusion_learned_from_some_readings_ranks_others_better(comparison):
    # The first 150 words have a neighbour without their "r" that their readings go to
    # under the built-in table; the index learns the confusion from the other readings
    # alone, and then ranks these first.
    readings, candidates, truths = confused_readings()
    index = Index(candidates, comparison=comparison)
    adapted = index.adapted(readings[150:])
    assert isinstance(adapted, Index) and adapted is not index
    assert (len(adapted), adapted.comparison) == (len(index), comparison)
    assert top1(adapted, readings[:150], truths[:150]) == 150
    if comparison == "text":
        assert top1(index, readings[:150], truths[:150]) == 0
    # The byte comparison ranks these right already; it learns the confusion all the same.
    assert adapted.__getstate__()[5] != index.__getstate__()[5]


@pytest.mark.parametrize("comparison", ["text", "bytes"])
def test_nothing_learned_leaves_the_index_as_it_was(tmp_path, comparison):
    # Readings equal to their candidates teach nothing, even against a table of the
    # index's own, which stays rather than the built-in one.
    candidates = words(300, random.Random(3))
    table = tmp_path / "own.csv"
    write_transitions({b"a": {b"o": 0.9}, b"o": {b"a": 0.9}}, table)
    for index in (Index(candidates, comparison=comparison), Index(candidates, str(table), comparison=comparison)):
        adapted = index.adapted(candidates)
        assert adapted.__getstate__() == index.__getstate__()
        probes = [w[1:] + "q" for w in candidates] + [w.replace("a", "o") for w in candidates]
        assert adapted.match_many(probes, N=3) == index.match_many(probes, N=3)


def test_the_candidates_come_back_as_the_index_gave_them(tmp_path):
    readings, candidates, _ = confused_readings()
    given = [str(c) for c in candidates]
    from_list = Index(given)
    assert from_list.adapted(readings).match(readings[0])[0].value is given[0]
    path = tmp_path / "options.csv"
    path.write_text("name\n" + "\n".join(candidates) + "\n")
    from_file = Index.from_file(str(path), "name")
    hits = from_file.adapted(readings).match_many(readings[:5])
    assert [top[0].value for top in hits] == candidates[:5]


def test_the_readings_are_not_kept():
    class Readings(list):
        pass

    readings, candidates, _ = confused_readings()
    # Made here, so that nothing else holds them.
    readings = Readings("".join(list(r)) for r in readings)
    held = weakref.ref(readings)
    counts = [sys.getrefcount(r) for r in readings[:20]]
    adapted = Index(candidates).adapted(readings)
    gc.collect()
    assert [sys.getrefcount(r) for r in readings[:20]] == counts
    del readings
    gc.collect()
    assert held() is None
    assert len(adapted) == len(candidates)


@pytest.mark.parametrize("usable, refused", [(MIN_READINGS - 1, True), (MIN_READINGS, False)])
def test_too_few_readings_are_refused(usable, refused):
    readings, candidates, _ = confused_readings(count=MIN_READINGS)
    index = Index(candidates)
    if refused:
        with pytest.raises(ValueError, match=f"at least {MIN_READINGS} readings"):
            index.adapted(readings[:usable] + [""])
    else:
        assert len(index.adapted(readings[:usable])) == len(candidates)
