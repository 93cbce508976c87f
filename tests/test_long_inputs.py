"""Long strings get their exact distance; a pair too large for memory raises MemoryError.

The plain reference is far too slow for long pairs, so their expected values come from
strings whose distance follows from the rules directly; pairs on either side of the
fills' limits are held to the reference itself.
"""
import os
import random
from pathlib import Path

import pytest
from hypothesis import given, settings, strategies as st

import pyqorn
import reference
from reference import BUILTIN


def test_equal_long_strings_are_at_distance_zero():
    rng = random.Random(6)
    text = "".join(rng.choice("abcdefghijklmnopqrstuvwxyz0123456789 ,-.") for _ in range(10_000))
    assert pyqorn.distance(text, text) == 0.0
    assert pyqorn.distance(text.upper(), text) == 0.0  # each capital has weight 1 under its letter


# "x" has no weight under "a": every cell costs 1, so each cell holds 1 + the larger of
# its two positions. The walk goes diagonally (up or left only ties with the diagonal)
# until it reaches the edge, then along it, one penalty per byte of the length
# difference: max(p, q) + |p - q|.
@pytest.mark.parametrize(
    "p, q",
    [(10_000, 10_000), (10_000, 4_000), (4_000, 10_000), (100_000, 1_000), (1_000, 100_000)],
)
def test_long_mismatched_strings_cost_one_per_cell_and_one_per_extra_byte(p, q):
    assert pyqorn.distance("x" * p, "a" * q) == float(max(p, q) + abs(p - q))


def test_long_strings_of_one_confusion_add_its_cost_once_per_byte():
    # Every cell on the diagonal adds the same cost to the one before it, in this order.
    cost = 1.0 - BUILTIN[b"l"][b"1"]
    expected = 0.0
    for _ in range(10_000):
        expected += cost
    assert pyqorn.distance("1" * 10_000, "L" * 10_000) == expected


# (p, q) on both sides of each limit of the fills, either way round: the whole matrix up
# to 8,192 cells (on the stack up to 32 bytes a side), rows in vector lanes when both
# strings have 12 bytes or more, 8 rows a pass (the portable strips 4), strips below.
# Small enough for the plain reference.
FILL_LIMITS = [(32, 32), (32, 33), (64, 128), (64, 129), (8, 1100), (11, 760), (12, 700),
               *[(p, 8192 // p + 1) for p in range(13, 21)]]


@settings(max_examples=40, deadline=None)
@given(st.sampled_from(FILL_LIMITS), st.booleans(), st.integers(0, 2**32))
def test_pairs_on_both_sides_of_each_fill_limit_equal_the_reference(sizes, swapped, seed):
    p, q = sizes[::-1] if swapped else sizes
    rng = random.Random(seed)
    extracted = bytes(rng.choices(b"abcl1o0 ", k=p))
    # A reading of a text repeats most of it, so the walk meets ties and long diagonals.
    desired = (extracted * (q // max(p, 1) + 1))[:q]
    desired = bytes(rng.choice(b"abcl1o0 ") if rng.random() < 0.2 else byte for byte in desired)
    assert pyqorn.distance(extracted, desired) == reference.distance(extracted, desired, BUILTIN)


def memory_limit_bytes():
    """RAM plus swap: the kernel's heuristic refuses any single allocation beyond it."""
    fields = dict(line.split(":", 1) for line in Path("/proc/meminfo").read_text().splitlines())
    return sum(int(fields[name].split()[0]) * 1024 for name in ("MemTotal", "SwapTotal"))


def resident_bytes():
    statm = Path("/proc/self/statm").read_text().split()
    return int(statm[1]) * os.sysconf("SC_PAGE_SIZE")


def overcommit_refuses_huge_allocations():
    # Mode 1 grants every allocation and leaves the out-of-memory killer to sort it out.
    return Path("/proc/sys/vm/overcommit_memory").read_text().strip() in ("0", "2")


@pytest.mark.skipif(not overcommit_refuses_huge_allocations(),
                    reason="the kernel grants any allocation (vm.overcommit_memory=1)")
@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="AddressSanitizer aborts on a failed allocation instead of failing it")
def test_a_pair_whose_buffers_cannot_be_had_raises_memory_error():
    # The fill keeps at least one row of doubles per desired byte, so a desired string of
    # an eighth of the machine's memory and more asks for more than there is. bytes(n)
    # gets zeroed pages that take no memory until written.
    desired = bytes(memory_limit_bytes() // 8 * 11 // 10)
    before = resident_bytes()
    with pytest.raises(MemoryError):
        pyqorn.distance("a", desired)
    # Both options are asked for, so no bound lets the ranking pass over the long one.
    with pytest.raises(MemoryError):
        pyqorn.match("a", [desired, "abc"], 2)
    del desired
    # Whatever the failed calls had taken is back, and the module works as before.
    assert resident_bytes() - before < 64 << 20
    assert pyqorn.distance("c1ty", "city") == 1.0 - BUILTIN[b"i"][b"1"]
    assert [m.value for m in pyqorn.match("abd", ["abc", "abd"])] == ["abd"]


def available_bytes():
    for line in Path("/proc/meminfo").read_text().splitlines():
        if line.startswith("MemAvailable:"):
            return int(line.split()[1]) * 1024
    return None


@pytest.mark.skipif(available_bytes() is None, reason="the kernel does not report MemAvailable")
def test_buffers_beyond_the_available_memory_are_refused_before_they_are_taken():
    # Far below RAM plus swap, so the kernel itself would grant the buffers (about 88
    # bytes per desired byte against a one-byte extracted string) and only its
    # out-of-memory killer would notice; the call refuses them instead.
    desired = bytes(available_bytes() // 88 * 3 // 2)
    before = resident_bytes()
    with pytest.raises(MemoryError):
        pyqorn.distance("a", desired)
    assert resident_bytes() - before < 64 << 20
    assert pyqorn.distance("c1ty", "city") == 1.0 - BUILTIN[b"i"][b"1"]
