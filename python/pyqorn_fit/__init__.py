"""Fitting a transitions table to a recognizer from labelled pairs.

Each pair is what the recognizer read (the extracted string) and what was written
(the desired string). The pairs are aligned, the bytes read for each desired byte
are counted, and the counts become weights: a confusion the recognizer makes often
becomes cheap, one it rarely makes stays close to a plain mismatch.

This is the fitter's API; the pyqorn-fit command is pyqorn_fit.cli.
"""
import math
import sys
from collections import Counter
from dataclasses import dataclass, field

import pyqorn

from .alignment import ALIGNMENTS, flat_costs, lower
from .files import read_pairs, transitions_content, write_transitions

__all__ = ["Fit", "builtin_table", "fit_transitions", "read_pairs", "transitions_content",
           "write_transitions"]

_LETTERS = range(ord("a"), ord("z") + 1)
# A transitions file cannot hold these bytes in a key: a line ends at LF, and a CR
# right before it is dropped.
_LINE_ENDS = frozenset(b"\r\n")


def builtin_table():
    """The module's built-in table as far as a distance uses it: the one-byte pairs,
    as {desired: {extracted: weight}}. A distance between two single bytes is their
    pair cost, 1 minus the weight."""
    table = {}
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

    table: dict  # {desired: {extracted: weight}}, one-byte keys, every mirror included
    pairs: int = 0  # pairs aligned
    skipped: int = 0  # pairs left out because one side is empty
    substitutions: int = 0  # aligned cells of a byte read as another one, counted into weights
    dropped: int = 0  # such cells with a CR or LF byte, which no transitions file can hold
    confusions: Counter = field(default_factory=Counter)  # (desired, extracted) -> cells


def _weight(confused, correct, smoothing):
    """The log-odds of a confusion against a plain mismatch, on the scale where a
    correct read is 1: with s pseudo-reads for every pair, a byte read correctly n
    times and confused c times weighs log(1 + c/s) / log(1 + n/s)."""
    if confused >= correct:
        return 1.0
    return math.log1p(confused / smoothing) / math.log1p(correct / smoothing)


def _as_bytes(text):
    return text.encode("utf-8") if isinstance(text, str) else bytes(text)


def fit_transitions(pairs, *, alignment="walk", smoothing=0.5, blend=0.25):
    """Fits a transitions table to labelled pairs.

    pairs: (extracted, desired) strings, str (taken as UTF-8) or bytes; a pair with
      an empty side is left out.
    alignment: "walk", the module's own alignment, in which a desired byte read as
      two bytes pairs with both, or "plain", a unit-cost edit-distance alignment.
      Either runs twice: first with the weight-1 pairs alone, then with the table
      that the first run gave.
    smoothing: pseudo-reads of every pair, above 0; the larger, the more reads a
      confusion needs before it becomes cheap.
    blend: the built-in table's share in every weight, from 0 (the pairs alone) to 1.
    A byte under itself and the two cases of a letter keep the weight 1.
    """
    _check_options(alignment, smoothing, blend)
    align = ALIGNMENTS[alignment]
    used, skipped = _usable_pairs(pairs)
    fixed = _fixed_pairs(used)
    prior = _prior(fixed) if blend else {}
    # The first pass aligns with the weight-1 pairs alone, the second with its table.
    table = _table(fixed, {})
    for _ in range(2):
        cells = _count_cells(used, align, table)
        table = _table(fixed, _weights(cells, fixed, prior, smoothing, blend))
    return _fit(table, used, skipped, _confusions(cells, fixed))


def _check_options(alignment, smoothing, blend):
    """Refuses options out of their range with a ValueError."""
    if not smoothing > 0:
        raise ValueError("smoothing must be greater than 0")
    if not 0.0 <= blend <= 1.0:
        raise ValueError("blend must lie between 0 and 1")
    if alignment not in ALIGNMENTS:
        raise ValueError(f"alignment must be one of: {', '.join(sorted(ALIGNMENTS))}")


def _usable_pairs(pairs):
    """The pairs as bytes with both sides non-empty, and how many were left out."""
    used, skipped = [], 0
    for extracted, desired in pairs:
        extracted, desired = _as_bytes(extracted), _as_bytes(desired)
        if extracted and desired:
            used.append((extracted, desired))
        else:
            skipped += 1
    return used, skipped


def _fixed_pairs(used):
    """The (desired, extracted) byte pairs that keep weight 1: each byte the pairs hold,
    the digits, the letters and a few marks under themselves, and both cases of a letter."""
    seen = {b for extracted, desired in used for b in extracted + lower(desired)}
    identities = (seen | set(b" ,-.0123456789") | set(_LETTERS)) - _LINE_ENDS
    fixed = {(b, b) for b in identities}
    fixed |= {(c, c - 32) for c in _LETTERS} | {(c - 32, c) for c in _LETTERS}
    return fixed


def _prior(fixed):
    """The built-in table's weights of byte pairs, less the fixed pairs."""
    return {(d[0], e[0]): w for d, inner in builtin_table().items()
            for e, w in inner.items() if (d[0], e[0]) not in fixed}


def _count_cells(used, align, table):
    """One alignment of every pair under the table: how often it pairs each
    (desired, extracted) byte pair."""
    costs = flat_costs(table)
    cells = Counter()
    for extracted, desired in used:
        cells.update(align(extracted, desired, costs))
    return cells


def _confusions(cells, fixed):
    """The counted cells of a byte read as another one."""
    return {(d, e): n for (d, e), n in cells.items() if (d, e) not in fixed}


def _writable(pair):
    """Whether a transitions file can hold the pair: neither byte is CR or LF."""
    return not set(pair) & _LINE_ENDS


def _weights(cells, fixed, prior, smoothing, blend):
    """Each confusion's weight: the prior's share plus the share the counts give."""
    correct = Counter()
    for (d, e), n in cells.items():
        if (d, e) in fixed:
            correct[d] += n
    weights = {pair: blend * w for pair, w in prior.items()}
    for (d, e), n in _confusions(cells, fixed).items():
        if _writable((d, e)):
            weights[(d, e)] = (weights.get((d, e), 0.0)
                               + (1.0 - blend) * _weight(n, correct[d], smoothing))
    return weights


def _fit(table, used, skipped, confusions):
    """The Fit of a table, with the counts of what went into it."""
    kept = Counter({(bytes([d]), bytes([e])): n for (d, e), n in confusions.items()
                    if _writable((d, e))})
    return Fit(table=table, pairs=len(used), skipped=skipped, substitutions=sum(kept.values()),
               dropped=sum(confusions.values()) - sum(kept.values()), confusions=kept)


def _table(fixed, weights):
    """The table of the fixed pairs at weight 1 and the weights, with every mirror."""
    table = {}
    for d, e in fixed:
        table.setdefault(bytes([d]), {})[bytes([e])] = 1.0
    for (d, e), w in weights.items():
        # A smaller weight changes no cost, and the reader would skip it.
        if w >= sys.float_info.min:
            table.setdefault(bytes([d]), {})[bytes([e])] = w
    # The reader gives a pair whose mirror the file lacks that mirror with the same
    # weight; doing it here makes the table the one the module will use.
    for d, inner in list(table.items()):
        for e, w in list(inner.items()):
            table.setdefault(e, {}).setdefault(d, w)
    return table
