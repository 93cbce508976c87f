"""Many recognised strings ranked against the same candidates.

An ``Index`` prepares the candidates and the transitions table once; each query is
then ranked against it, on every core if asked, with exactly the results that
``pyqorn.match`` gives for the same list:

    >>> from pyqorn_index import Index
    >>> index = Index(["Oslo", "Bergen", "Trondheim"])
    >>> index.match("0sl0")
    [Hit(value='Oslo', distance=1.0, index=0)]

An index is immutable, safe to share between threads, and pickles with its table and
its candidates, so it can be shipped to other processes and machines.
"""
from typing import NamedTuple, Union

from . import _core


class Hit(NamedTuple):
    """One ranked candidate: the candidate as given, its distance to the extracted
    string, and its position among the candidates."""

    value: Union[str, bytes]
    distance: float
    # The field hides the method tuple.index, which Python allows and mypy reports.
    index: int  # type: ignore[assignment]


_core._use_hit_type(Hit)
Index = _core.Index

__all__ = ["Hit", "Index"]
