"""Cleaning a column of a data frame against an Index: a pandas DataFrame here, a Dask
DataFrame on the workers of a cluster (pip install "pyqorn[dask]").

    import dask.dataframe as dd
    from distributed import Client, progress
    from pyqorn_index import Index
    from pyqorn_index.frames import clean_dask_column

    if __name__ == "__main__":          # the workers are processes that import this file
        with Client() as client:        # or Client("tcp://scheduler:8786")
            index = Index.from_file("cities.csv", "city")
            forms = dd.read_csv("forms-*.csv", dtype={"city": "string"})
            cleaned = clean_dask_column(forms, "city", index, client).persist()
            progress(cleaned)           # a progress bar over the partitions
            cleaned.to_csv("cleaned-*.csv", index=False)

Four columns are added, named after the cleaned one (for "city": city_best,
city_distance, city_index, city_margin): the best candidate, its distance, its
position among the candidates, and how far the runner-up lies behind it. A missing
or empty value is passed over and gets None, NaN, <NA> and NaN.
"""
import math
import sys
from typing import Any, List, Union

from . import Index
from ._cleaning import capped_margin, margin_reach

RESULTS = ("best", "distance", "index", "margin")
# Values ranked by one call of match_many: the progress bar moves after each.
CHUNK = 4096


def result_columns(column: str) -> List[str]:
    """The names of the columns that cleaning `column` adds."""
    return [f"{column}_{result}" for result in RESULTS]


def clean_column(frame: Any, column: str, index: Index, margin_cap: float = 5.0, workers: int = 1,
                 progress: bool = False) -> Any:
    """`frame` (a pandas DataFrame) with the ranking of each value of `column` against
    `index` in four new columns (see result_columns); a column of that name already
    there is replaced.

    margin_cap: the runner-up is looked for only this far behind the best, and the
      margin is the cap where it lies farther; math.inf for the exact margin, which
      long fields make slow. ValueError unless above 0.
    workers: threads that rank, as in Index.match_many (0: one per usable core); the
      results do not depend on their number.
    progress: a progress bar (tqdm) on standard error, over the values ranked.
    """
    import pandas as pd  # type: ignore[import-untyped, unused-ignore]
    from tqdm import tqdm

    within = margin_reach(margin_cap, len(index))
    values = frame[column].tolist()
    wanted = [i for i, value in enumerate(values) if not _passed_over(value, pd)]
    rows = len(values)
    best: List[Union[str, bytes, None]] = [None] * rows
    position: List[object] = [pd.NA] * rows
    distance, gap = [math.nan] * rows, [math.nan] * rows
    with tqdm(total=len(wanted), unit=" values", unit_scale=True, disable=not progress,
              file=sys.stderr, dynamic_ncols=True) as bar:
        for start in range(0, len(wanted), CHUNK):
            chunk = wanted[start:start + CHUNK]
            # The runner-up gives the margin.
            for i, hits in zip(chunk, index.match_many([values[i] for i in chunk], 2, workers, within)):
                if hits:
                    best[i], distance[i], position[i] = hits[0]
                    margin = capped_margin(hits, within)
                    gap[i] = math.nan if margin is None else margin
            bar.update(len(chunk))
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
    (the current one by default), one thread a partition. The index goes to each
    worker once, pickled with its candidates and its table, so the workers need none
    of its files; handed to each task instead, it would be sent with every partition.

    The result is lazy, like any Dask DataFrame. To watch it being computed, persist
    it and pass it to distributed.progress (a progress bar over the partitions), or
    open the dashboard at client.dashboard_link."""
    if client is None:
        from distributed import default_client

        client = default_client()  # type: ignore[no-untyped-call, unused-ignore]
    shipped = client.scatter(index, broadcast=True)
    return frame.map_partitions(clean_column, column, shipped, margin_cap,
                                meta=clean_column(frame._meta, column, index, margin_cap))
