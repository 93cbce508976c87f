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
from typing import Any, Callable, Dict, List, NamedTuple, Optional, Union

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

# Indexes whose __init__ or __setstate__ is running, by id: Python code that runs while
# the arguments are read (a generator of options, an __fspath__, another thread) must
# not build the same index meanwhile.
_being_built: Dict[int, object] = {}


def _built_once(build: Callable[..., None]) -> Callable[..., None]:
    """pybind11 passes over __init__ and __setstate__ on an object built already. An
    index never changes once built, since other threads may be ranking with it without
    the interpreter lock: building it again is refused instead."""

    def once(self: Any, *args: Any, **kwargs: Any) -> None:
        claim = object()
        if _being_built.setdefault(id(self), claim) is not claim:
            raise TypeError("this Index is being built already")
        try:
            if _core._is_built(self):
                raise TypeError("this Index is built already, and an index never changes: make a new one")
            build(self, *args, **kwargs)
        finally:
            del _being_built[id(self)]

    once.__name__ = build.__name__
    once.__qualname__ = "Index." + build.__name__
    once.__doc__ = build.__doc__
    return once


setattr(Index, "__init__", _built_once(Index.__init__))
setattr(Index, "__setstate__", _built_once(Index.__setstate__))


def margin(hits: List[Hit]) -> Optional[float]:
    """How far the runner-up lies behind the best of a ranking (None without one): a
    small distance with a wide margin is a safe correction, a narrow margin a field to
    check by hand."""
    return hits[1].distance - hits[0].distance if len(hits) > 1 else None


__all__ = ["Hit", "Index", "margin"]
