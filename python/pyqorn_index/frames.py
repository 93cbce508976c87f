"""Cleaning a column of a data frame against an Index: a pandas DataFrame here, a Dask
DataFrame on the workers of a cluster (pip install "pyqorn[dask]").

    import dask.dataframe as dd
    from distributed import Client
    from pyqorn_index import Index
    from pyqorn_index.frames import clean_dask_column

    client = Client()                   # or Client("tcp://scheduler:8786")
    index = Index.from_file("cities.csv", "city")
    forms = dd.read_csv("forms-*.csv")
    clean_dask_column(forms, "city", index).to_csv("cleaned-*.csv")

Four columns are added, named after the cleaned one (for "city": city_best,
city_distance, city_index, city_margin): the best candidate, its distance, its
position among the candidates, and how far the runner-up lies behind it. A missing
or empty value is passed over and gets None, NaN, <NA> and NaN.
"""
import math
from typing import Any, List, Union

from . import Index, margin

RESULTS = ("best", "distance", "index", "margin")


def result_columns(column: str) -> List[str]:
    """The names of the columns that cleaning `column` adds."""
    return [f"{column}_{result}" for result in RESULTS]


def clean_column(frame: Any, column: str, index: Index, margin_cap: float = 5.0) -> Any:
    """`frame` (a pandas DataFrame) with the ranking of each value of `column` against
    `index` in four new columns (see result_columns); a column of that name already
    there is replaced. The runner-up is looked for only `margin_cap` behind the best,
    and the margin is that cap where it lies farther (math.inf: the exact margin, which
    long fields make slow)."""
    import pandas as pd  # type: ignore[import-untyped, unused-ignore]

    values = frame[column].tolist()
    wanted = [i for i, value in enumerate(values) if not _passed_over(value, pd)]
    rows = len(values)
    best: List[Union[str, bytes, None]] = [None] * rows
    position: List[object] = [pd.NA] * rows
    distance, gap = [math.nan] * rows, [math.nan] * rows
    within = margin_cap if margin_cap < math.inf and len(index) > 1 else None
    # The runner-up gives the margin.
    for i, hits in zip(wanted, index.match_many([values[i] for i in wanted], 2, within=within)):
        if hits:
            best[i], distance[i], position[i] = hits[0]
            runner_up = margin(hits)
            gap[i] = runner_up if runner_up is not None else within if within is not None else math.nan
    results = zip(result_columns(column), (best, distance, position, gap),
                  (object, "float64", "Int64", "float64"))
    return frame.assign(**{name: pd.Series(data, index=frame.index, dtype=dtype)
                           for name, data, dtype in results})


def _passed_over(value: object, pd: Any) -> bool:
    if isinstance(value, (str, bytes)):
        return not value
    # Anything else but a missing value is for match_many to refuse.
    return bool(pd.api.types.is_scalar(value) and pd.isna(value))


def clean_dask_column(frame: Any, column: str, index: Index, client: Any = None,
                      margin_cap: float = 5.0) -> Any:
    """clean_column on every partition of a Dask DataFrame, on the workers of `client`
    (the current one by default). The index goes to each worker once, pickled with its
    candidates and its table, so the workers need none of its files; handed to each
    task instead, it would be sent with every partition."""
    if client is None:
        from distributed import default_client

        client = default_client()  # type: ignore[no-untyped-call, unused-ignore]
    shipped = client.scatter(index, broadcast=True)
    return frame.map_partitions(clean_column, column, shipped, margin_cap,
                                meta=clean_column(frame._meta, column, index, margin_cap))
