"""The comparison made for recognised text, written plainly in Python: how text is
cleaned, what pairing two characters costs, and the alignment of two strings of
characters with its moves.

The fitter aligns pairs with it; the tests hold the compiled comparison to it, result
for result. Costs are whole hundredths of a plain mismatch, as there.
"""
from __future__ import annotations

import math
import re
import unicodedata
from dataclasses import dataclass, field
from typing import Mapping, Optional, TypeVar, Union

# Keys of a table: str, bytes, or either.
_Desired = TypeVar("_Desired", bound=Union[str, bytes])
_Extracted = TypeVar("_Extracted", bound=Union[str, bytes])

MISMATCH = 100
# A value of a rule in a label: digits with at most one decimal point, or "inf".
_NUMBER = re.compile(r"inf|[0-9]+\.?[0-9]*|\.[0-9]+")
# A move the comparison does not make.
NEVER = 1 << 24

# White space as Unicode counts it (str.isspace() counts a few separators more).
BLANKS = frozenset("\t\n\v\f\r \x85\xa0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007"
                   "\u2008\u2009\u200a\u2028\u2029\u202f\u205f\u3000")

# Letters with a stroke or a bar have no decomposition, but readers and writers put
# the plain letter for them as they do for an accented one.
STROKED = {"ł": "l", "ø": "o", "đ": "d", "ħ": "h", "ŧ": "t", "ı": "i", "ŀ": "l", "ƀ": "b",
           "ǥ": "g", "ɨ": "i", "ʉ": "u", "ƶ": "z", "ȼ": "c", "ɇ": "e", "ɉ": "j", "ɍ": "r",
           "ɏ": "y", "ð": "d"}
# Typographic marks and their plain counterparts on a keyboard.
TYPOGRAPHIC = {"'": "‘’‚‛′ʼ`´", '"': "“”„‟″«»", "-": "‐‑‒–—―−", ".": "․"}
_PLAIN_MARKS = {mark: plain for plain, marks in TYPOGRAPHIC.items() for mark in marks}


def lowered(c: str) -> str:
    """The simple (one to one) lower-case mapping; str.lower() is the full one, which
    differs only where it gives more than one character."""
    if c == "\u0130":  # LATIN CAPITAL LETTER I WITH DOT ABOVE
        return "i"
    lower = c.lower()
    return lower if len(lower) == 1 else c


def base_letter(c: str) -> Optional[str]:
    """The character without its marks, when that is one other letter or digit."""
    stripped = "".join(x for x in unicodedata.normalize("NFKD", c)
                       if not unicodedata.category(x).startswith("M"))
    if len(stripped) != 1 or stripped == c or unicodedata.category(stripped)[0] not in "LN":
        return None
    return stripped


def folded(c: str) -> str:
    """The character lowered and without its marks (é, É, è -> e; ł -> l), typographic
    quotes and dashes as their plain forms; otherwise the character lowered."""
    lower = lowered(c)
    if lower in STROKED:
        return STROKED[lower]
    if lower in _PLAIN_MARKS:
        return _PLAIN_MARKS[lower]
    base = base_letter(lower)
    return lowered(base) if base is not None and lowered(base) != lower else lower


def decoded(text: Union[str, bytes]) -> str:
    """Text as characters: bytes as UTF-8, each byte that does not decode kept as a
    character of its own (U+DC80 plus the byte)."""
    if isinstance(text, bytes):
        return text.decode("utf-8", "surrogateescape")
    if isinstance(text, str):
        return text
    raise TypeError(f"text must be str or bytes, not {type(text).__name__}")


# Every blank as a space, to split at.
_AS_SPACES = {ord(c): " " for c in BLANKS}


def cleaned(text: Union[str, bytes]) -> str:
    """Composed (NFC), blanks trimmed at both ends and every run of them one space."""
    composed = unicodedata.normalize("NFC", decoded(text))
    return " ".join(word for word in composed.translate(_AS_SPACES).split(" ") if word)


def hundredths(cost: float, low: int, high: int) -> int:
    """A cost in plain mismatches as whole hundredths, rounded half away from zero,
    within [low, high]: high for NaN, and for a cost whose hundredths overflow a
    double (inf, 1e308) the end of its sign."""
    if math.isnan(cost):
        return high
    scaled = _rounded(cost * 100.0)
    if not scaled > low:
        return low
    if not scaled < high:
        return high
    return int(scaled)


def _rounded(x: float) -> float:
    """x rounded half away from zero, as C's round(): adding 0.5 first would round
    0.49999999999999994 up, since the sum rounds to 1."""
    fraction, whole = math.modf(x)
    return whole + math.copysign(1.0, x) if abs(fraction) >= 0.5 else whole


@dataclass
class Rules:
    """The costs of the moves that do not pair two characters, in hundredths."""

    dropped: int = 60    # a desired character nothing was read for
    extra: int = 90      # an extracted character that stands for nothing
    repeated: int = NEVER  # added to a pair's cost when one of its characters pairs again
    accent: int = 30     # a letter against the same letter with other marks, or none

    @staticmethod
    def of_label(label: str, defaults: Optional["Rules"] = None) -> "Rules":
        """The rules a transitions file's header label gives: "text" and name=value
        items in plain mismatches; what is missing or unreadable stays as in
        `defaults`."""
        rules = Rules(**vars(defaults)) if defaults else Rules()
        if not (label == "text" or label.startswith("text ")):
            return rules
        for item in label[4:].split(" "):
            name, equals, value = item.partition("=")
            if not equals or not _NUMBER.fullmatch(value):
                continue
            number = float(value)
            if name in ("dropped", "extra"):
                setattr(rules, name, hundredths(number, 1, 100 * MISMATCH))
            elif name == "repeated":
                rules.repeated = NEVER if math.isinf(number) else hundredths(number, 0, 100 * MISMATCH)
            elif name == "accent":
                rules.accent = hundredths(number, 0, MISMATCH)
        return rules

    def label(self) -> str:
        """The header label that gives these rules."""
        return (f"text dropped={_in_mismatches(self.dropped)} extra={_in_mismatches(self.extra)} "
                f"repeated={_in_mismatches(self.repeated)} accent={_in_mismatches(self.accent)}")

    def __repr__(self) -> str:
        # In plain mismatches, as a label and pyqorn-fit's report give them; the fields
        # hold hundredths.
        return (f"Rules(dropped={_in_mismatches(self.dropped)}, extra={_in_mismatches(self.extra)}, "
                f"repeated={_in_mismatches(self.repeated)}, accent={_in_mismatches(self.accent)})")


def _in_mismatches(cost: int) -> str:
    """A cost in hundredths as a number of plain mismatches: 60 as 0.6, NEVER as inf."""
    return "inf" if cost >= NEVER else f"{cost / 100:g}"


def _single(key: Union[str, bytes]) -> Optional[str]:
    characters = unicodedata.normalize("NFC", decoded(key))
    return characters if len(characters) == 1 else None


@dataclass
class Costs:
    """Pair costs of characters: nothing against itself and its other case; otherwise
    the least that the table and the accent rule give, at most a mismatch."""

    rules: Rules = field(default_factory=Rules)
    # (desired, extracted) -> cost in hundredths
    table: dict[tuple[str, str], int] = field(default_factory=dict)
    # lowered desired characters that keep their pairs; None: every one
    allowed: Optional[frozenset[str]] = None

    @staticmethod
    def of_table(table: Mapping[_Desired, Mapping[_Extracted, float]],
                 rules: Optional[Rules] = None, allowed: Union[str, bytes] = "") -> "Costs":
        """From a {desired: {extracted: weight}} table as read (completed), keys of one
        character taking part; the first weight read for a pair stays."""
        pairs: dict[tuple[str, str], int] = {}
        for desired, inner in table.items():
            d = _single(desired)
            if d is None:
                continue
            for extracted, weight in inner.items():
                e = _single(extracted)
                if e is not None and (d, e) not in pairs:
                    pairs[(d, e)] = hundredths(1.0 - weight, 0, MISMATCH)
        kept = frozenset(lowered(c) for c in unicodedata.normalize("NFC", decoded(allowed))) if allowed else None
        return Costs(rules or Rules(), pairs, kept)

    def pair(self, extracted: str, desired: str) -> int:
        """Pairing an extracted character with a (lowered) desired one."""
        if self.allowed is not None and desired not in self.allowed:
            return MISMATCH
        if lowered(extracted) == desired:
            return 0
        cost = self.table.get((desired, extracted), MISMATCH)
        if folded(extracted) == folded(desired):
            cost = min(cost, self.rules.accent)
        return cost


# A move of an alignment: (desired character or None, extracted character or None).
Move = tuple[Optional[str], Optional[str]]


def matrix(extracted: str, desired: str, costs: Costs) -> list[list[int]]:
    """D[i][k]: the cheapest alignment of the first i extracted and the first k desired
    characters (both cleaned, the desired one lowered)."""
    return _filled(extracted, desired, costs, None, 0)


# A cell left out of a band: dearer than any alignment.
_FAR = 1 << 62


def _least_move(costs: Costs) -> int:
    """What a move beside a pair costs at least, leaving a character unpaired or pairing
    it again: 0 (nothing known) where a pair may cost less than nothing."""
    rules = costs.rules
    if rules.accent < 0 or min(costs.table.values(), default=0) < 0:
        return 0
    return max(0, min(rules.extra, rules.dropped, rules.repeated))


def _filled(extracted: str, desired: str, costs: Costs, bound: Optional[int], least: int) -> list[list[int]]:
    """The matrix; with a bound, only the cells through which an alignment of at most
    that cost could pass, the others _FAR (see _aligned). least: _least_move(costs)."""
    rules = costs.rules
    extra, dropped, repeated = rules.extra, rules.dropped, rules.repeated
    pair = costs.pair
    p, q = len(extracted), len(desired)
    # Row i holds the cells from lows[i] to highs[i].
    if bound is None:
        lows, highs = [0] * (p + 1), [q] * (p + 1)
    else:
        # A path to cell (i, k) leaves the diagonal |i - k| times at least, and from it
        # to the last cell |(q - k) - (p - i)| times more.
        half = (bound // least - abs(q - p)) // 2
        first, last = min(0, q - p) - half, max(0, q - p) + half
        lows = [k if k > 0 else 0 for k in range(first, first + p + 1)]
        highs = [k if k < q else q for k in range(last, last + p + 1)]
    above = [k * dropped if lows[0] <= k <= highs[0] else _FAR for k in range(q + 1)]
    d = [above]
    # Where no pair costs less than nothing and a pair repeated costs no less than
    # leaving a character unpaired, the moves beside a pair cost extra and dropped.
    plain = least > 0 and repeated >= extra and repeated >= dropped
    for i, e in enumerate(extracted, 1):
        low, high = lows[i], highs[i]
        row = [_FAR] * (q + 1)
        if low == 0:
            row[0] = i * extra
            low = 1
        left = row[low - 1]
        if not plain:
            for k in range(low, high + 1):
                c = pair(e, desired[k - 1])
                left = min(above[k - 1] + c, above[k] + min(extra, c + repeated), left + min(dropped, c + repeated))
                row[k] = left
        else:
            # The same minimum in fewer steps.
            for k in range(low, high + 1):
                best = above[k - 1] + pair(e, desired[k - 1])
                up = above[k] + extra
                if up < best:
                    best = up
                left += dropped
                if left < best:
                    best = left
                row[k] = left = best
        d.append(row)
        above = row
    return d


def _aligned(extracted: str, desired: str, costs: Costs) -> list[list[int]]:
    """The matrix as far as the walk back along a cheapest alignment reads it.

    Only the cells through which an alignment no dearer than a bound could pass are
    filled. Where the last cell comes out within the bound, every cheapest alignment
    lies within it, so its cells, and all that the walk back compares with them, are
    those of the whole matrix (a cell filled from fewer paths is never cheaper than
    in the whole matrix, and one left out is dearer than any alignment): the walk
    takes the same steps. Otherwise the last cell is the cost of an alignment, and
    bounds a second fill."""
    least = _least_move(costs)
    if least <= 0:
        return _filled(extracted, desired, costs, None, least)
    p, q = len(extracted), len(desired)
    # The length difference, and two moves more off the diagonal.
    bound = (abs(q - p) + 2) * least
    m = _filled(extracted, desired, costs, bound, least)
    if m[p][q] > bound:
        m = _filled(extracted, desired, costs, m[p][q], least)
    return m


def compared(extracted: Union[str, bytes], desired: Union[str, bytes]) -> tuple[str, str]:
    """The two strings as they take part: cleaned, the desired one lowered."""
    text = cleaned(desired)
    # Lowering ASCII maps each character to one.
    return cleaned(extracted), text.lower() if text.isascii() else "".join(map(lowered, text))


def distance(extracted: Union[str, bytes], desired: Union[str, bytes], costs: Costs) -> int:
    """The distance in hundredths."""
    e, d = compared(extracted, desired)
    return matrix(e, d, costs)[len(e)][len(d)]


def align(extracted: Union[str, bytes], desired: Union[str, bytes], costs: Costs) -> tuple[int, list[Move]]:
    """The distance and one cheapest alignment's moves, first to last: (d, e) for a
    pair, (d, None) for a desired character nothing was read for, (None, e) for an
    extracted character that stands for nothing. A character that pairs a second time
    appears in both of its pairs. Ties prefer a pair, then a dropped character."""
    e, d = compared(extracted, desired)
    rules = costs.rules
    m = _aligned(e, d, costs)
    i, k = len(e), len(d)
    moves: list[Move] = []
    while i or k:
        if i and k:
            c = costs.pair(e[i - 1], d[k - 1])
            if m[i][k] == m[i - 1][k - 1] + c:
                moves.append((d[k - 1], e[i - 1]))
                i, k = i - 1, k - 1
                continue
            if m[i][k] == m[i][k - 1] + min(rules.dropped, c + rules.repeated):
                moves.append((d[k - 1], None) if rules.dropped <= c + rules.repeated else (d[k - 1], e[i - 1]))
                k -= 1
                continue
            moves.append((None, e[i - 1]) if rules.extra <= c + rules.repeated else (d[k - 1], e[i - 1]))
            i -= 1
        elif k:
            moves.append((d[k - 1], None))
            k -= 1
        else:
            moves.append((None, e[i - 1]))
            i -= 1
    moves.reverse()
    return m[len(e)][len(d)], moves
