"""The compiled part of pyqorn_index (src/module/pyqorn_index.cpp); import pyqorn_index
instead. Every string argument is a str (taken as its UTF-8 form) or bytes."""
import os
from typing import Iterable, Optional, Union

from . import Hit

_Text = Union[str, bytes]
_Path = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]
# What pickling an Index gives: the state's version, the options as given (None for an
# index read from a file), the options' bytes one after the other, their lengths, and
# the table's entries.
_State = tuple[int, Optional[tuple[_Text, ...]], bytes, bytes, bytes]

def split_fields(line: _Text) -> list[bytes]:
    """The fields of one line (bytes, without its line end) by the CSV rules of the
    module's files: quoting within the line, no empty field after a final comma."""

def _use_hit_type(type: type, /) -> None: ...
def _is_built(index: Optional[Index], /) -> bool: ...

class Index:
    """Candidates and a transitions table prepared once, for many queries."""

    def __init__(
        self,
        options: Iterable[_Text],
        transitionsFilepath: _Path = "",
        allowedChars: _Text = "",
    ) -> None: ...
    @staticmethod
    def from_file(
        filepath: _Path,
        key: _Text,
        transitionsFilepath: _Path = "",
        allowedChars: _Text = "",
    ) -> Index: ...
    def match(self, extracted: _Text, N: int = 1, within: Optional[float] = None) -> list[Hit]: ...
    def match_many(
        self, extracteds: Iterable[_Text], N: int = 1, workers: int = 1, within: Optional[float] = None
    ) -> list[list[Hit]]: ...
    def __len__(self) -> int: ...
    @property
    def nbytes(self) -> int: ...
    def __getstate__(self) -> _State: ...
    def __setstate__(self, state: _State, /) -> None: ...
