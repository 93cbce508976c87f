"""Cleaning a column of a data frame against an Index: a pandas DataFrame (NumPy- or
pyarrow-backed, pip install "pyqorn[pandas]") or a polars DataFrame here, a Dask
DataFrame on the workers of a cluster (pip install "pyqorn[dask]").

    import dask.dataframe as dd
    from distributed import Client, progress
    from pyqorn_index import Index
    from pyqorn_index.frames import clean_dask_column

    if __name__ == "__main__":          # the workers are processes that import this file
        with Client() as client:        # or Client("tcp://scheduler:8786")
            index = Index.from_file("cities.csv", "city")
            # Every field as text, as written; one partition a file, since a quoted
            # field may span lines.
            forms = dd.read_csv("forms-*.csv", dtype="string", keep_default_na=False, blocksize=None)
            cleaned = clean_dask_column(forms, "city", index, client).persist()
            progress(cleaned)           # a progress bar over the partitions
            cleaned.to_csv("cleaned-*.csv", index=False)

Four columns are added, named after the cleaned one (for "city": city_best,
city_distance, city_index, city_margin): the best candidate, its distance, its
position among the candidates, and how far the runner-up lies behind it. In a pandas
frame they are of the dtypes "string" (object where the candidates are bytes),
float64, Int64 and float64, and a missing or empty value is passed over and gets
<NA>, NaN, <NA> and NaN; in a polars frame String (Binary for bytes), Float64, Int64
and Float64, and nulls. No column of the frame is written over: where one of those
names is taken, the four take a number after the cleaned column's name (city2_best,
...; city3_best, ... if those are taken too), as pyqorn-match names the fields it
appends; result_columns gives them.
"""
import math
import sys
from typing import Any, Callable, Iterable, List, Optional, Sequence, Tuple, Union

from . import Index
from ._margins import capped_margin, margin_reach

RESULTS = ("best", "distance", "index", "margin")
# Values ranked by one call of match_many: the progress bar moves after each.
CHUNK = 4096

_Best = Union[str, bytes, None]
# The four results of every row, None where it was passed over (or has no runner-up).
_Results = Tuple[List[_Best], List[Optional[float]], List[Optional[int]], List[Optional[float]]]


def result_columns(column: str, taken: Iterable[object] = ()) -> List[str]:
    """The names of the columns that cleaning `column` adds to a frame whose columns
    are `taken` (frame.columns): column_best, column_distance, column_index and
    column_margin, or, where one of them is taken, the first of column2_best, ...,
    column3_best, ... that are all free."""
    names_taken = set(taken)
    # More attempts than taken names: one of them is free.
    for prefix in [f"{column}_"] + [f"{column}{attempt}_" for attempt in range(2, len(names_taken) + 3)]:
        names = [prefix + result for result in RESULTS]
        if names_taken.isdisjoint(names):
            return names
    raise AssertionError("more attempts than taken names")


def clean_column(frame: Any, column: str, index: Index, margin_cap: float = 5.0, workers: int = 1,
                 progress: bool = False) -> Any:
    """`frame` with the ranking of each value of `column` against `index` in four new
    columns, named result_columns(column, frame.columns): no column the frame has is
    written over. A pandas DataFrame (NumPy- or pyarrow-backed) comes back as a pandas
    DataFrame, a polars DataFrame as a polars DataFrame.

    The new columns, in a pandas frame: the best candidate as a "string" column
    (object where the candidates are bytes), its distance (float64), its position
    among the candidates (Int64) and the margin (float64); a value passed over gets
    <NA>, NaN, <NA> and NaN. In a polars frame: String (Binary where the candidates
    are bytes), Float64, Int64 and Float64, with nulls for a value passed over.

    A value of `column` must be str or bytes, empty or missing (None, NaN, <NA>, a
    polars null), which is passed over: anything else is a TypeError, and a str with
    no UTF-8 form a ValueError, that names its row by its label in frame.index (in a
    polars frame, which has none, by its position from 0).

    margin_cap: the runner-up is looked for only this far behind the best, and the
      margin is the cap where it lies farther; math.inf for the exact margin, which
      long fields make slow. ValueError unless above 0.
    workers: threads that rank, as in Index.match_many (0: one per usable core); the
      results do not depend on their number.
    progress: a progress bar (tqdm) on standard error, named after the column, over the
      values ranked.
    """
    polars = _is_polars(frame)
    within = margin_reach(margin_cap, len(index))
    names = result_columns(column, frame.columns)
    if polars:
        values = frame.get_column(column).to_list()
        results = _ranked(values, column, lambda row: row, _polars_missing, index, within, workers, progress)
        return _with_polars_results(frame, names, results)
    import pandas as pd  # type: ignore[import-untyped, unused-ignore]

    values = frame[column].tolist()
    labels = frame.index

    def missing(value: object) -> bool:
        return bool(pd.api.types.is_scalar(value) and pd.isna(value))

    results = _ranked(values, column, lambda row: _label(labels, row), missing, index, within, workers, progress)
    best = results[0]
    dtypes = (object if _holds_bytes(best) else "string", "float64", "Int64", "float64")
    return frame.assign(**{name: pd.Series(data, index=labels, dtype=dtype)
                           for name, data, dtype in zip(names, results, dtypes)})


def _is_polars(frame: Any) -> bool:
    """Whether the frame is a polars DataFrame; TypeError for a polars LazyFrame, whose
    values are not there until it is collected."""
    polars = sys.modules.get("polars")
    if polars is None or not type(frame).__module__.startswith("polars."):
        return False
    if isinstance(frame, polars.LazyFrame):
        raise TypeError("clean_column takes a polars DataFrame, not a LazyFrame: collect() it first")
    return isinstance(frame, polars.DataFrame)


def _polars_missing(value: object) -> bool:
    return value is None or (isinstance(value, float) and math.isnan(value))


def _with_polars_results(frame: Any, names: List[str], results: _Results) -> Any:
    import polars as pl  # type: ignore[import-not-found, unused-ignore]

    best = results[0]
    text: Any
    if not _holds_bytes(best):
        text = pl.String
    elif all(value is None or isinstance(value, bytes) for value in best):
        text = pl.Binary
    else:
        text = pl.Object  # str and bytes candidates in one index
    dtypes = (text, pl.Float64, pl.Int64, pl.Float64)
    # Each result as a list of its own, which every polars release types as a Series' data.
    columns: List[List[Any]] = [list(result) for result in results]
    return frame.with_columns([pl.Series(name, data, dtype=dtype)
                               for name, data, dtype in zip(names, columns, dtypes)])


def _holds_bytes(values: Sequence[_Best]) -> bool:
    return any(isinstance(value, bytes) for value in values)


def _ranked(values: List[Any], column: str, label: Callable[[int], object], missing: Callable[[object], bool],
            index: Index, within: Optional[float], workers: int, progress: bool) -> _Results:
    """The four results of every value: the best candidate, its distance, its
    position and the margin, None for a value passed over (and for the margin where
    there is no runner-up)."""
    from tqdm import tqdm

    wanted = [i for i, value in enumerate(values) if not _passed_over(value, missing, column, label, i)]
    rows = len(values)
    best: List[_Best] = [None] * rows
    distance: List[Optional[float]] = [None] * rows
    position: List[Optional[int]] = [None] * rows
    gap: List[Optional[float]] = [None] * rows
    # Named after the column, so that the bars of several columns tell which is which.
    with tqdm(total=len(wanted), desc=column, unit=" values", unit_scale=True, disable=not progress,
              file=sys.stderr, dynamic_ncols=True) as bar:
        for start in range(0, len(wanted), CHUNK):
            chunk = wanted[start:start + CHUNK]
            try:
                # The runner-up gives the margin.
                ranked = index.match_many([values[i] for i in chunk], 2, workers, within)
            except ValueError as error:
                _refuse_no_utf8_form(values, chunk, column, label, error)
                raise
            for i, hits in zip(chunk, ranked):
                if hits:
                    best[i], distance[i], position[i] = hits[0]
                    gap[i] = capped_margin(hits, within)
            bar.update(len(chunk))
    return best, distance, position, gap


def _passed_over(value: object, missing: Callable[[object], bool], column: str, label: Callable[[int], object],
                 row: int) -> bool:
    """Whether a value is empty or missing; TypeError, naming its row, for a value that
    is neither that nor str or bytes."""
    if isinstance(value, (str, bytes)):
        return not value
    if missing(value):
        return True
    raise TypeError(f"the value of {column!r} in row {label(row)!r} is {type(value).__name__}, "
                    f"not str or bytes")


def _refuse_no_utf8_form(values: List[Any], chunk: List[int], column: str, label: Callable[[int], object],
                         error: ValueError) -> None:
    """ValueError naming the row of the first str in the chunk that has no UTF-8 form,
    which match_many names by its place in the chunk; nothing if none has."""
    for i in chunk:
        if isinstance(values[i], str):
            try:
                values[i].encode("utf-8")
            except UnicodeEncodeError:
                raise ValueError(f"the value of {column!r} in row {label(i)!r} is a str that has no UTF-8 "
                                 f"form (it holds a lone surrogate)") from error


def _label(labels: Any, row: int) -> object:
    """The label of a row as Python holds it: 3, not the np.int64(3) the index holds."""
    return labels[row:row + 1].tolist()[0]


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
