"""The compiled part of pyqorn_index (src/module/pyqorn_index.cpp); import pyqorn_index
instead. Every string argument is a str (taken as its UTF-8 form) or bytes."""
import os
from typing import Iterable, Literal, Optional, Sequence, Union

from . import Hit

_Text = Union[str, bytes]
_Path = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]
_Comparison = Literal["text", "bytes"]
# What pickling an Index gives: the state's version, the options as given (None for an
# index read from a file), the options' bytes one after the other, their lengths, the
# comparison, and its table.
_State = tuple[int, Optional[tuple[_Text, ...]], bytes, bytes, str, bytes]

def split_fields(line: _Text) -> list[bytes]:
    """The fields of one line (bytes, without its line end) by the CSV rules of the
    module's files: quoting within the line, no empty field after a final comma."""

def _use_hit_type(type: type, /) -> None: ...

class Index:
    """Candidates and a transitions table prepared once, for many queries.

    Build one from a list, Index(options, ...), or from a column of an options file,
    Index.from_file(filepath, key, ...). comparison="text" (the default) compares
    characters in the way recognised text needs; under comparison="bytes" its
    rankings are exactly those pyqorn.match gives for the same candidates and table.
    Ties keep the candidates' order. An index never changes once built, is safe to
    share between threads, and pickles with its candidates and its table.
    """

    def __init__(
        self,
        options: Iterable[_Text],
        transitionsFilepath: _Path = "",
        allowedChars: _Text = "",
        *,
        comparison: _Comparison = "text",
    ) -> None:
        """Prepares the candidates (copied once; a hit gives back the very object
        given) and the table: the built-in one, or a transitions file read once now,
        restricted to allowedChars when given. comparison="text" compares characters
        made for recognised text; "bytes" gives exactly pyqorn.match's results."""
    @staticmethod
    def from_file(
        filepath: _Path,
        key: _Text,
        transitionsFilepath: _Path = "",
        allowedChars: _Text = "",
        *,
        skip_empty: bool = False,
        comparison: _Comparison = "text",
        rules: Literal["module", "csv"] = "module",
        delimiter: Optional[_Text] = None,
        encoding: Optional[str] = None,
    ) -> Index:
        """An index of the candidates in one column of an options file ("" for the
        second column). skip_empty=False reads up to the first empty cell, as
        pyqorn.matchf does, and warns with UnreadOptionsWarning where rows after it
        hold values; True reads every non-empty cell. comparison as for Index.
        rules="module" reads one row a line, as matchf does; "csv" by the usual CSV
        rules, in which a quoted field may span lines. delimiter: the field
        separator (by default the comma, or under "csv" the one the header shows);
        encoding: the file's (with any of these three given, UTF-8 by default). The
        package defines it in Python (pyqorn_index/__init__.py), over the binding's
        reader of the module's rules."""
    def adapted(self, readings: Sequence[_Text], *, rounds: int = 1, seed: int = 0, workers: int = 0) -> Index:
        """A new index of the same candidates, its table adapted to a recognizer's own
        readings without labels where that ranks them better (pyqorn_fit's
        adapt_transitions); else ranking as this one. The package's Python function
        (pyqorn_index._adapt)."""
    def match(self, extracted: _Text, N: int = 1, within: Optional[float] = None) -> list[Hit]:
        """The N candidates nearest to extracted, nearest first, as Hit(value,
        distance, index); with within, only those no farther than that from the
        nearest."""
    def match_many(
        self, extracteds: Iterable[_Text], N: int = 1, workers: int = 1, within: Optional[float] = None
    ) -> list[list[Hit]]:
        """match for each string, in order, on `workers` threads, at most one per
        usable core (0: one per core); the results do not depend on their number."""
    def __len__(self) -> int:
        """The number of candidates."""
    @property
    def nbytes(self) -> int:
        """The bytes the index holds: the candidates' own and about 26 bytes of its
        own per candidate."""
    @property
    def comparison(self) -> _Comparison:
        """How the index compares text: "text" or "bytes"."""
    def __getstate__(self) -> _State:
        """The state that pickling stores: candidates, values and the table, so that
        no file is read again."""
    def __setstate__(self, state: _State, /) -> None:
        """Rebuilds an index from what __getstate__ gave; ValueError for a state that
        is not one of this version or holds what no index holds."""
