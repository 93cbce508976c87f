"""The margin as the command and the frames write it: the runner-up looked for only as
far as a cap behind the best, and the cap written where it lies farther."""
from __future__ import annotations

import math
from typing import List, Optional

from . import Hit, margin


def check_margin_cap(margin_cap: float) -> float:
    """The cap, or ValueError when it is no distance above 0. A cap of 0 would write
    0 for every margin, a tie and a safe correction alike."""
    if not margin_cap > 0:
        raise ValueError(f"the margin's cap must be a distance above 0 (inf for the exact margin), "
                         f"not {margin_cap!r}")
    return margin_cap


def margin_reach(margin_cap: float, candidates: int) -> Optional[float]:
    """The `within` of match_many that finds the runner-up up to the cap: None, any
    distance, for an exact margin, and where there is no runner-up to look for."""
    check_margin_cap(margin_cap)
    return margin_cap if margin_cap < math.inf and candidates > 1 else None


def capped_margin(hits: List[Hit], reach: Optional[float]) -> Optional[float]:
    """The margin of a ranking made with `reach` as its within: the reach where the
    runner-up lies farther, None where nothing was ranked or there is no runner-up."""
    gap = margin(hits)
    if gap is None and hits and reach is not None:
        return reach
    return gap
