"""Confusion-weighted string distance and candidate ranking for recognised text.

Every string argument may be a str (taken as its UTF-8 bytes) or bytes; the
distance works on bytes.
"""

from typing import Sequence

# One candidate option and its distance to the extracted string.
class Match:
    def __init__(self, value: str | bytes, /) -> None: ...
    # Always read back as str; bytes that are not UTF-8 raise UnicodeDecodeError.
    @property
    def value(self) -> str: ...
    @value.setter
    def value(self, value: str | bytes, /) -> None: ...
    distance: float

def distance(
    extracted: str | bytes,
    desired: str | bytes,
    transitionsFilepath: str | bytes = ...,
    allowedChars: str | bytes = ...,
) -> float: ...

# `options` is any sequence of strings; a str or bytes object itself is refused.
def match(
    extracted: str | bytes,
    options: Sequence[str | bytes],
    N: int = ...,
    transitionsFilepath: str | bytes = ...,
    allowedChars: str | bytes = ...,
) -> list[Match]: ...

def matchf(
    extracted: str | bytes,
    filepath: str | bytes,
    key: str | bytes,
    N: int = ...,
    transitionsFilepath: str | bytes = ...,
    allowedChars: str | bytes = ...,
) -> list[Match]: ...
