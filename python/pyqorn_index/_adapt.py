"""An index's candidates as its pickled state holds them, for fitting a table to them."""
from __future__ import annotations

import struct
from typing import Any, Union

# The state's fields (see Index.__getstate__): the options as given, or None for an
# index read from a file; their bytes one after the other; their lengths, 8 bytes each
# from the lowest.
_VALUES, _TEXTS, _LENGTHS = 1, 2, 3


def candidates(index: Any) -> list[Union[str, bytes]]:
    """The index's candidates in their order: the objects it was given, or for an index
    read from a file the bytes of each."""
    state = index.__getstate__()
    if state[_VALUES] is not None:
        return list(state[_VALUES])
    texts, lengths = state[_TEXTS], state[_LENGTHS]
    found: list[Union[str, bytes]] = []
    start = 0
    for (length,) in struct.iter_unpack("<Q", lengths):
        found.append(texts[start:start + length])
        start += length
    return found
