"""Fitting a transitions table to a recognizer from labelled pairs.

Each pair is what the recognizer read (the extracted string) and what was written
(the desired string). The pairs are aligned, the bytes read for each desired byte
are counted, and the counts become weights: a confusion the recognizer makes often
becomes cheap, one it rarely makes stays close to a plain mismatch.

This is the fitter's API; the pyqorn-fit command is pyqorn_fit.cli.
"""
from __future__ import annotations

import math
import sys
from collections import Counter
from dataclasses import dataclass, field
from typing import Iterable, Mapping

import pyqorn

from .alignment import ALIGNMENTS, Alignment, Costs, flat_costs, lower
from .files import Pairs, read_pairs, transitions_content, write_transitions

__all__ = ["Fit", "Pairs", "builtin_table", "fit_transitions", "read_pairs", "transitions_content",
           "write_transitions"]

# {desired: {extracted: weight}}
_Table = dict[bytes, dict[bytes, float]]
# A pair of bytes as (desired, extracted).
_Cell = tuple[int, int]

_LETTERS = range(ord("a"), ord("z") + 1)
# A transitions file cannot hold these bytes in a key: a line ends at LF, and a CR
# right before it is dropped.
_LINE_ENDS = frozenset(b"\r\n")


def builtin_table() -> _Table:
    """The module's built-in table as far as a distance uses it: the one-byte pairs,
    as {desired: {extracted: weight}}. A distance between two single bytes is their
    pair cost, 1 minus the weight."""
    table: _Table = {}
    for d in range(256):
        if ord("A") <= d <= ord("Z"):
            continue  # the desired string is lowered, so these are never looked up
        for e in range(256):
            cost = pyqorn.distance(bytes([e]), bytes([d]))
            if cost < 1.0:
                table.setdefault(bytes([d]), {})[bytes([e])] = 1.0 - cost
    return table


@dataclass
class Fit:
    """A fitted table and what went into it."""

    # {desired: {extracted: weight}}, one-byte keys, every mirror included
    table: dict[bytes, dict[bytes, float]]
    pairs: int = 0  # pairs aligned
    skipped: int = 0  # pairs left out because one side is empty
    substitutions: int = 0  # aligned cells of a byte read as another one, counted into weights
    dropped: int = 0  # such cells with a CR or LF byte, which no transitions file can hold
    # (desired, extracted) -> cells
    confusions: Counter[tuple[bytes, bytes]] = field(default_factory=Counter)
    # Where those came from, as positions among the pairs given (from 0): the pairs left
    # out (as many as `skipped`), and the pairs whose alignment gave the dropped cells.
    skipped_pairs: list[int] = field(default_factory=list)
    dropped_pairs: list[int] = field(default_factory=list)


def _weight(confused: int, correct: int, smoothing: float) -> float:
    """The log-odds of a confusion against a plain mismatch, on the scale where a
    correct read is 1: with s pseudo-reads for every pair, a byte read correctly n
    times and confused c times weighs log(1 + c/s) / log(1 + n/s)."""
    if confused >= correct:
        return 1.0
    return _log_odds(confused, smoothing) / _log_odds(correct, smoothing)


def _log_odds(reads: int, smoothing: float) -> float:
    """log(1 + reads/smoothing), finite for any smoothing above 0: where the quotient
    overflows, the 1 it adds is far below the precision of a double."""
    quotient = reads / smoothing
    return math.log1p(quotient) if quotient < math.inf else math.log(reads) - math.log(smoothing)


def _as_bytes(text: str | bytes) -> bytes:
    return text.encode("utf-8") if isinstance(text, str) else bytes(text)


def fit_transitions(pairs: Iterable[tuple[str | bytes, str | bytes]], *, alignment: str = "walk",
                    smoothing: float = 0.5, blend: float = 0.25) -> Fit:
    """Fits a transitions table to labelled pairs.

    pairs: (extracted, desired) strings, str (taken as UTF-8) or bytes; a pair with
      an empty side is left out. Fit.skipped_pairs and Fit.dropped_pairs give
      positions in this order.
    alignment: "walk", the module's own alignment, in which a desired byte read as
      two bytes pairs with both, or "plain", a unit-cost edit-distance alignment.
      Either runs twice: first with the weight-1 pairs alone, then with the table
      that the first run gave.
    smoothing: pseudo-reads of every pair, above 0 and finite; the larger, the more
      reads a confusion needs before it becomes cheap.
    blend: the built-in table's share in every weight, from 0 (the pairs alone) to 1.
    A byte under itself and the two cases of a letter keep the weight 1.
    """
    _check_options(alignment, smoothing, blend)
    align = ALIGNMENTS[alignment]
    used, positions, skipped = _usable_pairs(pairs)
    fixed = _fixed_pairs(used)
    prior = _prior(fixed) if blend else {}
    # The first pass aligns with the weight-1 pairs alone, the second with its table.
    table = _table(fixed, {})
    for _ in range(2):
        cells, unwritable = _count_cells(used, align, table)
        table = _table(fixed, _weights(cells, fixed, prior, smoothing, blend))
    return _fit(table, used, _confusions(cells, fixed), skipped, [positions[i] for i in unwritable])


def _check_options(alignment: str, smoothing: float, blend: float) -> None:
    """Refuses options out of their range with a ValueError."""
    if not 0 < smoothing < math.inf:
        raise ValueError(f"smoothing must be greater than 0 and finite, not {smoothing!r}")
    if not 0.0 <= blend <= 1.0:
        raise ValueError("blend must lie between 0 and 1")
    if alignment not in ALIGNMENTS:
        raise ValueError(f"alignment must be one of: {', '.join(sorted(ALIGNMENTS))}")


def _usable_pairs(
    pairs: Iterable[tuple[str | bytes, str | bytes]],
) -> tuple[list[tuple[bytes, bytes]], list[int], list[int]]:
    """The pairs as bytes with both sides non-empty, their positions among the pairs
    given, and the positions of the pairs left out."""
    used: list[tuple[bytes, bytes]] = []
    positions: list[int] = []
    skipped: list[int] = []
    for position, (extracted, desired) in enumerate(pairs):
        e, d = _as_bytes(extracted), _as_bytes(desired)
        if e and d:
            used.append((e, d))
            positions.append(position)
        else:
            skipped.append(position)
    return used, positions, skipped


def _fixed_pairs(used: list[tuple[bytes, bytes]]) -> set[_Cell]:
    """The (desired, extracted) byte pairs that keep weight 1: each byte the pairs hold,
    the digits, the letters and a few marks under themselves, and both cases of a letter."""
    seen = {b for extracted, desired in used for b in extracted + lower(desired)}
    identities = (seen | set(b" ,-.0123456789") | set(_LETTERS)) - _LINE_ENDS
    fixed = {(b, b) for b in identities}
    fixed |= {(c, c - 32) for c in _LETTERS} | {(c - 32, c) for c in _LETTERS}
    return fixed


def _prior(fixed: set[_Cell]) -> dict[_Cell, float]:
    """The built-in table's weights of byte pairs, less the fixed pairs."""
    return {(d[0], e[0]): w for d, inner in builtin_table().items()
            for e, w in inner.items() if (d[0], e[0]) not in fixed}


def _count_cells(used: list[tuple[bytes, bytes]], align: Alignment,
                 table: _Table) -> tuple[Counter[_Cell], list[int]]:
    """One alignment of every pair under the table: how often it pairs each
    (desired, extracted) byte pair, and the positions in `used` of the pairs with a
    cell that no transitions file can hold."""
    costs: Costs = flat_costs(table)
    cells: Counter[_Cell] = Counter()
    unwritable = []
    for position, (extracted, desired) in enumerate(used):
        aligned = align(extracted, desired, costs)
        cells.update(aligned)
        if not _LINE_ENDS.isdisjoint(extracted + desired) and not all(map(_writable, aligned)):
            unwritable.append(position)
    return cells, unwritable


def _confusions(cells: Counter[_Cell], fixed: set[_Cell]) -> dict[_Cell, int]:
    """The counted cells of a byte read as another one."""
    return {(d, e): n for (d, e), n in cells.items() if (d, e) not in fixed}


def _writable(pair: _Cell) -> bool:
    """Whether a transitions file can hold the pair: neither byte is CR or LF."""
    return not set(pair) & _LINE_ENDS


def _weights(cells: Counter[_Cell], fixed: set[_Cell], prior: Mapping[_Cell, float],
             smoothing: float, blend: float) -> dict[_Cell, float]:
    """Each confusion's weight: the prior's share plus the share the counts give."""
    correct: Counter[int] = Counter()
    for (d, e), n in cells.items():
        if (d, e) in fixed:
            correct[d] += n
    weights = {pair: blend * w for pair, w in prior.items()}
    for (d, e), n in _confusions(cells, fixed).items():
        if _writable((d, e)):
            weights[(d, e)] = (weights.get((d, e), 0.0)
                               + (1.0 - blend) * _weight(n, correct[d], smoothing))
    return weights


def _fit(table: _Table, used: list[tuple[bytes, bytes]], confusions: Mapping[_Cell, int],
         skipped: list[int], dropped: list[int]) -> Fit:
    """The Fit of a table, with the counts of what went into it and the positions of
    the pairs skipped and of those that gave dropped cells."""
    kept = Counter({(bytes([d]), bytes([e])): n for (d, e), n in confusions.items()
                    if _writable((d, e))})
    return Fit(table=table, pairs=len(used), skipped=len(skipped), substitutions=sum(kept.values()),
               dropped=sum(confusions.values()) - sum(kept.values()), confusions=kept,
               skipped_pairs=skipped, dropped_pairs=dropped)


def _table(fixed: set[_Cell], weights: Mapping[_Cell, float]) -> _Table:
    """The table of the fixed pairs at weight 1 and the weights, with every mirror."""
    table: _Table = {}
    for d, e in fixed:
        table.setdefault(bytes([d]), {})[bytes([e])] = 1.0
    for (d, e), w in weights.items():
        # A smaller weight changes no cost, and the reader would skip it.
        if w >= sys.float_info.min:
            table.setdefault(bytes([d]), {})[bytes([e])] = w
    # The reader gives a pair whose mirror the file lacks that mirror with the same
    # weight; doing it here makes the table the one the module will use.
    for desired, inner in list(table.items()):
        for extracted, weight in list(inner.items()):
            table.setdefault(extracted, {}).setdefault(desired, weight)
    return table
