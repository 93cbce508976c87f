"""Index.adapted: an index whose table is adapted to a recognizer's readings, without
labels (pyqorn_fit.adapt_transitions)."""
from __future__ import annotations

import struct
from typing import TYPE_CHECKING, Sequence, Union

from ._core import Index

if TYPE_CHECKING:
    # pyqorn_fit imports this package; it is imported once an index is adapted.
    from pyqorn_fit import Adapted

def candidates(index: Index) -> list[Union[str, bytes]]:
    """The index's candidates in their order: the objects it was given, or for an index
    read from a file the bytes of each."""
    # The state (Index.__getstate__): its version, the options as given (None for an
    # index read from a file), their bytes one after the other, their lengths (8 bytes
    # each, from the lowest), the comparison, and the table.
    _, values, texts, lengths, _, _ = index.__getstate__()
    if values is not None:
        return list(values)
    found: list[Union[str, bytes]] = []
    start = 0
    for (length,) in struct.iter_unpack("<Q", lengths):
        found.append(texts[start:start + length])
        start += length
    return found


def adapted_with(index: Index, readings: Sequence[Union[str, bytes]], *, rounds: int = 1, seed: int = 0,
                 workers: int = 0) -> tuple[Index, Adapted]:
    """Index.adapted, and what adapting found (pyqorn_fit.Adapted: the rounds, each one's
    gain, and the fit kept)."""
    from pyqorn_fit.adapt import adapted_index

    found, kept = adapted_index(readings, candidates(index), comparison=index.comparison, rounds=rounds,
                                seed=seed, workers=workers, start=index)
    version, values, texts, lengths, comparison, table = index.__getstate__()
    if kept is not None:
        # This index's candidates, as it hands them back, under the table kept.
        table = kept.__getstate__()[5]
    new: Index = Index.__new__(type(index))
    new.__setstate__((version, values, texts, lengths, comparison, table))
    return new, found


def adapted(self: Index, readings: Sequence[Union[str, bytes]], *, rounds: int = 1, seed: int = 0,
            workers: int = 0) -> Index:
    """A new index of the same candidates, its table adapted to a recognizer's own
    readings of them, without labels: the picks this index is surest of are taken for
    the truth, a table is fitted to them (pyqorn_fit.adapt_transitions), and it takes
    the place of this index's table only where it widens the margins of readings held
    out from the fit by more than chance would. Otherwise the new index ranks exactly
    as this one does.

    The fitted table starts from the built-in one and replaces this index's whole, so
    that one built from a transitions file or with allowedChars is judged against as
    it is, and is kept where the fit does no better than it; a table kept has no
    allowedChars. The comparison stays this index's. The readings are not kept.

    readings: what the recognizer read, at least pyqorn_fit.adapt.MIN_READINGS that are
      not empty (ValueError otherwise); rounds, seed, workers: as for
      pyqorn_fit.adapt_transitions.

    A recognizer that reads every "r" as "x", which the built-in table does not price:

    >>> import random, string
    >>> from pyqorn_index import Index
    >>> rng = random.Random(1)
    >>> words = list(dict.fromkeys("".join(rng.choice(string.ascii_lowercase[:17]) for _ in range(6)) + "r"
    ...                            for _ in range(400)))
    >>> index = Index(words + [w[:-1] for w in words[:100]])  # a hundred also without their "r"
    >>> readings = [w[:-1] + "x" for w in words]
    >>> index.match(readings[0])[0].value == words[0]
    False
    >>> better = index.adapted(readings)
    >>> better.match(readings[0])[0].value == words[0]
    True
    """
    return adapted_with(self, readings, rounds=rounds, seed=seed, workers=workers)[0]
