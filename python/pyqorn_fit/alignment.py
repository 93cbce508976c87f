"""Aligning a recognised string with its true text, byte against byte.

Both alignments return the cells they pair as (desired byte, extracted byte), the
desired byte lowered as the distance lowers it.
"""
from __future__ import annotations

from typing import Callable, Mapping, Optional, Sequence

# Pair costs indexed by desired byte * 256 + extracted byte (see flat_costs).
Costs = Sequence[float]
# An alignment: (extracted, desired, costs) -> the cells it pairs, as (desired byte,
# extracted byte).
Alignment = Callable[[bytes, bytes, Costs], list[tuple[int, int]]]

_UPPER = bytes(range(ord("A"), ord("Z") + 1))
_LOWER = bytes(range(ord("a"), ord("z") + 1))
_LOWERING = bytes.maketrans(_UPPER, _LOWER)


def lower(data: bytes) -> bytes:
    """ASCII lowering, the only case folding the distance does."""
    return data.translate(_LOWERING)


def flat_costs(table: Mapping[bytes, Mapping[bytes, float]]) -> list[float]:
    """Pair costs as a list indexed by desired byte * 256 + extracted byte.

    Only one-byte keys take part in a distance, so this is the whole table as far
    as an alignment is concerned.
    """
    costs = [1.0] * 65536
    for desired, inner in table.items():
        if len(desired) != 1:
            continue
        row = desired[0] * 256
        for extracted, weight in inner.items():
            if len(extracted) == 1:
                costs[row + extracted[0]] = 1.0 - weight
    return costs


def walk(extracted: bytes, desired: bytes, costs: Costs) -> tuple[float, list[tuple[int, int]]]:
    """The module's own alignment: its fill, then its walk back from the last cell.

    Returns (distance, pairs), where pairs are the cells the walk visits, last cell
    first. A desired byte that the walk passes vertically is paired with each
    extracted byte of that run, so 'rn' read for 'm' pairs m with r and with n.
    Both strings must be non-empty.
    """
    desired = lower(desired)
    p, q = len(extracted), len(desired)
    m = [[0.0] * q for _ in range(p)]
    for i in range(p):
        above_row: Optional[list[float]] = m[i - 1] if i > 0 else None
        row = m[i]
        e = extracted[i]
        for k in range(q):
            candidate = above_row[k] if above_row is not None else -1.0
            if k > 0 and (candidate < 0 or candidate > row[k - 1]):
                candidate = row[k - 1]
            if above_row is not None and k > 0 and (candidate < 0 or candidate > above_row[k - 1]):
                candidate = above_row[k - 1]
            if not candidate > -1:
                candidate = 0.0
            row[k] = candidate + costs[desired[k] * 256 + e]
    i, k = p - 1, q - 1
    result = m[i][k]
    pairs = [(desired[k], extracted[i])]
    while i or k:
        up = m[i - 1][k] if i > 0 else -1.0
        left = m[i][k - 1] if k > 0 else -1.0
        diagonal = m[i - 1][k - 1] if i > 0 and k > 0 else -1.0
        if up > -1 and up < left and up < diagonal:
            i -= 1
            result += 1
        elif left > -1 and left < up and left < diagonal:
            k -= 1
            result += 1
        else:
            if i == 0 or k == 0:
                result += 1
            i, k = max(i - 1, 0), max(k - 1, 0)
        pairs.append((desired[k], extracted[i]))
    return result, pairs


def plain(extracted: bytes, desired: bytes, costs: Costs) -> list[tuple[int, int]]:
    """A plain edit-distance alignment: unit costs for a substitution, an insertion
    and a deletion; a pair the table holds with weight 1 (a byte under itself, the
    two cases of a letter) is a match. Returns the substituted and matched cells;
    inserted and deleted bytes pair with nothing.
    """
    desired = lower(desired)
    p, q = len(extracted), len(desired)
    same = [[costs[desired[k] * 256 + extracted[i]] == 0.0 for k in range(q)] for i in range(p)]
    d = [[0] * (q + 1) for _ in range(p + 1)]
    for i in range(p + 1):
        d[i][0] = i
    for k in range(q + 1):
        d[0][k] = k
    for i in range(1, p + 1):
        for k in range(1, q + 1):
            d[i][k] = min(d[i - 1][k] + 1, d[i][k - 1] + 1,
                          d[i - 1][k - 1] + (0 if same[i - 1][k - 1] else 1))
    pairs = []
    i, k = p, q
    while i and k:
        # Prefer the diagonal on ties, so a substitution is counted rather than an
        # insertion next to a deletion.
        if d[i][k] == d[i - 1][k - 1] + (0 if same[i - 1][k - 1] else 1):
            i, k = i - 1, k - 1
            pairs.append((desired[k], extracted[i]))
        elif d[i][k] == d[i - 1][k] + 1:
            i -= 1
        else:
            k -= 1
    return pairs


def _walk_cells(extracted: bytes, desired: bytes, costs: Costs) -> list[tuple[int, int]]:
    return walk(extracted, desired, costs)[1]


ALIGNMENTS: dict[str, Alignment] = {"walk": _walk_cells, "plain": plain}
