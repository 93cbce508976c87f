"""Choosing the text comparison's rules for a fitted table: the costs of a dropped and
of an extra character under which the pairs' own readings pick their text most often.

Each reading is ranked among the distinct texts of the pairs by the compiled index,
under the table and one set of rules at a time; it scores 1 when its text comes first
and alone, 1/2 when it ties with one other text for first. From the defaults, the costs
climb over a grid, one step of one cost at a time, to the step that scores the most,
while a step scores more than where they are (a tie on the way to a better cost earns
half, so that the climb does not stop on it). The defaults stay unless the rules found
beat them by more than chance would: what the readings gain must exceed what they lose
by three standard deviations of that difference (a sign test, strict since the climb
tries many rules), which few pairs, or pairs too alike to tell the rules apart, never
pass.
"""
from __future__ import annotations

import math
import tempfile
from dataclasses import dataclass, replace
from pathlib import Path
from typing import Mapping, Sequence

from pyqorn_index import Index

from .files import transitions_content
from .text import Rules, lowered

# (extracted, desired)
_Pair = tuple[bytes, bytes]
# The costs tried, in hundredths of a mismatch. Every one is above 0, so a reading equal
# to its text (case aside) is at distance 0 from it and from no text that the table
# does not make free: whether it picks its text does not depend on the rules.
GRID = {"dropped": (10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 120, 150),
        "extra": (10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 120, 150)}
# Different readings ranked under each set of rules, at most: enough to tell rules
# apart, while each ranking takes a fraction of a second.
SAMPLE = 1_000
# A reading's score, in halves: its text first and alone, or tied first with another.
_ALONE, _TIED = 2, 1


@dataclass
class RulesChoice:
    """The rules chosen and what they were chosen on."""

    rules: Rules
    texts: int = 0  # the distinct texts the readings were ranked among
    # The readings ranked: those that differ from their text (case aside), each as
    # often as it comes, at most SAMPLE different ones.
    readings: int = 0
    picked: int = 0  # of those, the readings whose own text ranks first, and alone, under `rules`
    picked_by_defaults: int = 0  # the same under the default rules

    @property
    def fitted(self) -> bool:
        """Whether the rules differ from the defaults."""
        return self.rules != Rules()


def choose_rules(pairs: Sequence[_Pair], table: Mapping[bytes, Mapping[bytes, float]]) -> RulesChoice:
    """The rules under which the readings pick their texts most often, for (extracted,
    desired) pairs as the text comparison sees them (cleaned, the desired one lowered;
    UTF-8, with a byte that did not decode kept as it was) and a fitted table."""
    texts = list(dict.fromkeys(desired for _, desired in pairs))
    # The same reading of the same text counts as often as it comes, ranked once.
    counted: dict[_Pair, int] = {}
    for pair in pairs:
        counted[pair] = counted.get(pair, 0) + 1
    # A reading equal to its text picks it, or not, whatever the rules.
    readings = _sample([pair for pair in counted if not _equal(*pair)])
    counts = [counted[pair] for pair in readings]
    defaults = Rules()
    with tempfile.TemporaryDirectory(prefix="pyqorn-fit-") as folder:
        ranking = _Ranking(texts, readings, table, Path(folder) / "rules.csv")
        scores = {_costs(defaults): ranking.scores(defaults)}
        best = defaults
        while True:
            steps = [step for step in _steps(best) if _costs(step) not in scores]
            for step in steps:
                scores[_costs(step)] = ranking.scores(step)
            better = max(steps, key=lambda step: _total(scores[_costs(step)], counts), default=None)
            if better is None or _total(scores[_costs(better)], counts) <= _total(scores[_costs(best)], counts):
                break
            best = better
    chosen, by_defaults = scores[_costs(best)], scores[_costs(defaults)]
    if not _better_than_chance(chosen, by_defaults, counts):
        best, chosen = defaults, by_defaults
    return RulesChoice(best, len(texts), sum(counts), _alone(chosen, counts), _alone(by_defaults, counts))


def _equal(extracted: bytes, desired: bytes) -> bool:
    """Whether a reading is its (lowered) text, case aside."""
    return "".join(map(lowered, extracted.decode("utf-8", "surrogateescape"))) == desired.decode(
        "utf-8", "surrogateescape")


def _sample(readings: list[_Pair]) -> list[_Pair]:
    """At most SAMPLE of the readings, spread evenly over them."""
    if len(readings) <= SAMPLE:
        return readings
    return [readings[i * len(readings) // SAMPLE] for i in range(SAMPLE)]


def _costs(rules: Rules) -> tuple[int, ...]:
    return tuple(getattr(rules, name) for name in GRID)


def _steps(rules: Rules) -> list[Rules]:
    """The rules one grid step away in one cost."""
    steps = []
    for name, values in GRID.items():
        at = values.index(getattr(rules, name))
        steps += [replace(rules, **{name: values[i]}) for i in (at - 1, at + 1) if 0 <= i < len(values)]
    return steps


def _total(scores: list[int], counts: list[int]) -> int:
    return sum(score * n for score, n in zip(scores, counts))


def _alone(scores: list[int], counts: list[int]) -> int:
    return sum(n for score, n in zip(scores, counts) if score == _ALONE)


def _better_than_chance(scores: list[int], defaults: list[int], counts: list[int]) -> bool:
    gained = sum(max(0, s - d) * n for s, d, n in zip(scores, defaults, counts)) / _ALONE
    lost = sum(max(0, d - s) * n for s, d, n in zip(scores, defaults, counts)) / _ALONE
    return gained - lost > 3 * math.sqrt(gained + lost)


class _Ranking:
    """Readings ranked among texts under a table and each set of rules in turn."""

    def __init__(self, texts: list[bytes], readings: list[_Pair], table: Mapping[bytes, Mapping[bytes, float]],
                 path: Path) -> None:
        position = {text: i for i, text in enumerate(texts)}
        self.texts = texts
        self.queries = [extracted for extracted, _ in readings]
        self.truths = [position[desired] for _, desired in readings]
        self.table = table
        self.path = path  # the file each set of rules is written to in turn

    def scores(self, rules: Rules) -> list[int]:
        """Each reading's score under the rules."""
        if not self.queries:
            return []
        self.path.write_bytes(transitions_content(self.table, rules.label()))
        hits = Index(self.texts, str(self.path)).match_many(self.queries, N=2, workers=0)
        scores = []
        for top, truth in zip(hits, self.truths):
            if len(top) == 1 or top[1].distance > top[0].distance:
                scores.append(_ALONE if top[0].index == truth else 0)
            else:
                scores.append(_TIED if truth in (top[0].index, top[1].index) else 0)
        return scores
