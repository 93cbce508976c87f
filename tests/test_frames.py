"""Cleaning a column of a data frame against an Index: pandas and polars frames, and
the worker processes of a Dask cluster."""
import io
import math
import pickle
import random

import dask.dataframe as dd
import pandas as pd
import polars as pl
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
            assert best is pd.NA and math.isnan(distance) and position is pd.NA and math.isnan(margin)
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
    # Named after its column, so that the bars of several columns tell which is which.
    assert "100%" in shown and "values" in shown and shown.lstrip("\r").startswith("city: ")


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
    # An object column: pandas releases that store text as Arrow strings refuse a lone
    # surrogate themselves, and the frame could not be made.
    frame = pd.DataFrame({"city": pd.Series(values, dtype=object)})
    frame.index = [f"form {i}" for i in range(len(values))]
    with pytest.raises(ValueError, match=rf"^the value of 'city' in row 'form {len(values) - 1}' is a str that has "
                                         r"no UTF-8 form \(it holds a lone surrogate\)$"):
        clean_column(frame, "city", Index(CITIES))


# --- the frames people have ---------------------------------------------------------------

READINGS = ["0s1o", None, "Lonclon", "", "Mi1an"]


def pandas_frame(dtype):
    return pd.DataFrame({"id": range(len(READINGS)), "city": pd.Series(READINGS, dtype=dtype)})


FRAMES = {
    "pandas": lambda: pandas_frame(object),
    "pandas, a string column": lambda: pandas_frame("string"),
    "pandas, backed by pyarrow": lambda: pandas_frame(object).convert_dtypes(dtype_backend="pyarrow"),
    "pandas, read by pyarrow": lambda: pd.read_csv(io.StringIO(
        "id,city\n" + "".join(f"{i},{value or ''}\n" for i, value in enumerate(READINGS))),
        engine="pyarrow", dtype_backend="pyarrow"),
    "polars": lambda: pl.DataFrame({"id": range(len(READINGS)), "city": READINGS}),
}


def as_rows(frame):
    """The rows of a pandas or polars frame as tuples, every missing value None."""
    if isinstance(frame, pl.DataFrame):
        return frame.rows()
    return [tuple(None if pd.api.types.is_scalar(value) and pd.isna(value) else value for value in row)
            for row in frame.itertuples(index=False)]


@pytest.mark.parametrize("make", FRAMES.values(), ids=FRAMES.keys())
def test_every_kind_of_frame_comes_back_as_its_kind_with_typed_results(make):
    frame, index = make(), Index(CITIES)
    cleaned = clean_column(frame, "city", index)
    assert type(cleaned) is type(frame)
    assert list(cleaned.columns) == [*frame.columns, *result_columns("city")]
    expected = []
    for value in READINGS:
        if not value:
            expected.append((None, None, None, None))
            continue
        first, second = index.match(value, 2)
        expected.append((first.value, first.distance, first.index, margin_of([first, second])))
    assert [row[2:] for row in as_rows(cleaned)] == expected
    assert [row[:2] for row in as_rows(cleaned)] == as_rows(frame)
    if isinstance(frame, pl.DataFrame):
        assert cleaned.schema["city_best"] == pl.String and cleaned.schema["city_index"] == pl.Int64
        assert cleaned.schema["city_distance"] == cleaned.schema["city_margin"] == pl.Float64
    else:
        assert [str(dtype) for dtype in cleaned[result_columns("city")].dtypes] == [
            "string", "float64", "Int64", "float64"]


def test_candidates_given_as_bytes_come_back_as_bytes():
    index = Index([b"Oslo", b"Lyon"])
    cleaned = clean_column(FRAMES["pandas"](), "city", index)
    assert cleaned["city_best"].dtype == object and cleaned.loc[0, "city_best"] == b"Oslo"
    polars = clean_column(FRAMES["polars"](), "city", index)
    assert polars.schema["city_best"] == pl.Binary and polars["city_best"][0] == b"Oslo"


@pytest.mark.parametrize("values, row, kind", [
    (pl.Series("city", [1, 2]), 0, "int"),
    (pl.Series("city", [None, "Oslo", 2.5], dtype=pl.Object), 2, "float"),
], ids=["an int column", "an object column"])
def test_a_polars_value_that_is_not_text_is_refused_by_its_position(values, row, kind):
    with pytest.raises(TypeError, match=rf"^the value of 'city' in row {row} is {kind}, not str or bytes$"):
        clean_column(pl.DataFrame([values]), "city", Index(CITIES))


def test_a_lazy_polars_frame_is_refused_until_collected():
    with pytest.raises(TypeError, match=r"LazyFrame: collect\(\) it first"):
        clean_column(FRAMES["polars"]().lazy(), "city", Index(CITIES))
