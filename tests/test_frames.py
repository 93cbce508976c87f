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
from pyqorn_index import Index
from pyqorn_index.frames import clean_dask_column, result_columns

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
            first.value, first.distance, first.index, min(second.distance - first.distance, 5.0))


def test_hits_pickle_and_matches_do_not():
    hit = Index(["Oslo", "Lyon"]).match("0slo")[0]
    assert pickle.loads(pickle.dumps(hit)) == hit
    with pytest.raises(TypeError, match="pickle"):
        pickle.dumps(pyqorn.match("0slo", ["Oslo"])[0])
