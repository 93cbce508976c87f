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
import warnings
from importlib import metadata
from typing import Any, List, Literal, NamedTuple, Optional, Union

from . import _core
from ._adapt import adapted as _adapted
from .rows import read_column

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

# The compiled reading of options files, by the module's rules; from_file turns to the
# Python readers (pyqorn_index.rows) for the choices it does not know.
_module_from_file = Index.from_file

_Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


def _from_file(filepath: _Path, key: Union[str, bytes], transitionsFilepath: _Path = "",
               allowedChars: Union[str, bytes] = "", *, skip_empty: bool = False,
               comparison: Literal["text", "bytes"] = "text", rules: Literal["module", "csv"] = "module",
               delimiter: Union[str, bytes, None] = None, encoding: Optional[str] = None) -> Any:
    if rules == "module" and delimiter is None and encoding is None:
        return _module_from_file(filepath, key, transitionsFilepath, allowedChars, skip_empty=skip_empty,
                                 comparison=comparison)
    column = read_column(filepath, key, rules=rules, delimiter=delimiter,
                         encoding="utf-8" if encoding is None else encoding, skip_empty=skip_empty)
    index = Index(column.values, transitionsFilepath, allowedChars, comparison=comparison)
    if column.not_read:
        shown_key = key if isinstance(key, str) else key.decode("utf-8", "surrogateescape")
        warnings.warn(UnreadOptionsWarning(os.fspath(filepath), shown_key, column.end_line, column.not_read),
                      stacklevel=2)
    return index


_from_file.__name__ = "from_file"
_from_file.__qualname__ = "Index.from_file"
# The first line gives the signature as the binding writes it for its own methods.
_from_file.__doc__ = """from_file(filepath: object, key: str, transitionsFilepath: object = '', \
allowedChars: str = '', *, skip_empty: bool = False, comparison: object = 'text', rules: str = 'module', \
delimiter: object = None, encoding: object = None) -> pyqorn_index.Index
An index of the candidates in one column of an options file.

filepath: the options file, as str, bytes or os.PathLike.
key: the header field of the column; "" for the second column.
transitionsFilepath, allowedChars, comparison: as for Index().
skip_empty: False reads the column as pyqorn.matchf does, up to its first empty
  cell; where rows after that cell hold values, an UnreadOptionsWarning gives the
  cell's line and how many were not read. True passes over empty cells and reads
  every other one.
rules: "module" (the default) reads the file by the module's rules: one row a line,
  a byte-order mark at the start skipped, as pyqorn.matchf reads it. "csv" reads it
  by the usual CSV rules, as spreadsheets write it: a quoted field may hold line
  breaks (pyqorn_index.rows.read_records).
delimiter: the field separator, one ASCII character: by default the comma under the
  module's rules, and the comma, semicolon or tab that splits the header into the
  most fields under the CSV rules.
encoding: the file's encoding, such as "cp1252"; a UTF-8 byte-order mark at the
  start is skipped whatever it is.

With the defaults, hits give the candidates as str decoded from UTF-8, bytes that
are not UTF-8 kept as surrogates (surrogateescape), and pickling stores their bytes
alone. With any other rules, delimiter or encoding, the file is read as text in its
encoding (UTF-8 by default), and a line that is not raises
pyqorn_index.rows.NotTextError (a ValueError) naming it; hits give the candidates
as str, and pickling stores them.

Raises the OSError subclass of a file that cannot be opened with its name, and
ValueError for a key that is not in the header, listing the header's fields; with
the CSV rules or an encoding, also for a file that is no CSV text (a workbook, a
PDF, binary data), naming what it is."""

setattr(Index, "from_file", staticmethod(_from_file))
setattr(Index, "adapted", _adapted)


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
