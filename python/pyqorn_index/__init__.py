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
import os
from importlib import metadata
from typing import List, NamedTuple, Optional, Union

from . import _core

# The installed distribution's, which pyqorn_fit.__version__ gives too.
__version__: str = metadata.version("pyqorn")


class Hit(NamedTuple):
    """One ranked candidate: the candidate as given, its distance to the extracted
    string, and its position among the candidates."""

    value: Union[str, bytes]
    distance: float
    # The field hides the method tuple.index, which Python allows and mypy reports.
    index: int  # type: ignore[assignment]


_core._use_hit_type(Hit)
Index = _core.Index


class UnreadOptionsWarning(UserWarning):
    """Index.from_file read a column up to its first empty cell, as pyqorn.matchf reads
    it, and rows after that cell hold values that were not read. skip_empty=True reads
    every non-empty cell."""

    def __init__(self, path: Union[str, bytes], key: str, line: int, not_read: int) -> None:
        super().__init__(path, key, line, not_read)
        self.path = os.fsdecode(path)
        self.key = key
        self.line = line  # the line of the empty cell, from 1 (the header's)
        self.not_read = not_read  # the rows after it that hold a value in the column

    def __str__(self) -> str:
        return (f"the empty field on line {self.line} of {self.path} ended the list of {self.key!r}; "
                f"{self.not_read:,} rows after it hold values that were not read "
                f"(skip_empty=True reads every non-empty field)")


def margin(hits: List[Hit]) -> Optional[float]:
    """How far the runner-up lies behind the best of a ranking (None without one): a
    small distance with a wide margin is a safe correction, a narrow margin a field to
    check by hand. Rounded to ten decimal places, which drops what subtracting two
    doubles adds (3.4 - 0.2 gives 3.1999999999999997): the text comparison's distances
    are whole hundredths, so its margins are too."""
    return round(hits[1].distance - hits[0].distance, MARGIN_DECIMALS) if len(hits) > 1 else None


# The decimal places of a margin.
MARGIN_DECIMALS = 10


__all__ = ["MARGIN_DECIMALS", "Hit", "Index", "UnreadOptionsWarning", "margin"]
