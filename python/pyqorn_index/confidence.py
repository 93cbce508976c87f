"""How likely each pick of an Index is to be right, so that fields can be accepted by
the precision wanted rather than by a margin chosen by hand.

A Calibration maps what a ranking knows (the best distance, how far the runner-up
lies behind it, the pick's length) to the estimated probability that the pick is
right, calibrated so that among picks of confidence p or more at least a share p is
right. It is made without labels from the candidates themselves: readings are drawn
from them with the errors the user's own readings show, ranked against the index,
and how often each kind of ranking picked right becomes the map. With labelled
(reading, truth) pairs it is fitted from those instead.

    from pyqorn_index import Index
    from pyqorn_index.confidence import Calibration

    index = Index(cities)
    rankings = index.match_many(readings, N=2, workers=0)
    calibration = Calibration.from_candidates(index, readings, rankings=rankings)
    for trade in calibration.tradeoff(rankings):        # 90, 95, 99 and 99.9 % right
        print(trade.precision, trade.threshold, trade.share)
    keep = calibration.threshold(0.99, rankings)
    accepted = [c >= keep for c in calibration.confidences(rankings, readings)]
    calibration.save("city.calibration.json")             # Calibration.load() reads it

Every confidence is conditional on the value being one of the candidates. None is
higher than the drawn or labelled readings support: each level of the map is a
one-sided lower bound (Wilson's, at 95 %) on the share of right picks among those
readings of its score, so a calibration from few of them cannot claim a high
confidence. A ranking is best made with N=2 (and within=MARGIN_CAP, which is
cheaper): a lone hit counts as a runner-up beyond the cap.
"""
from __future__ import annotations

import bisect
import importlib
import json
import math
import os
import random
import struct
from collections import Counter
from dataclasses import dataclass
from typing import Any, Dict, Iterable, List, NamedTuple, Optional, Sequence, Set, Tuple, Union

from pyqorn_fit.text import cleaned, folded, lowered

from . import Hit, Index

__all__ = ["CalibrationError", "Calibration", "Tradeoff", "MARGIN_CAP", "MIN_CANDIDATES", "MIN_READINGS",
           "PRECISIONS", "SAMPLES"]

# How far behind the best a runner-up is looked for; a farther one counts as this far,
# as the command's --margin-cap writes it.
MARGIN_CAP = 5.0
# A calibration tells picks apart; a single candidate leaves nothing to tell apart.
MIN_CANDIDATES = 2
# Readings (not empty) needed to tell the errors a recogniser makes, and labelled
# pairs needed to fit from them.
MIN_READINGS = 20
# Readings drawn from the candidates by default: enough that the most confident level
# can support 99.9 % right.
SAMPLES = 3500
# The precisions a trade-off is shown for by default.
PRECISIONS = (0.9, 0.95, 0.99, 0.999)
# The one-sided normal quantile of the lower bounds (95 %).
_Z = 1.6448536269514722
# A threshold from a calibration without labels aims at this share of the errors
# asked for: the errors it draws with are an estimate, read off picks of which some
# are wrong. One from labelled pairs aims at the precision asked for.
_AIMED = 0.8
# Readings whose ranking fits the terms of the score, at most.
_SCORED_FROM = 2500
# The user's readings whose errors are read off, at most.
_PROFILES = 600
# The file format's name and version.
_FORMAT = "pyqorn-calibration"
_VERSION = 1

_Text = Union[str, bytes]
Ranking = Sequence[Hit]


class CalibrationError(ValueError):
    """No calibration can be made; the message says why."""


class Tradeoff(NamedTuple):
    """Accepting the picks of confidence `threshold` or more: the precision asked for,
    the share of the readings accepted, and the precision the calibration expects of
    them (at least the one asked for). threshold is None where nothing can be
    accepted at that precision, and share is then 0."""

    precision: float
    threshold: Optional[float]
    share: float
    expected: float


# --- what a ranking knows --------------------------------------------------------------

def _text(value: _Text) -> str:
    return value.decode("utf-8", "surrogateescape") if isinstance(value, bytes) else value


def _features(distance: float, margin: float, length: int) -> Tuple[float, ...]:
    """The terms of the score: the margin, also as steps up to half a character, one
    and two, and against the field's length; the best distance, also against the
    length, and whether the pick was read exactly; the length."""
    margin = min(margin, MARGIN_CAP)
    size = max(length, 1)
    return (1.0, margin, distance, distance / size, margin / math.sqrt(size), min(margin, 0.5), min(margin, 1.0),
            min(margin, 2.0), float(distance == 0), math.log(size))


def _ranking_terms(hits: Ranking, lengths: Optional[Dict[int, int]] = None) -> Tuple[float, float, int]:
    """(best distance, margin, the pick's length) of a ranking; a lone hit means the
    runner-up lies beyond the cap (or there is none). lengths: the candidates'
    lengths known so far, by position, to be added to."""
    best = hits[0]
    margin = hits[1].distance - best.distance if len(hits) > 1 else MARGIN_CAP
    if lengths is None:
        return best.distance, margin, len(cleaned(_text(best.value)))
    length = lengths.get(best.index)
    if length is None:
        length = lengths[best.index] = len(cleaned(_text(best.value)))
    return best.distance, margin, length


# --- fitting ---------------------------------------------------------------------------

# The terms of the score whose coefficients may not be negative: those of the margin,
# so that a wider margin never lowers a confidence.
_RISING = (1, 4, 5, 6, 7)


def _logistic(rows: Sequence[Tuple[float, ...]], right: Sequence[float], weights: Sequence[float],
              ridge: float = 1.0) -> List[float]:
    """Coefficients of a weighted logistic regression of right on the rows (Newton's
    method, a ridge on all but the first term so that separable readings stay
    finite), those of _RISING at least 0: one that comes out below is held at 0 and
    the rest fitted again. Equal rows are taken together first: the terms take few
    values."""
    pooled: Dict[Tuple[float, ...], List[float]] = {}
    for x, y, w in zip(rows, right, weights):
        entry = pooled.setdefault(x, [0.0, 0.0])
        entry[0] += w * y
        entry[1] += w
    k = len(rows[0])
    held: Set[int] = set()
    while True:
        beta = _newton(pooled, k, held, ridge)
        below = [i for i in _RISING if i not in held and beta[i] < 0]
        if not below:
            return beta
        held.add(min(below, key=lambda i: beta[i]))


def _newton(pooled: Dict[Tuple[float, ...], List[float]], k: int, held: Set[int], ridge: float) -> List[float]:
    beta = [0.0] * k
    free = [i for i in range(k) if i not in held]
    hessian: List[List[float]] = []
    for rounds in range(100):
        # Near the optimum the curvature hardly changes: after a few steps it is kept.
        curving = True
        gradient = [0.0] * k
        if curving:
            hessian = [[0.0] * k for _ in range(k)]
        for x, (hits, total) in pooled.items():
            z = sum(b * v for b, v in zip(beta, x))
            p = 1.0 / (1.0 + math.exp(-z)) if z > -700 else 0.0
            g = hits - total * p
            for i in range(k):
                gradient[i] += g * x[i]
            if curving:
                w = total * p * (1.0 - p)
                for i in range(k):
                    row, wx = hessian[i], w * x[i]
                    for j in range(i + 1):
                        row[j] += wx * x[j]
        for i in range(k):
            if curving:
                for j in range(i):
                    hessian[j][i] = hessian[i][j]
                if i:
                    hessian[i][i] += ridge
                hessian[i][i] += 1e-9
            if i:
                gradient[i] -= ridge * beta[i]
        step = _solve([[hessian[i][j] for j in free] for i in free], [gradient[i] for i in free])
        for i, s in zip(free, step):
            beta[i] += s
        if max(abs(s) for s in step) < 1e-3:
            break
    return beta


def _solve(a: List[List[float]], b: List[float]) -> List[float]:
    """a x = b by Gaussian elimination with partial pivoting (a is small)."""
    n = len(b)
    m = [row[:] + [b[i]] for i, row in enumerate(a)]
    for col in range(n):
        pivot = max(range(col, n), key=lambda r: abs(m[r][col]))
        m[col], m[pivot] = m[pivot], m[col]
        if abs(m[col][col]) < 1e-300:
            continue
        for r in range(col + 1, n):
            f = m[r][col] / m[col][col]
            if f:
                for c in range(col, n + 1):
                    m[r][c] -= f * m[col][c]
    x = [0.0] * n
    for r in range(n - 1, -1, -1):
        if abs(m[r][r]) < 1e-300:
            continue
        x[r] = (m[r][n] - sum(m[r][c] * x[c] for c in range(r + 1, n))) / m[r][r]
    return x


def wilson_lower(right: float, total: float, z: float = _Z) -> float:
    """The one-sided lower confidence bound of a share right/total (Wilson's score
    interval); 0 without any. The counts may be effective ones, not whole."""
    if total <= 0:
        return 0.0
    share = min(max(right / total, 0.0), 1.0)
    z2 = z * z
    centre = share + z2 / (2 * total)
    spread = z * math.sqrt(share * (1 - share) / total + z2 / (4 * total * total))
    return max(0.0, (centre - spread) / (1 + z2 / total))


def _levels(scores: Sequence[float], right: Sequence[float],
            weights: Sequence[float], estimates: bool = False) -> Tuple[List[float], List[float]]:
    """Isotonic levels of right against the score (pooling adjacent violators), each
    the lower bound of its readings' share right (with `estimates`, the share itself
    where the readings of its score or more support it) and never below a level
    under it: (the score of each level, its confidence), ascending; between two,
    the confidence runs from one to the other. Weighted readings count by their
    effective number."""
    order = sorted(range(len(scores)), key=lambda i: scores[i])
    # Blocks of [weighted score, weighted right, weight, weight squared, last score];
    # equal scores always share a block.
    blocks: List[List[float]] = []
    firsts: List[float] = []  # the lowest score of each block
    for i in order:
        w, score = weights[i], scores[i]
        if blocks and blocks[-1][4] == score:
            block = blocks[-1]
            block[0] += w * score
            block[1] += w * right[i]
            block[2] += w
            block[3] += w * w
        else:
            blocks.append([w * score, w * right[i], w, w * w, score])
            firsts.append(score)
        while len(blocks) > 1 and blocks[-2][1] * blocks[-1][2] >= blocks[-1][1] * blocks[-2][2]:
            a, b = blocks[-2], blocks[-1]
            blocks[-2:] = [[a[0] + b[0], a[1] + b[1], a[2] + b[2], a[3] + b[3], b[4]]]
            del firsts[-1]
    # The share right only grows with the score, so a level's bound holds for every
    # level over it too.
    bounds: List[float] = []
    if estimates:
        # Each level its readings' share right, but never above the lower bound of
        # the share right among all the readings of its score or more, which is
        # what accepting from it claims.
        tails: List[float] = []
        hits_sum = total_sum = squares_sum = 0.0
        for _, hits, total, squares, _ in reversed(blocks):
            hits_sum, total_sum, squares_sum = hits_sum + hits, total_sum + total, squares_sum + squares
            effective = total_sum * total_sum / squares_sum
            tails.append(wilson_lower(effective * hits_sum / total_sum, effective))
        tails.reverse()
        for (_, hits, total, _, _), tail in zip(blocks, tails):
            bound = min(hits / total, tail)
            bounds.append(max(bound, bounds[-1]) if bounds else bound)
    else:
        for _, hits, total, squares, _ in blocks:
            effective = total * total / squares if squares > 0 else 0.0
            bound = wilson_lower(effective * hits / total, effective) if total > 0 else 0.0
            bounds.append(max(bound, bounds[-1]) if bounds else bound)
    # Each level at the mean score of its readings, but the lowest and the highest
    # over all theirs: beyond them lies no other level to lean towards.
    points = [(block[0] / block[2], bound) for block, bound in zip(blocks, bounds)]
    if len(blocks) > 1:
        points[0] = (blocks[0][4], bounds[0])
        points[-1] = (firsts[-1], bounds[-1])
    # Inside a run of one level only its ends matter.
    kept = [point for n, point in enumerate(points)
            if n in (0, len(points) - 1) or not points[n - 1][1] == point[1] == points[n + 1][1]]
    return [score for score, _ in kept], [level for _, level in kept]


# The cells of (best distance, margin) over which drawn and real readings are
# compared, by their upper bounds.
_DISTANCE_CELLS = (0.0, 0.35, 0.65, 1.05, 1.55, 2.5, 4.0)
_MARGIN_CELLS = (0.35, 0.65, 1.05, 1.6, 2.5, MARGIN_CAP)


def _cell(distance: float, margin: float) -> int:
    d = bisect.bisect_left(_DISTANCE_CELLS, distance - 1e-9)
    m = bisect.bisect_left(_MARGIN_CELLS, min(margin, MARGIN_CAP) - 1e-9)
    return d * len(_MARGIN_CELLS) + m


_CELLS = (len(_DISTANCE_CELLS) + 1) * len(_MARGIN_CELLS)


def _mixture(components: Sequence[Sequence[float]], observed: Sequence[float], start: Sequence[float],
             rounds: int = 300) -> List[float]:
    """Mixture weights of the components (each a distribution over the cells) that
    make the observed counts likeliest (expectation-maximisation from `start`)."""
    weights = list(start)
    total = sum(observed)
    if total <= 0:
        return weights
    for _ in range(rounds):
        mix = [sum(w * c[cell] for w, c in zip(weights, components)) for cell in range(len(observed))]
        weights = [w * sum(observed[cell] * c[cell] / mix[cell] for cell in range(len(observed)) if mix[cell] > 0)
                   / total for w, c in zip(weights, components)]
        norm = sum(weights)
        weights = [w / norm for w in weights] if norm > 0 else list(start)
    return weights


# --- the index's own costs ---------------------------------------------------------------

def _sibling(index: Index, options: Sequence[str]) -> Index:
    """An index of other candidates with the same comparison and table as `index`,
    built from its pickled state, so that no file needs to be read again."""
    state = index.__getstate__()
    encoded = [option.encode("utf-8", "surrogateescape") for option in options]
    lengths = struct.pack(f"<{len(encoded)}Q", *map(len, encoded))
    sibling = Index.__new__(Index)
    sibling.__setstate__((state[0], tuple(options), b"".join(encoded), lengths, state[4], state[5]))
    return sibling


def _candidates(index: Index) -> List[str]:
    """The candidates of an index as text, in their order."""
    state = index.__getstate__()
    if state[1] is not None:
        return [_text(option) for option in state[1]]
    lengths = struct.unpack(f"<{len(state[3]) // 8}Q", state[3])
    data, start, options = state[2], 0, []
    for length in lengths:
        options.append(data[start:start + length].decode("utf-8", "surrogateescape"))
        start += length
    return options


# What a reader may put for a character beyond those of the candidates.
_COMMON = ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
           ".,;:-_'\"/\\|!?()[]{}&%$#@*+=<>~^`")
# Characters whose pair costs are measured, at most: the most frequent ones among
# the readings and as many candidates.
_ALPHABET = 400
_ALPHABET_FROM = 5000
# Candidates looked through for those that have a character an error needs.
_HAVING_FROM = 10000


class _Costs:
    """What reading one character for another costs under an index's comparison and
    table, measured on the index itself, and the characters of each cost."""

    def __init__(self, index: Index, texts: Iterable[str]) -> None:
        counts: Counter[str] = Counter()
        for text in texts:
            counts.update(c for c in text if not c.isspace())
        desired = [c for c, _ in counts.most_common(_ALPHABET)]
        desired = list(dict.fromkeys(lowered(c) for c in desired))
        extracted = list(dict.fromkeys(
            desired + [c.upper() for c in desired if len(c.upper()) == 1] + [folded(c) for c in desired]
            + list(_COMMON)))
        extracted = [c for c in extracted if c and not c.isspace() and len(cleaned(c)) == 1]
        desired = [c for c in desired if len(cleaned(c)) == 1]
        self.text = index.comparison == "text"
        self.desired = desired
        self.extracted = extracted
        # (desired, extracted) -> cost, measured or, for the rest, known once asked.
        self.pairs: Dict[Tuple[str, str], float] = {}
        if desired:
            probe = _sibling(index, desired)
            for e in extracted:
                for hit in probe.match(e, N=len(desired)):
                    if hit.distance < 1.0:
                        self.pairs[(_text(hit.value), e)] = hit.distance
        # What each desired character is read as at less than a mismatch, cheapest first.
        self.confusions: Dict[str, List[Tuple[str, float]]] = {}
        for (d, e), cost in sorted(self.pairs.items(), key=lambda item: item[1]):
            if cost > 0 and lowered(e) != d:
                self.confusions.setdefault(d, []).append((e, cost))
        self.plain = [c for c in _COMMON[:62]]

    def pair(self, e: str, d: str) -> float:
        """Reading e for the (lowered) desired character d."""
        cost = self.pairs.get((d, e))
        if cost is None:
            cost = 0.0 if lowered(e) == d else 0.3 if self.text and folded(e) == folded(d) else 1.0
            self.pairs[(d, e)] = cost
        return cost

    def like(self, d: str, cost: float, rng: random.Random) -> str:
        """A character that reading for d costs about `cost`."""
        options = [e for e, c in self.confusions.get(d, []) if abs(c - cost) <= 0.15]
        if cost < 1.0 and options:
            return rng.choice(options)
        if cost < 1.0 and self.confusions.get(d):
            return min(self.confusions[d], key=lambda item: abs(item[1] - cost))[0]
        for _ in range(100):
            e = rng.choice(self.plain)
            if self.pair(e, d) >= 1.0:
                return e
        return rng.choice(self.plain)  # a table that makes every character cheap for d


# --- the errors of readings ---------------------------------------------------------------

class _Error(NamedTuple):
    """One error of a reading: "sub" (`extracted` read for `desired`, at `cost`),
    "drop" (nothing read for `desired`), "extra" (`extracted` read for nothing),
    "double" (a character read twice) or "swap" (two neighbours read the other way
    round); place: "start", "end" or "inside" for the errors that change the length.
    A kind alone, without characters, stands for any error of that kind."""

    kind: str
    desired: str = ""
    extracted: str = ""
    cost: float = -1.0
    place: str = "inside"


@dataclass(frozen=True)
class _Profile:
    """The errors of one reading against its pick: the characters' errors, the case
    it was read in, and its blanks."""

    errors: Tuple[_Error, ...]
    case: str = ""  # "", "upper", "lower" or "title"
    lead: int = 0
    trail: int = 0
    doubled: int = 0  # blanks doubled inside


_DROPPED, _EXTRA = 0.6, 0.9


def _case(reading: str, value: str) -> str:
    if reading == value:
        return ""
    if reading.isupper() and not value.isupper():
        return "upper"
    if reading.islower() and not value.islower():
        return "lower"
    if reading.istitle() and not value.istitle():
        return "title"
    return ""


def _profile(reading: str, value: str, costs: _Costs) -> _Profile:
    """The errors that make `reading` of `value`: one cheapest alignment of the two,
    cleaned and lowered, in which a wrong character never costs more than a plain
    mismatch, so that it is not taken for a drop and an extra."""
    lead = len(reading) - len(reading.lstrip())
    trail = len(reading) - len(reading.rstrip())
    doubled = reading.strip().count("  ")
    e_text, d_text = cleaned(reading), cleaned(value)
    case = _case(e_text, d_text)
    if e_text == d_text or (case and e_text.lower() == d_text.lower()):
        return _Profile((), case, lead, trail, doubled)
    e = "".join(lowered(c) for c in e_text)
    d = "".join(lowered(c) for c in d_text)
    p, q = len(e), len(d)

    def pair(i: int, k: int) -> float:
        return 0.0 if e[i] == d[k] else min(costs.pair(e[i], d[k]), 1.0)

    table = [[0.0] * (q + 1) for _ in range(p + 1)]
    for i in range(1, p + 1):
        table[i][0] = i * _EXTRA
    for k in range(1, q + 1):
        table[0][k] = k * _DROPPED
    for i in range(1, p + 1):
        row, above = table[i], table[i - 1]
        for k in range(1, q + 1):
            row[k] = min(above[k - 1] + pair(i - 1, k - 1), above[k] + _EXTRA, row[k - 1] + _DROPPED)
    # Back from the last cell: (position in the value, error or None for a pair).
    moves: List[Tuple[int, Optional[_Error]]] = []
    i, k = p, q
    while i or k:
        if i and k:
            cost = pair(i - 1, k - 1)
            if abs(table[i][k] - table[i - 1][k - 1] - cost) < 1e-9:
                moves.append((k - 1, _Error("sub", d[k - 1], e_text[i - 1], cost) if cost > 0 else None))
                i, k = i - 1, k - 1
                continue
        if k and abs(table[i][k] - table[i][k - 1] - _DROPPED) < 1e-9:
            moves.append((k - 1, _Error("drop", d[k - 1])))
            k -= 1
            continue
        double = (i > 1 and e[i - 1] == e[i - 2]) or (i < p and e[i - 1] == e[i])
        moves.append((k, _Error("double") if double else _Error("extra", extracted=e_text[i - 1])))
        i -= 1
    moves.reverse()
    paired = [n for n, (_, error) in enumerate(moves) if error is None or error.kind == "sub"]
    first, last = (paired[0], paired[-1]) if paired else (len(moves), -1)
    errors: List[Tuple[int, _Error]] = []
    for n, (position, error) in enumerate(moves):
        if error is not None:
            place = "start" if n < first else "end" if n > last else "inside"
            errors.append((position, error._replace(place=place) if error.kind != "sub" else error))
    # A letter dropped and the same read a step away is two letters swapped.
    merged: List[_Error] = []
    used = [False] * len(errors)
    for a, (position, error) in enumerate(errors):
        if used[a]:
            continue
        for b in range(a + 1, min(a + 3, len(errors))):
            other_position, other = errors[b]
            if used[b] or abs(other_position - position) > 2:
                continue
            if {error.kind, other.kind} == {"drop", "extra"} and (error.desired or error.extracted) == \
                    (other.desired or other.extracted):
                used[b] = True
                error = _Error("swap")
                break
        merged.append(error)
    return _Profile(tuple(merged), case, lead, trail, doubled)


def _default_profiles(rng: random.Random, count: int) -> List[_Profile]:
    """Errors of a recogniser that is not known: up to three errors of any kind."""
    kinds = ["sub", "sub", "sub", "drop", "extra", "double", "swap"]
    return [_Profile(tuple(_Error(rng.choice(kinds)) for _ in range(rng.choice((0, 1, 1, 1, 2, 2, 3)))))
            for _ in range(count)]


def _truths(candidates: Sequence[str], profiles: Sequence[_Profile], rng: random.Random) -> List[int]:
    """A value for each profile to be read from: one that has the characters its
    errors need (the rarest of them among the candidates), as the errors of a
    reading happen where its value allows them; any value for a profile that needs
    none, or whose characters no value has."""
    needs = [{error.desired for error in p.errors if error.desired} for p in profiles]
    needed = set().union(*needs)
    postings: Dict[str, List[int]] = {c: [] for c in needed}
    if needed:
        some = range(len(candidates)) if len(candidates) <= _HAVING_FROM else \
            rng.sample(range(len(candidates)), _HAVING_FROM)
        for i in some:
            for c in needed.intersection(candidates[i].lower()):
                postings[c].append(i)
    truths = []
    for need in needs:
        having = [postings[c] for c in sorted(need) if postings[c]]
        truths.append(rng.choice(min(having, key=len)) if having else rng.randrange(len(candidates)))
    return truths


def _draw(value: str, profile: _Profile, costs: _Costs, rng: random.Random) -> str:
    """A reading of `value` with the errors of `profile`, each where the value allows
    it: on the same character where it has one, elsewhere on another at the same
    cost; a change of length at the same end."""
    chars = list(cleaned(value))
    for error in profile.errors:
        kind = error.kind
        places = [i for i, c in enumerate(chars) if c != " "]
        if not places:
            if kind == "extra":
                chars.append(error.extracted or rng.choice(costs.plain))
            continue
        if kind == "sub":
            same = [i for i in places if lowered(chars[i]) == error.desired] if error.desired else []
            if same:
                at, e = rng.choice(same), error.extracted
                chars[at] = e.upper() if chars[at].isupper() and len(e.upper()) == 1 else e
                continue
            at = rng.choice(places)
            d = lowered(chars[at])
            cost = error.cost if error.cost >= 0 else \
                rng.choice([c for _, c in costs.confusions.get(d, [])] or [1.0])
            chars[at] = costs.like(d, cost, rng)
        elif kind == "drop":
            if error.place == "start":
                at = places[0]
            elif error.place == "end":
                at = places[-1]
            else:
                same = [i for i in places if lowered(chars[i]) == error.desired] if error.desired else []
                at = rng.choice(same or places)
            del chars[at]
        elif kind == "extra":
            letter = error.extracted or rng.choice(costs.plain)
            at = 0 if error.place == "start" else len(chars) if error.place == "end" else \
                rng.randrange(1, len(chars)) if len(chars) > 1 else len(chars)
            chars.insert(at, letter)
        elif kind == "double":
            at = rng.choice(places)
            chars.insert(at, chars[at])
        elif kind == "swap" and len(chars) > 1:
            at = rng.randrange(len(chars) - 1)
            chars[at], chars[at + 1] = chars[at + 1], chars[at]
    text = "".join(chars)
    if profile.case == "upper":
        text = text.upper()
    elif profile.case == "lower":
        text = text.lower()
    elif profile.case == "title":
        text = text.title()
    for _ in range(profile.doubled):
        blanks = [i for i, c in enumerate(text) if c == " "]
        if blanks:
            at = rng.choice(blanks)
            text = text[:at] + " " + text[at:]
    return " " * profile.lead + text + " " * profile.trail


def _drawn_readings(index: Index, candidates: Sequence[str], profiles: Sequence[_Profile], kinds: Sequence[int],
                    samples: int, costs: _Costs, rng: random.Random, workers: int
                    ) -> Tuple[List[Tuple[float, ...]], List[float], List[Tuple[float, float, int]], List[int]]:
    """Readings drawn from the candidates with the profiles' errors and ranked:
    (the terms of each one's score, whether its pick is right, its ranking's terms,
    the kind of its profile)."""
    sources = [rng.randrange(len(profiles)) for _ in range(samples)]
    truths = _truths(candidates, [profiles[j] for j in sources], rng)
    drawn = [_draw(candidates[t], profiles[j], costs, rng) for t, j in zip(truths, sources)]
    ranked = index.match_many(drawn, N=2, workers=workers, within=MARGIN_CAP)
    rows, right, terms, kept = [], [], [], []
    lengths: Dict[int, int] = {}
    for reading, truth, source, hits in zip(drawn, truths, sources, ranked):
        if not hits or not reading.strip() and not cleaned(reading):
            continue
        term = _ranking_terms(hits, lengths)
        rows.append(_features(*term))
        right.append(float(hits[0].index == truth))
        terms.append(term)
        kept.append(kinds[source])
    return rows, right, terms, kept


def _mixed(terms: Sequence[Tuple[float, float, int]], kinds: Sequence[int],
           seen: Sequence[Tuple[float, float]]) -> List[float]:
    """Weights of the drawn readings by the kind of their profile, such that they lie
    from their picks, with margins, as the readings seen do."""
    if not terms:
        return []
    count = max(kinds) + 1
    histograms = [[0.0] * _CELLS for _ in range(count)]
    for term, kind in zip(terms, kinds):
        histograms[kind][_cell(term[0], term[1])] += 1
    drawn_share = [sum(h) / len(terms) for h in histograms]
    components = [[c / sum(h) for c in h] if sum(h) else h for h in histograms]
    observed = [0.0] * _CELLS
    for d, m in seen:
        observed[_cell(d, m)] += 1
    mixed = _mixture(components, observed, drawn_share)
    scale = [m / d if d > 0 else 0.0 for m, d in zip(mixed, drawn_share)]
    return [scale[kind] for kind in kinds]


# --- the calibration -------------------------------------------------------------------------

class Calibration:
    """The confidence of a pick: from the score of its ranking (a weighted sum of its
    terms) to the lower bound of the share right among the readings of that score.

    Made by Calibration.from_candidates (no labels) or Calibration.from_pairs
    (labelled pairs), or read by Calibration.load. Immutable.
    """

    def __init__(self, coefficients: Sequence[float], scores: Sequence[float], levels: Sequence[float], *,
                 comparison: str, source: str, readings: int) -> None:
        if len(scores) != len(levels) or not levels:
            raise ValueError("a calibration needs as many scores as levels, and at least one")
        if list(scores) != sorted(scores) or list(levels) != sorted(levels):
            raise ValueError("a calibration's scores and levels must ascend")
        if not all(0.0 <= v <= 1.0 for v in levels):
            raise ValueError("a calibration's levels must lie between 0 and 1")
        terms = len(_features(0.0, 0.0, 1))
        if len(coefficients) != terms:
            raise ValueError(f"a calibration of {len(coefficients)} terms; this one has {terms}")
        self.coefficients = tuple(float(c) for c in coefficients)
        self.scores = tuple(float(e) for e in scores)  # of the levels, ascending
        self.levels = tuple(float(v) for v in levels)
        self.comparison = comparison  # the index's comparison, "text" or "bytes"
        self.source = source  # "candidates" or "pairs"
        self.readings = readings  # the drawn or labelled readings it was fitted on

    def __repr__(self) -> str:
        return (f"Calibration({self.source}, {self.comparison}, {self.readings:,} readings, "
                f"confidences {self.levels[0]:.3g} to {self.levels[-1]:.4g})")

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Calibration):
            return NotImplemented
        return vars(self) == vars(other)

    # -- making one

    @classmethod
    def from_candidates(cls, index: Index, readings: Optional[Iterable[_Text]] = None, *,
                        rankings: Optional[Iterable[Ranking]] = None, seed: int = 0, samples: int = SAMPLES,
                        workers: int = 1) -> "Calibration":
        """A calibration without labels: `samples` readings drawn from the index's
        candidates with the errors that the user's `readings` (not labelled) show
        against their picks, or without readings those of an unknown recogniser,
        ranked against `index`, and each one's pick known right or wrong.

        The errors read off a reading whose pick is wrong are lighter than its real
        ones, so the readings are grouped by how far each lay from its pick, and the
        readings drawn with each group's errors weighted until the drawn ones lie as
        far from their picks, with margins as narrow, as the user's do.

        rankings: the readings' rankings, when they are ranked already, as
        match_many(readings, N=2, within=MARGIN_CAP) gives them (or with a larger
        N or within); otherwise up to a thousand of the readings are ranked here.
        seed: the same seed draws the same readings. workers: as for match_many.
        Raises CalibrationError with fewer than MIN_CANDIDATES candidates or, when
        readings are given, fewer than MIN_READINGS of them that are not empty.
        """
        if samples < 1:
            raise ValueError(f"samples must be at least 1, not {samples}")
        candidates = _candidates(index)
        if len(candidates) < MIN_CANDIDATES:
            raise CalibrationError(f"{len(candidates)} candidate(s): a calibration needs at least "
                                   f"{MIN_CANDIDATES}, since with one every pick is that one")
        rng = random.Random(seed)
        shown: List[str] = []
        ranked: List[Ranking] = []
        if readings is not None:
            texts = [_text(r) for r in readings]
            given = None if rankings is None else list(rankings)
            if given is not None and len(given) != len(texts):
                raise ValueError(f"{len(given)} rankings for {len(texts)} readings")
            order = list(range(len(texts)))
            rng.shuffle(order)
            usable: List[int] = []
            for i in order:
                if cleaned(texts[i]) and (given is None or given[i]):
                    usable.append(i)
                    if len(usable) == _PROFILES:
                        break
            if len(usable) < MIN_READINGS:
                raise CalibrationError(f"{len(usable)} reading(s) that are not empty: telling the errors of "
                                       f"the readings needs at least {MIN_READINGS}")
            shown = [texts[i] for i in usable]
            if given is not None:
                ranked = [given[i] for i in usable]
            else:
                ranked = list(index.match_many(shown, N=2, workers=workers, within=MARGIN_CAP))
        some = candidates if len(candidates) <= _ALPHABET_FROM else rng.sample(candidates, _ALPHABET_FROM)
        costs = _Costs(index, some + shown)
        if not shown:
            profiles = _default_profiles(rng, 500)
            rows, right, _, _ = _drawn_readings(index, candidates, profiles, [0] * len(profiles), samples, costs,
                                                rng, workers)
            return cls._fitted(rows, right, [1.0] * len(rows), index.comparison, "candidates")
        seen = [_ranking_terms(hits)[:2] for hits in ranked]
        profiles = [_profile(reading, _text(hits[0].value), costs) for reading, hits in zip(shown, ranked)]
        # Each profile's weight: how far its reading lay from its pick.
        kinds = [bisect.bisect_left(_DISTANCE_CELLS, d - 1e-9) for d, _ in seen]
        rows, right, terms, kept = _drawn_readings(index, candidates, profiles, kinds, samples, costs, rng, workers)
        return cls._fitted(rows, right, _mixed(terms, kept, seen), index.comparison, "candidates")

    @classmethod
    def from_pairs(cls, index: Index, pairs: Iterable[Tuple[_Text, _Text]], *, workers: int = 1) -> "Calibration":
        """A calibration from labelled (reading, truth) pairs: each reading ranked
        against `index`, its pick right when the candidate is the truth as given.
        Empty readings take no part (their confidence is 0). Raises CalibrationError
        with fewer than MIN_CANDIDATES candidates or MIN_READINGS pairs whose
        reading is not empty."""
        if len(index) < MIN_CANDIDATES:
            raise CalibrationError(f"{len(index)} candidate(s): a calibration needs at least {MIN_CANDIDATES}, "
                                   f"since with one every pick is that one")
        kept = [(_text(r), _text(t)) for r, t in pairs if cleaned(_text(r))]
        if len(kept) < MIN_READINGS:
            raise CalibrationError(f"{len(kept)} labelled pair(s) with a reading: fitting needs at least "
                                   f"{MIN_READINGS}")
        ranked = index.match_many([r for r, _ in kept], N=2, workers=workers, within=MARGIN_CAP)
        rows, right = [], []
        for (_, truth), hits in zip(kept, ranked):
            rows.append(_features(*_ranking_terms(hits)))
            right.append(float(_text(hits[0].value) == truth))
        return cls._fitted(rows, right, [1.0] * len(rows), index.comparison, "pairs")

    @classmethod
    def _fitted(cls, rows: Sequence[Tuple[float, ...]], right: Sequence[float], weights: Sequence[float],
                comparison: str, source: str) -> "Calibration":
        kept = [i for i, w in enumerate(weights) if w > 0]
        rows, right, weights = [rows[i] for i in kept], [right[i] for i in kept], [weights[i] for i in kept]
        if not rows:
            raise CalibrationError("no reading to fit on")
        # The score's direction needs fewer readings than its levels.
        some = range(len(rows)) if len(rows) <= _SCORED_FROM else random.Random(0).sample(range(len(rows)), _SCORED_FROM)
        coefficients = _logistic([rows[i] for i in some], [right[i] for i in some], [weights[i] for i in some])
        scores = [sum(c * v for c, v in zip(coefficients, x)) for x in rows]
        points, levels = _levels(scores, right, weights, source == "pairs")
        return cls(coefficients, points, levels, comparison=comparison, source=source, readings=len(rows))

    # -- using one

    def confidence_of(self, distance: float, margin: Optional[float], length: int) -> float:
        """The confidence of a pick at `distance` whose runner-up lies `margin` behind
        it (None: no runner-up within the cap), for a pick of `length` characters."""
        terms = _features(distance, MARGIN_CAP if margin is None else margin, length)
        score = sum(c * v for c, v in zip(self.coefficients, terms))
        # Between the mean scores of two levels, the line between them.
        at = bisect.bisect_right(self.scores, score)
        if at == 0:
            return self.levels[0]
        if at == len(self.scores):
            return self.levels[-1]
        low, high = self.scores[at - 1], self.scores[at]
        share = (score - low) / (high - low) if high > low else 1.0
        return self.levels[at - 1] + share * (self.levels[at] - self.levels[at - 1])

    def confidence(self, hits: Ranking, reading: Optional[_Text] = None) -> float:
        """The confidence of one ranking's pick: hits as match gives them, best first,
        with N=2 (with within=MARGIN_CAP a lone hit means the runner-up lies beyond
        the cap). 0 for no hit, or for a reading given that is empty."""
        if not hits or (reading is not None and not cleaned(_text(reading))):
            return 0.0
        return self.confidence_of(*_ranking_terms(hits))

    def confidences(self, rankings: Iterable[Ranking], readings: Optional[Iterable[_Text]] = None) -> List[float]:
        """confidence for each ranking, with its reading when readings are given."""
        rankings = list(rankings)
        if readings is None:
            return [self.confidence(hits) for hits in rankings]
        readings = list(readings)
        if len(readings) != len(rankings):
            raise ValueError(f"{len(rankings)} rankings for {len(readings)} readings")
        return [self.confidence(hits, reading) for hits, reading in zip(rankings, readings)]

    def threshold(self, precision: float, rankings: Optional[Iterable[Ranking]] = None,
                  readings: Optional[Iterable[_Text]] = None) -> Optional[float]:
        """The least confidence to accept for `precision` right among the accepted.

        Without rankings, `precision` itself: every accepted pick is that likely to be
        right. With the rankings of the readings to accept from, the least confidence
        at which the accepted ones together are expected to be that precise, which
        accepts more; None when not even the most confident ones are.
        """
        return self._tradeoff(precision, None if rankings is None else self.confidences(rankings, readings)).threshold

    def tradeoff(self, rankings: Iterable[Ranking], precisions: Iterable[float] = PRECISIONS,
                 readings: Optional[Iterable[_Text]] = None) -> List[Tradeoff]:
        """For each precision, the threshold for the readings ranked in `rankings`
        and the share of them it accepts."""
        confidences = self.confidences(rankings, readings)
        return [self._tradeoff(p, confidences) for p in precisions]

    def _tradeoff(self, precision: float, confidences: Optional[List[float]]) -> Tradeoff:
        if not 0.0 < precision <= 1.0:
            raise ValueError(f"precision must be above 0 and at most 1, not {precision}")
        if confidences is None:
            reachable = [v for v in self.levels if v >= precision]
            return Tradeoff(precision, precision if reachable else None, 0.0, reachable[0] if reachable else 0.0)
        if not confidences:
            return Tradeoff(precision, None, 0.0, 0.0)
        aimed = 1.0 - (1.0 if self.source == "pairs" else _AIMED) * (1.0 - precision)
        ordered = sorted(confidences, reverse=True)
        best: Optional[Tuple[float, int, float]] = None
        total = 0.0
        for count, value in enumerate(ordered, 1):
            total += value
            last_of_level = count == len(ordered) or ordered[count] != value
            if last_of_level and value > 0 and total >= aimed * count - 1e-12:
                best = (value, count, total / count)
        if best is None:
            return Tradeoff(precision, None, 0.0, 0.0)
        return Tradeoff(precision, best[0], best[1] / len(ordered), best[2])

    # -- files

    def to_dict(self) -> Dict[str, Any]:
        """What save writes, as JSON types."""
        return {"format": _FORMAT, "version": _VERSION, "comparison": self.comparison, "source": self.source,
                "readings": self.readings, "margin cap": MARGIN_CAP, "coefficients": list(self.coefficients),
                "scores": list(self.scores), "levels": list(self.levels)}

    @classmethod
    def from_dict(cls, data: Dict[str, Any]) -> "Calibration":
        """The calibration to_dict gave; ValueError for anything else."""
        if not isinstance(data, dict) or data.get("format") != _FORMAT:
            raise ValueError("not a calibration")
        if data.get("version") != _VERSION:
            raise ValueError(f"a calibration of version {data.get('version')!r}; this one reads {_VERSION}")
        try:
            return cls(data["coefficients"], data["scores"], data["levels"], comparison=str(data["comparison"]),
                       source=str(data["source"]), readings=int(data["readings"]))
        except (KeyError, TypeError) as error:
            raise ValueError(f"a calibration that lacks or garbles {error}") from None

    def save(self, path: Union[str, "os.PathLike[str]"]) -> None:
        """Writes the calibration to a small JSON file."""
        with open(path, "w", encoding="utf-8") as file:
            json.dump(self.to_dict(), file, indent=1)
            file.write("\n")

    @classmethod
    def load(cls, path: Union[str, "os.PathLike[str]"]) -> "Calibration":
        """Reads a calibration that save wrote; ValueError for another file."""
        with open(path, encoding="utf-8") as file:
            try:
                data = json.load(file)
            except json.JSONDecodeError as error:
                raise ValueError(f"{os.fspath(path)!s} is not a calibration: {error}") from None
        return cls.from_dict(data)

    # -- the figure

    def plot(self, rankings: Iterable[Ranking], readings: Optional[Iterable[_Text]] = None, *,
             ax: Any = None, path: Optional[Union[str, "os.PathLike[str]"]] = None) -> Any:
        """The trade-off as a figure: for each precision asked for, the share of the
        readings accepted, with PRECISIONS marked. Needs matplotlib (pip install
        matplotlib); returns the axes, and writes the figure to `path` when given."""
        try:
            pyplot = importlib.import_module("matplotlib.pyplot")
        except ImportError:
            raise ImportError("Calibration.plot needs matplotlib: pip install matplotlib") from None
        confidences = self.confidences(rankings, readings)
        # Along the errors allowed, on a log scale: 10 %, 1 % and 0.1 % equally apart.
        allowed = [0.2 * 10 ** (-i / 40) for i in range(137)]
        trades = [self._tradeoff(1.0 - e, confidences) for e in allowed]
        if ax is None:
            _, ax = pyplot.subplots(figsize=(6, 4))
        ax.plot(allowed, [100 * t.share for t in trades], color="C0", drawstyle="steps-post")
        for p in PRECISIONS:
            t = self._tradeoff(p, confidences)
            ax.plot(1.0 - p, 100 * t.share, "o", color="C1")
            ax.annotate(f"{100 * t.share:.1f} %", (1.0 - p, 100 * t.share), textcoords="offset points",
                        xytext=(0, 7), ha="center", fontsize=8)
        ax.set_xscale("log")
        ax.set_xlim(0.2, allowed[-1])
        ticks = [0.8, 0.9, 0.95, 0.99, 0.995, 0.999]
        ax.set_xticks([1.0 - p for p in ticks])
        ax.set_xticklabels([f"{100 * p:g}" for p in ticks])
        ax.minorticks_off()
        ax.set_xlabel("precision asked for, % of the accepted picks right")
        ax.set_ylabel("readings accepted, %")
        ax.set_ylim(0, 105)
        ax.set_title(f"Accepting by precision ({self.source}, {self.comparison})")
        ax.grid(True, alpha=0.3)
        if path is not None:
            ax.figure.savefig(path, dpi=120, bbox_inches="tight")
        return ax
