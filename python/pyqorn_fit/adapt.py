"""Fitting a transitions table to a recognizer without labels: from its readings and the
candidates they are ranked against alone.

The readings are ranked with the index; the picks it is surest of are taken for the
truth, and the table and rules are fitted to those (reading, pick) pairs with
fit_transitions, as they would be to labelled pairs; the fitted table is kept if it
helps on readings the fit never saw. Asked for more rounds, the readings are ranked
again under the kept table and fitted to anew, while that helps.

How sure a pick is: its relative margin, (d2 - d1) / d2 for the nearest candidate at
d1 and the runner-up at d2: 1 for a reading equal to its pick, 0 for a tie. Unlike the
margin itself it does not shrink when a table makes every pair cheaper, so it compares
across tables. A pick counts as sure from CONFIDENT on (the runner-up at least a
quarter farther than the pick): wider margins would leave mostly readings equal to
their pick, which teach no confusion.

Whether a round helps, without labels: a share (HELD_OUT, MAX_HELD_OUT at most) of
the readings is set aside by the seed and never fitted to. Under a table that models the recognizer's
errors, the right candidate of a reading comes nearer while the others stay about
where they were, so the held-out readings' relative margins widen; under one that
only makes pairs cheaper, they do not. A round's table is kept only when the mean
relative margin on the held-out readings beats the table before it by more than
two and a half standard errors of the paired differences; otherwise the earlier table
stays, and with it the built-in one when no round passes, so that noise in a few
readings never makes the ranking worse.
"""
from __future__ import annotations

import math
import random
import statistics
import tempfile
from dataclasses import dataclass, field
from pathlib import Path
from typing import TYPE_CHECKING, Literal, Optional, Sequence

from pyqorn_index import Index

from . import text
from .files import transitions_content

if TYPE_CHECKING:
    # The package imports this module before it defines these.
    from . import Fit

__all__ = ["MIN_READINGS", "Adapted", "Round", "adapt_transitions"]

# Readings (not empty once cleaned) needed at least: the held-out share must be large
# enough for its mean margin to tell a better table from noise.
MIN_READINGS = 200
HELD_OUT = 0.3  # share of the readings set aside to judge each round...
MAX_HELD_OUT = 2_000  # ... and their number at most, which tells a round's gain from noise
# Readings ranked for sure pairs, at most: enough to give MAX_PAIRS where a third of
# the picks are sure. They are ranked a share at a time, in a random order, until
# MAX_PAIRS are sure: on readings that are mostly right, few more than that.
MAX_FITTED = 4_500
CONFIDENT = 0.2  # the least relative margin of a pick taken for the truth
# Sure pairs fitted to, at most, drawn at random: the fitter aligns each pair in
# Python, and this many already give a recognizer's frequent confusions.
MAX_PAIRS = 1_500
# Standard errors by which a round must beat the table before it.
_Z = 2.5

Comparison = Literal["text", "bytes"]


@dataclass
class Round:
    """One round: what it fitted to and how the held-out readings took it."""

    pairs: int  # (reading, pick) pairs fitted to
    held_out_margin: float  # mean relative margin of the held-out readings under its table
    gain: float  # that less the same under the table kept before it
    noise: float  # the standard error of that gain
    kept: bool  # whether its table was kept


@dataclass
class Adapted:
    """The table (and, for the text comparison, the rules) adapted to the readings,
    written as a fit is: write_transitions(adapted.table, path, adapted.label). When
    no round helped it holds the built-in table and the default rules, which rank as
    the index does without a table."""

    fit: Fit  # the fit of the round kept, or the built-in table as a Fit
    readings: int = 0  # readings used, not empty once cleaned
    held_out: int = 0  # of those, the readings set aside to judge each round
    default_margin: float = 0.0  # their mean relative margin under the built-in table
    rounds: list[Round] = field(default_factory=list)

    @property
    def adapted(self) -> bool:
        """Whether a round's table was kept, rather than the built-in one."""
        return any(r.kept for r in self.rounds)

    @property
    def table(self) -> dict[bytes, dict[bytes, float]]:
        """{desired: {extracted: weight}}, as Fit.table."""
        return self.fit.table

    @property
    def rules(self) -> Optional[text.Rules]:
        """The text comparison's rules; None for the byte comparison."""
        return self.fit.rules

    @property
    def label(self) -> str:
        """The header label of the file, as Fit.label."""
        return self.fit.label


def adapt_transitions(readings: Sequence[str | bytes], candidates: Sequence[str | bytes], *,
                      comparison: Comparison = "text", rounds: int = 1, seed: int = 0,
                      workers: int = 0) -> Adapted:
    """Adapts a transitions table to a recognizer from its readings and the candidates
    they are meant to pick from, without labels (see the module's docstring).

    readings: what the recognizer read, str or bytes; those empty once cleaned are
      left out. ValueError when fewer than MIN_READINGS are left.
    candidates: the list the readings are ranked against, at least two.
    comparison: the index's comparison, "text" or "bytes", which the table is for.
    rounds: rounds of fitting at most, from 1. A round after a kept one fits to the
      picks of its table, ranking the readings once more; on OCR readings a second
      round seldom passes, and each costs a fit.
    seed: decides which readings are held out and which sure pairs are fitted to; the
      same inputs and seed give the same table.
    workers: threads of each ranking, as Index.match_many takes them (0: every core).
    """
    return adapted_index(readings, candidates, comparison=comparison, rounds=rounds, seed=seed, workers=workers)[0]


def adapted_index(readings: Sequence[str | bytes], candidates: Sequence[str | bytes], *,
                  comparison: Comparison = "text", rounds: int = 1, seed: int = 0, workers: int = 0,
                  start: Optional[Index] = None) -> tuple[Adapted, Optional[Index]]:
    """adapt_transitions, and an index of the candidates under the table of the round
    kept (None where none was). start: an index of these candidates, with this
    comparison, that the readings are ranked with first and the first round is judged
    against, in place of one under the built-in table (Adapted.default_margin is then
    its margin)."""
    from . import COMPARISONS, fit_transitions

    if comparison not in COMPARISONS:
        raise ValueError(f"comparison must be one of: {', '.join(COMPARISONS)}")
    if rounds < 1:
        raise ValueError(f"rounds must be at least 1, not {rounds!r}")
    if len(candidates) < 2:
        raise ValueError("adapting needs at least two candidates: a pick's margin is its distance to the runner-up")
    used = [r for r in readings if text.cleaned(r)]
    if len(used) < MIN_READINGS:
        raise ValueError(f"adapting needs at least {MIN_READINGS} readings that are not empty, not {len(used)}: "
                         "fewer cannot tell a better table from noise")
    order = list(range(len(used)))
    rng = random.Random(seed)
    rng.shuffle(order)
    cut = min(MAX_HELD_OUT, round(HELD_OUT * len(used)))
    held = [used[i] for i in sorted(order[:cut])]
    # In the order drawn: the readings ranked first are a random share of them.
    fitted = order[cut:cut + MAX_FITTED]

    with tempfile.TemporaryDirectory(prefix="pyqorn-adapt-") as folder:
        path = Path(folder) / "table.csv"
        index = Index(candidates, comparison=comparison) if start is None else start
        pairs, best_margins = _sure_pairs(index, used, fitted, candidates, workers, held)
        default_margin = statistics.fmean(best_margins)
        done: list[Round] = []
        chosen: Optional[Fit] = None
        chosen_index: Optional[Index] = None
        for left in reversed(range(rounds)):
            if not pairs:
                break
            fit = fit_transitions(pairs, comparison=comparison)
            path.write_bytes(transitions_content(fit.table, fit.label))
            index = Index(candidates, str(path), comparison=comparison)
            margins = _margins(_rank(index, held, workers))
            gains = [new - old for new, old in zip(margins, best_margins)]
            gain, noise = statistics.fmean(gains), statistics.pstdev(gains) / math.sqrt(len(gains))
            kept = gain > 0 and gain > _Z * noise
            done.append(Round(len(pairs), statistics.fmean(margins), gain, noise, kept))
            if not kept:
                break
            chosen, chosen_index, best_margins = fit, index, margins
            if left:
                pairs = _sure_pairs(index, used, fitted, candidates, workers)[0]
    # The built-in table only where no round's was kept: making it takes a while.
    return Adapted(chosen if chosen is not None else _default_fit(comparison), readings=len(used),
                   held_out=len(held), default_margin=default_margin, rounds=done), chosen_index


def _default_fit(comparison: Comparison) -> Fit:
    """The built-in table as a Fit: written with its label, it ranks as no table does."""
    from . import Fit, builtin_table

    table = builtin_table()
    if comparison == "text":
        return Fit(table=table, comparison="text", rules=text.Rules())
    return Fit(table=table, comparison="bytes")


def _rank(index: Index, readings: list[str | bytes], workers: int) -> list[tuple[int, float]]:
    """Each reading's pick (-1 for none) and its relative margin."""
    picks = []
    for hits in index.match_many(readings, N=2, workers=workers):
        if not hits:
            picks.append((-1, 0.0))
        elif len(hits) == 1:
            picks.append((hits[0].index, 1.0))
        else:
            d1, d2 = hits[0].distance, hits[1].distance
            picks.append((hits[0].index, (d2 - d1) / d2 if d2 > 0 else 0.0))
    return picks


def _margins(ranked: list[tuple[int, float]]) -> list[float]:
    return [margin for _, margin in ranked]


def _sure_pairs(index: Index, used: list[str | bytes], fitted: list[int], candidates: Sequence[str | bytes],
                workers: int, held: Sequence[str | bytes] = ()
                ) -> tuple[list[tuple[str | bytes, str | bytes]], list[float]]:
    """(reading, pick) of the readings at the positions `fitted` whose pick is sure, at
    most MAX_PAIRS of them: the first that many in that order, in the order of
    `used`; and the relative margins of the `held` readings, ranked with the first
    share."""
    sure: list[tuple[int, int]] = []  # (position in used, pick)
    done = 0
    held_margins: list[float] = []
    while done < len(fitted) and len(sure) < MAX_PAIRS:
        missing = MAX_PAIRS - len(sure)
        left = len(fitted) - done
        # As many more as the share sure so far (at first: all) says will give the
        # pairs missing, and a tenth more; all that are left when none was sure.
        if done and not sure:
            count = left
        else:
            count = min(left, -(-11 * missing * (done or 1) // (10 * (len(sure) or 1))))
        positions = fitted[done:done + count]
        ranked = _rank(index, list(held) + [used[i] for i in positions], workers)
        if held:
            held_margins, ranked, held = _margins(ranked[:len(held)]), ranked[len(held):], ()
        sure += [(i, pick) for i, (pick, margin) in zip(positions, ranked) if pick >= 0 and margin >= CONFIDENT]
        done += count
    if held:
        held_margins = _margins(_rank(index, list(held), workers))
    return [(used[i], candidates[pick]) for i, pick in sorted(sure[:MAX_PAIRS])], held_margins
