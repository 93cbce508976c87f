"""Fitting a transitions table to a recognizer from labelled pairs.

Each pair is what the recognizer read (the extracted string) and what was written
(the desired string). The pairs are aligned as the comparison the table is for aligns
them, what was read for each desired character (or byte) is counted, and the counts
become weights: a confusion the recognizer makes often becomes cheap, one it rarely
makes stays close to a plain mismatch. For the text comparison the costs of a dropped
and of an extra character are fitted as well; the file carries them in its header.

This is the fitter's API; the pyqorn-fit command is pyqorn_fit.cli.
"""
from __future__ import annotations

import math
import sys
from collections import Counter
from dataclasses import dataclass, field
from importlib import metadata
from typing import Any, Callable, Iterable, Literal, Mapping, Optional

import pyqorn

from . import text
from .adapt import Adapted, adapt_transitions
from .alignment import ALIGNMENTS, flat_costs, lower
from .files import BYTE_LABEL, Pairs, read_pairs, transitions_content, write_transitions
from .rules import RulesChoice, choose_rules

__all__ = ["Adapted", "Fit", "Pairs", "adapt_transitions", "builtin_table", "fit_transitions", "read_pairs",
           "transitions_content", "write_transitions"]

# The installed distribution's, which pyqorn_index.__version__ gives too.
__version__: str = metadata.version("pyqorn")

Comparison = Literal["text", "bytes"]
COMPARISONS: tuple[Comparison, ...] = ("text", "bytes")

# {desired: {extracted: weight}}
_Table = dict[bytes, dict[bytes, float]]
# A cell of an alignment as (desired key, extracted key): one byte each under the byte
# comparison, the UTF-8 form of one character each under the text comparison.
_Cell = tuple[bytes, bytes]
# One pair as the comparison sees it: (extracted, desired).
_Prepared = tuple[bytes, bytes]

_ASCII_LETTERS = [bytes([c]) for c in range(ord("a"), ord("z") + 1)]
# The keys that keep weight 1 under themselves in every fitted table.
_ALWAYS_KEPT = frozenset(bytes([b]) for b in b" ,-.0123456789") | frozenset(_ASCII_LETTERS)
# A transitions file cannot hold these in a key: a line ends at LF, and a CR right
# before it is dropped.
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

    # {desired: {extracted: weight}}, every mirror included; the keys are one byte each
    # for the byte comparison, the UTF-8 form of one character each for the text one
    table: dict[bytes, dict[bytes, float]]
    pairs: int = 0  # pairs aligned
    skipped: int = 0  # pairs left out because one side is empty
    # aligned cells of a character (or byte) read as another one, counted into weights
    substitutions: int = 0
    # such cells that no transitions file can hold: with a CR or LF byte, or, for the
    # text comparison, with a byte that is not UTF-8
    dropped: int = 0
    # (desired, extracted) -> cells
    confusions: Counter[tuple[bytes, bytes]] = field(default_factory=Counter)
    # Where those came from, as positions among the pairs given (from 0): the pairs left
    # out (as many as `skipped`), and the pairs whose alignment gave the dropped cells.
    skipped_pairs: list[int] = field(default_factory=list)
    dropped_pairs: list[int] = field(default_factory=list)
    comparison: Comparison = "bytes"
    # The text comparison's rules fitted with the table and how they were chosen; None
    # for a byte fit.
    rules: Optional[text.Rules] = None
    rules_choice: Optional[RulesChoice] = None

    @property
    def label(self) -> str:
        """The header label of the fitted file: the rules for a text fit, which the text
        comparison reads from it; the module ignores it."""
        return self.rules.label() if self.rules is not None else BYTE_LABEL


def _weight(confused: int, correct: int, smoothing: float) -> float:
    """The log-odds of a confusion against a plain mismatch, on the scale where a
    correct read is 1: with s pseudo-reads for every pair, a character read correctly n
    times and confused c times weighs log(1 + c/s) / log(1 + n/s)."""
    if confused >= correct:
        return 1.0
    return _log_odds(confused, smoothing) / _log_odds(correct, smoothing)


def _log_odds(reads: int, smoothing: float) -> float:
    """log(1 + reads/smoothing), finite for any smoothing above 0: where the quotient
    overflows, the 1 it adds is far below the precision of a double."""
    quotient = reads / smoothing
    return math.log1p(quotient) if quotient < math.inf else math.log(reads) - math.log(smoothing)


def _as_bytes(value: str | bytes) -> bytes:
    return value.encode("utf-8") if isinstance(value, str) else bytes(value)


def _pair_strings(pair: Any, position: int) -> tuple[str | bytes, str | bytes]:
    """The two sides of a pair as given; TypeError, naming the pair by its position,
    for anything but two str or bytes, and ValueError for a str that has no UTF-8
    form, as the index refuses it."""
    # A str or bytes of two characters would unpack into a pair of them.
    sides = None if isinstance(pair, (str, bytes)) else _two(pair)
    if sides is None:
        raise TypeError(f"pair {position} must be two strings (extracted, desired), not {_shape(pair)}")
    for side, value in zip(("extracted", "desired"), sides):
        if not isinstance(value, (str, bytes)):
            raise TypeError(f"the {side} string of pair {position} is {type(value).__name__}, not str or bytes")
        if isinstance(value, str):
            try:
                value.encode("utf-8")
            except UnicodeEncodeError:
                raise ValueError(f"the {side} string of pair {position} is a str that has no UTF-8 form "
                                 f"(it holds a lone surrogate)") from None
    return sides


def _two(pair: Any) -> Optional[tuple[Any, Any]]:
    try:
        first, second = pair
    except (TypeError, ValueError):
        return None
    return first, second


def _shape(pair: Any) -> str:
    if isinstance(pair, (str, bytes)):
        return type(pair).__name__
    try:
        return f"a {type(pair).__name__} of {len(pair)} items"
    except TypeError:
        return type(pair).__name__


def fit_transitions(pairs: Iterable[tuple[str | bytes, str | bytes]], *, comparison: Comparison = "text",
                    alignment: Optional[str] = None, smoothing: float = 0.5, blend: float = 0.25) -> Fit:
    """Fits a transitions table, and for the text comparison its rules, to labelled pairs.

    pairs: (extracted, desired) strings, str or bytes (taken as UTF-8); a pair with
      an empty side (for the text comparison: empty once cleaned) is left out.
      TypeError for a pair that is not two str or bytes, ValueError for a str that
      has no UTF-8 form; both name the pair by its position.
      Fit.skipped_pairs and Fit.dropped_pairs give positions in this order.
    comparison: "text" (pyqorn_index's default) aligns characters as the text
      comparison does and counts a character read as another one; it also fits the
      costs of a dropped and of an extra character (Fit.rules), which the file carries
      in its header label (Fit.label). "bytes" fits the one-byte weights that
      pyqorn.match uses.
    alignment: for comparison="bytes" only: "walk" (None), the module's own alignment,
      in which a desired byte read as two bytes pairs with both, or "plain", a
      unit-cost edit-distance alignment.
      The pairs are aligned twice: first under the built-in table (for bytes, with
      the weight-1 pairs alone), then under the table that the first pass gave.
    smoothing: pseudo-reads of every pair, above 0 and finite; the larger, the more
      reads a confusion needs before it becomes cheap.
    blend: the built-in table's share in every weight, from 0 (the pairs alone) to 1.
    A character (byte) under itself and under its other case keeps the weight 1.
    """
    _check_options(comparison, alignment, smoothing, blend)
    unit: _Unit = _TextUnit() if comparison == "text" else _ByteUnit(alignment or "walk")
    used, positions, skipped = _usable_pairs(pairs, unit.prepared)
    fixed = _fixed_pairs(used, unit)
    builtin = builtin_table()
    prior = _prior(fixed, builtin) if blend else {}
    table = unit.first_table(fixed, builtin)
    for _ in range(2):
        cells, unwritable = _count_cells(used, unit, table)
        table = _table(fixed, _weights(cells, fixed, prior, smoothing, blend, unit.writable))
    fit = _fit(table, used, _confusions(cells, fixed), skipped, [positions[i] for i in unwritable], unit)
    if comparison == "text":
        fit.rules_choice = choose_rules(used, table)
        fit.rules = fit.rules_choice.rules
    return fit


def _check_options(comparison: str, alignment: Optional[str], smoothing: float, blend: float) -> None:
    """Refuses options out of their range with a ValueError."""
    if not 0 < smoothing < math.inf:
        raise ValueError(f"smoothing must be greater than 0 and finite, not {smoothing!r}")
    if not 0.0 <= blend <= 1.0:
        raise ValueError("blend must lie between 0 and 1")
    if comparison not in COMPARISONS:
        raise ValueError(f"comparison must be one of: {', '.join(COMPARISONS)}")
    if alignment is not None and comparison != "bytes":
        raise ValueError("an alignment can be chosen for the byte comparison only; "
                         "the text comparison aligns as it compares")
    if alignment is not None and alignment not in ALIGNMENTS:
        raise ValueError(f"alignment must be one of: {', '.join(sorted(ALIGNMENTS))}")


class _Unit:
    """What the fitter counts in: how a pair is prepared, which keys a file can hold,
    and one alignment of every pair."""

    comparison: Comparison

    def prepared(self, extracted: str | bytes, desired: str | bytes) -> _Prepared:
        """The pair as the alignment takes it; a side that is empty leaves it out."""
        raise NotImplementedError

    def keys(self, extracted: bytes, desired: bytes) -> set[bytes]:
        """The keys of a prepared pair's characters (bytes), the desired one lowered."""
        raise NotImplementedError

    def first_table(self, fixed: set[_Cell], builtin: _Table) -> _Table:
        """The table the first pass aligns under."""
        raise NotImplementedError

    def writable(self, key: bytes) -> bool:
        """Whether a transitions file of this comparison can hold the key."""
        raise NotImplementedError

    def case_pairs(self, key: bytes) -> list[_Cell]:
        """The (desired, extracted) pairs of a key and its other case, both ways."""
        raise NotImplementedError

    def aligner(self, table: _Table) -> Callable[[bytes, bytes], list[_Cell]]:
        """The alignment of a prepared pair under the table: the (desired, extracted)
        cells it pairs."""
        raise NotImplementedError


class _ByteUnit(_Unit):
    """Bytes, aligned as the module aligns them (or by a plain edit distance)."""

    comparison: Comparison = "bytes"

    def __init__(self, alignment: str) -> None:
        self.align = ALIGNMENTS[alignment]

    def prepared(self, extracted: str | bytes, desired: str | bytes) -> _Prepared:
        return _as_bytes(extracted), _as_bytes(desired)

    def keys(self, extracted: bytes, desired: bytes) -> set[bytes]:
        return {bytes([b]) for b in extracted + lower(desired)}

    def first_table(self, fixed: set[_Cell], builtin: _Table) -> _Table:
        # The weight-1 pairs alone: the first alignments pair only what is certain.
        return _table(fixed, {})

    def writable(self, key: bytes) -> bool:
        return _LINE_ENDS.isdisjoint(key)

    def case_pairs(self, key: bytes) -> list[_Cell]:
        # The byte comparison lowers ASCII letters only.
        other = lower(key) if lower(key) != key else key.upper()
        return [(key, other), (other, key)] if other != key and key.isalpha() and key.isascii() else []

    def aligner(self, table: _Table) -> Callable[[bytes, bytes], list[_Cell]]:
        costs = flat_costs(table)

        def aligned(extracted: bytes, desired: bytes) -> list[_Cell]:
            return [(bytes([d]), bytes([e])) for d, e in self.align(extracted, desired, costs)]
        return aligned


class _TextUnit(_Unit):
    """Characters, cleaned and aligned as the text comparison does."""

    comparison: Comparison = "text"

    def prepared(self, extracted: str | bytes, desired: str | bytes) -> _Prepared:
        # As bytes first, so that a str with no UTF-8 form is refused as the byte fit
        # and the index refuse it.
        e, d = text.compared(_as_bytes(extracted), _as_bytes(desired))
        return _key(e), _key(d)

    def keys(self, extracted: bytes, desired: bytes) -> set[bytes]:
        return {_key(c) for side in (extracted, desired) for c in _text(side)}

    def first_table(self, fixed: set[_Cell], builtin: _Table) -> _Table:
        # A character is free against itself and its other case under any table.
        return builtin

    def writable(self, key: bytes) -> bool:
        # A byte that did not decode is a character of its own, but a file holding it
        # would not be UTF-8.
        try:
            key.decode("utf-8")
        except UnicodeDecodeError:
            return False
        return _LINE_ENDS.isdisjoint(key)

    def case_pairs(self, key: bytes) -> list[_Cell]:
        c = _text(key)
        other = text.lowered(c) if text.lowered(c) != c else c.upper()
        # Only a case mapping of one character to one: 'ß' has no upper case of its own.
        if len(other) != 1 or other == c or text.lowered(other) != text.lowered(c):
            return []
        return [(key, _key(other)), (_key(other), key)]

    def aligner(self, table: _Table) -> Callable[[bytes, bytes], list[_Cell]]:
        costs = _RememberedCosts(text.Costs.of_table(table))

        def aligned(extracted: bytes, desired: bytes) -> list[_Cell]:
            _, moves = text.align(_text(extracted), _text(desired), costs)
            return [(_key(d), _key(e)) for d, e in moves if d is not None and e is not None]
        return aligned


def _key(characters: str) -> bytes:
    """Characters as bytes: UTF-8, and a byte that did not decode as that byte again."""
    return characters.encode("utf-8", "surrogateescape")


def _text(key: bytes) -> str:
    return key.decode("utf-8", "surrogateescape")


class _RememberedCosts(text.Costs):
    """Pair costs computed once for each pair of characters: an alignment asks for the
    same few pairs many times, and each answer folds both characters."""

    def __init__(self, costs: text.Costs) -> None:
        super().__init__(costs.rules, costs.table, costs.allowed)
        self._known: dict[tuple[str, str], int] = {}

    def pair(self, extracted: str, desired: str) -> int:
        known = self._known.get((extracted, desired))
        if known is None:
            known = self._known[(extracted, desired)] = super().pair(extracted, desired)
        return known


def _usable_pairs(
    pairs: Iterable[tuple[str | bytes, str | bytes]], prepared: Callable[[str | bytes, str | bytes], _Prepared],
) -> tuple[list[_Prepared], list[int], list[int]]:
    """The pairs as the comparison sees them with both sides non-empty, their positions
    among the pairs given, and the positions of the pairs left out."""
    used: list[_Prepared] = []
    positions: list[int] = []
    skipped: list[int] = []
    for position, pair in enumerate(pairs):
        e, d = prepared(*_pair_strings(pair, position))
        if e and d:
            used.append((e, d))
            positions.append(position)
        else:
            skipped.append(position)
    return used, positions, skipped


def _count_cells(used: list[_Prepared], unit: _Unit, table: _Table) -> tuple[Counter[_Cell], list[int]]:
    """One alignment of every pair under the table: how often it pairs each
    (desired, extracted) cell, and the positions in `used` of the pairs with a cell that
    no transitions file can hold. Pairs that come again are aligned once."""
    aligned = unit.aligner(table)
    cells: Counter[_Cell] = Counter()
    unwritable = []
    known: dict[_Prepared, tuple[list[_Cell], bool]] = {}
    for position, pair in enumerate(used):
        if pair not in known:
            pair_cells = aligned(*pair)
            known[pair] = pair_cells, all(unit.writable(d) and unit.writable(e) for d, e in pair_cells)
        pair_cells, writable = known[pair]
        cells.update(pair_cells)
        if not writable:
            unwritable.append(position)
    return cells, unwritable


def _fixed_pairs(used: list[_Prepared], unit: _Unit) -> set[_Cell]:
    """The (desired, extracted) pairs that keep weight 1, the reads counted as correct:
    each character (byte) the pairs hold, the digits, the letters and a few marks under
    themselves, and each of those with its other case, both ways."""
    seen = {key for extracted, desired in used for key in unit.keys(extracted, desired)}
    identities = {key for key in seen | _ALWAYS_KEPT if unit.writable(key)}
    return {(key, key) for key in identities} | {pair for key in identities for pair in unit.case_pairs(key)}


def _prior(fixed: set[_Cell], builtin: _Table) -> dict[_Cell, float]:
    """The built-in table's weights of one-byte pairs (all of them ASCII characters),
    less the fixed pairs."""
    return {(d, e): w for d, inner in builtin.items() for e, w in inner.items() if (d, e) not in fixed}


def _confusions(cells: Counter[_Cell], fixed: set[_Cell]) -> dict[_Cell, int]:
    """The counted cells of a character (byte) read as another one."""
    return {cell: n for cell, n in cells.items() if cell not in fixed}


def _weights(cells: Counter[_Cell], fixed: set[_Cell], prior: Mapping[_Cell, float], smoothing: float,
             blend: float, writable: Callable[[bytes], bool]) -> dict[_Cell, float]:
    """Each confusion's weight: the prior's share plus the share the counts give."""
    correct: Counter[bytes] = Counter()
    for (d, e), n in cells.items():
        if (d, e) in fixed:
            correct[d] += n
    weights = {pair: blend * w for pair, w in prior.items()}
    for (d, e), n in _confusions(cells, fixed).items():
        if writable(d) and writable(e):
            weights[(d, e)] = weights.get((d, e), 0.0) + (1.0 - blend) * _weight(n, correct[d], smoothing)
    return weights


def _fit(table: _Table, used: list[_Prepared], confusions: Mapping[_Cell, int], skipped: list[int],
         dropped: list[int], unit: _Unit) -> Fit:
    """The Fit of a table, with the counts of what went into it and the positions of
    the pairs skipped and of those that gave dropped cells."""
    kept = Counter({(d, e): n for (d, e), n in confusions.items() if unit.writable(d) and unit.writable(e)})
    return Fit(table=table, pairs=len(used), skipped=len(skipped), substitutions=sum(kept.values()),
               dropped=sum(confusions.values()) - sum(kept.values()), confusions=kept,
               skipped_pairs=skipped, dropped_pairs=dropped, comparison=unit.comparison)


def _table(fixed: set[_Cell], weights: Mapping[_Cell, float]) -> _Table:
    """The table of the fixed pairs at weight 1 and the weights, with every mirror."""
    table: _Table = {}
    for d, e in fixed:
        table.setdefault(d, {})[e] = 1.0
    for (d, e), w in weights.items():
        # A smaller weight changes no cost, and the reader would skip it.
        if w >= sys.float_info.min:
            table.setdefault(d, {})[e] = w
    # The reader gives a pair whose mirror the file lacks that mirror with the same
    # weight; doing it here makes the table the one the comparison will use.
    for desired, inner in list(table.items()):
        for extracted, weight in list(inner.items()):
            table.setdefault(extracted, {}).setdefault(desired, weight)
    return table
