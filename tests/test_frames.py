"""Cleaning a column of a data frame against an Index, on the worker processes of a
Dask cluster."""
import math
import pickle
import random

import dask.dataframe as dd
import pandas as pd
import pytest
from distributed import Client, LocalCluster

import pyqorn
from pyqorn_fit import write_transitions
from pyqorn_index import Index, frames, margin as margin_of
from pyqorn_index.frames import clean_column, clean_dask_column, result_columns

LETTERS = "abcdefghijklmnopqrstuvwxyz"


def test_a_cluster_of_processes_gives_every_row_the_serial_result(tmp_path):
    rng = random.Random(7)
    cities = sorted({"".join(rng.choice(LETTERS) for _ in range(rng.randint(4, 12))).title()
                     for _ in range(1000)})
    options = tmp_path / "cities.csv"
    options.write_text("city\n" + "\n".join(cities) + "\n")
    transitions = tmp_path / "fitted.csv"
    write_transitions({b"o": {b"0": 0.9}, b"l": {b"1": 0.8}}, transitions)
    index = Index.from_file(str(options), "city", str(transitions))
    # The workers get the index with its candidates and table, not the files.
    options.unlink()
    transitions.unlink()

    def reading(city):
        return "".join({"o": "0", "l": "1", "e": "c"}.get(c, c) if rng.random() < 0.3 else c
                       for c in city)

    values = [reading(rng.choice(cities)) for _ in range(3000)]
    values[5], values[17], values[2000] = "", None, ""
    frame = dd.from_pandas(pd.DataFrame({"id": range(len(values)), "city": values}), npartitions=12)
    with LocalCluster(n_workers=2, processes=True, threads_per_worker=1,
                      dashboard_address=None) as cluster, Client(cluster) as client:
        cleaned = clean_dask_column(frame, "city", index, client).compute()

    assert list(cleaned.columns) == ["id", "city", *result_columns("city")]
    assert list(cleaned["id"]) == list(range(len(values)))
    for value, (best, distance, position, margin) in zip(
            values, cleaned[result_columns("city")].itertuples(index=False)):
        if not value:
            assert best is None and math.isnan(distance) and position is pd.NA and math.isnan(margin)
            continue
        first, second = index.match(value, 2)
        # The runner-up counts only as far as the margin's cap.
        assert (best, distance, position, margin) == (
            first.value, first.distance, first.index, min(margin_of([first, second]), 5.0))


def test_hits_pickle_and_matches_do_not():
    hit = Index(["Oslo", "Lyon"]).match("0slo")[0]
    assert pickle.loads(pickle.dumps(hit)) == hit
    with pytest.raises(TypeError, match="pickle"):
        pickle.dumps(pyqorn.match("0slo", ["Oslo"])[0])


CITIES = ["Oslo", "Madrid", "London", "Lisbon", "Milan", "Lyon"]


def forms(rows):
    readings = ["0s1o", "rnadrid", "Lonclon", "", None, "Mi1an", "Lisb0n"]
    return pd.DataFrame({"city": [readings[i % len(readings)] for i in range(rows)]})


def test_workers_and_chunks_do_not_change_the_result():
    # More values than one call of match_many takes.
    frame, index = forms(10000), Index(CITIES)
    one = clean_column(frame, "city", index)
    assert len(frame) > 2 * frames.CHUNK
    for workers in (0, 2, 2**40):
        pd.testing.assert_frame_equal(clean_column(frame, "city", index, workers=workers), one)
    first, second = index.match("Lisb0n", 2)
    assert one.loc[6, result_columns("city")].tolist() == [first.value, first.distance, first.index,
                                                            margin_of([first, second])]


@pytest.mark.parametrize("cap", [0.0, -1.0, math.nan])
def test_a_margin_cap_that_is_no_distance_above_0_is_refused(cap):
    with pytest.raises(ValueError, match=r"the margin's cap must be a distance above 0 \(inf for the exact "
                                         r"margin\), not "):
        clean_column(forms(3), "city", Index(CITIES), margin_cap=cap)


def test_an_infinite_cap_gives_the_exact_margin():
    index = Index(CITIES + ["Washington, D.C."])
    frame = pd.DataFrame({"city": ["Washingt0n DC"]})
    cleaned = clean_column(frame, "city", index, margin_cap=math.inf)
    assert cleaned.loc[0, "city_margin"] == margin_of(index.match("Washingt0n DC", 2)) > 5


def test_a_progress_bar_shows_when_asked(capsys):
    clean_column(forms(5000), "city", Index(CITIES))
    assert capsys.readouterr().err == ""
    clean_column(forms(5000), "city", Index(CITIES), progress=True)
    shown = capsys.readouterr().err
    assert "100%" in shown and "values" in shown


# --- the columns added and the values refused -------------------------------------------

@pytest.mark.parametrize(
    "taken, names",
    [
        (["city_best"], ["city2_best", "city2_distance", "city2_index", "city2_margin"]),
        (["city_margin", "city2_index"], ["city3_best", "city3_distance", "city3_index", "city3_margin"]),
        # A name of the second attempt alone leaves the first free.
        (["city2_best", 0], ["city_best", "city_distance", "city_index", "city_margin"]),
    ],
)
def test_columns_already_there_are_kept_and_the_results_take_free_names(taken, names):
    frame = forms(7).assign(**{str(name): "hand" for name in taken})
    frame = frame.rename(columns={str(name): name for name in taken})
    cleaned = clean_column(frame, "city", Index(CITIES))
    assert result_columns("city", frame.columns) == names
    assert list(cleaned.columns) == [*frame.columns, *names]
    pd.testing.assert_frame_equal(cleaned[list(frame.columns)], frame)
    alone = clean_column(forms(7), "city", Index(CITIES))[result_columns("city")]
    pd.testing.assert_frame_equal(cleaned[names].set_axis(alone.columns, axis=1), alone)


def test_cleaning_again_adds_columns_beside_the_first_results():
    index = Index(CITIES)
    once = clean_column(forms(7), "city", index)
    twice = clean_column(once, "city", index)
    assert list(twice.columns) == ["city", *result_columns("city"), *result_columns("city", once.columns)]
    pd.testing.assert_frame_equal(twice[list(once.columns)], once)


def test_the_dask_path_takes_the_names_the_frames_take():
    frame = forms(40).assign(city_best="hand", city_index=range(40))
    partitioned = dd.from_pandas(frame, npartitions=3)
    with LocalCluster(n_workers=1, processes=False, dashboard_address=None) as cluster, Client(cluster) as client:
        cleaned = clean_dask_column(partitioned, "city", Index(CITIES), client)
        assert list(cleaned.columns) == [*frame.columns, *result_columns("city", frame.columns)]
        # Dask may hold the strings in a dtype of its own; the frames see them as it does.
        pd.testing.assert_frame_equal(cleaned.compute(), clean_column(partitioned.compute(), "city", Index(CITIES)))


@pytest.mark.parametrize("value, kind", [(7, "int"), (2.5, "float"), (["Oslo"], "list")])
@pytest.mark.parametrize("labels, row", [(None, "4"), (list("abcde"), "'e'"), ([40, 30, 20, 10, 0], "0")])
def test_a_value_that_is_not_text_is_refused_by_its_row_label(value, kind, labels, row):
    frame = pd.DataFrame({"city": [None, math.nan, pd.NA, "Oslo", value]}, index=labels)
    with pytest.raises(TypeError, match=rf"^the value of 'city' in row {row} is {kind}, not str or bytes$"):
        clean_column(frame, "city", Index(CITIES))


def test_a_str_without_a_utf8_form_is_refused_by_its_row_label():
    # Past the first call of match_many, so the module's own position is in the second.
    values = ["0slo"] * (frames.CHUNK + 5) + ["Lyon\ud800"]
    frame = pd.DataFrame({"city": values}, index=[f"form {i}" for i in range(len(values))])
    with pytest.raises(ValueError, match=rf"^the value of 'city' in row 'form {len(values) - 1}' is a str that has "
                                         r"no UTF-8 form \(it holds a lone surrogate\)$"):
        clean_column(frame, "city", Index(CITIES))
