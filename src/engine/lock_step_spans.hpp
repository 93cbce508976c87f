// What the vector forms of the lock-step fill share of the rows a column fills: the
// blocks of them, and how a column's check narrows them.
#pragma once

#include <cstddef>

namespace qorn::lockstep {

// The blocks of rows a column fills, [first, end). Every row outside them is out in
// every lane: its value plus the least the rest of a path adds lies above the limit, so
// nothing that passes through it ends within the limit. The column's other cells hold
// either their value or kAbove, never a value of an older column.
struct Span {
    std::size_t first = 0, end = 0;
};

// The blocks of `held` (those a column's buffer holds an older column's values in)
// that `filled` leaves out, above it and below it: they go back to kAbove.
struct LeftOut {
    Span above, below;
};
inline LeftOut leftOut(const Span& filled, const Span& held) {
    return {{held.first, filled.first < held.end ? filled.first : held.end},
            {filled.end > held.first ? filled.end : held.first, held.end}};
}

// After a column filled the blocks from span.first to `end`: the blocks `held` still
// holds from an older column outside them go back to kAbove (`clear(blocks)`), and the
// buffer now holds what was filled, which is the span the next column starts from.
template <class Clear>
void keepFilled(Span& span, Span& held, std::size_t end, Clear&& clear) {
    const Span filled{span.first, end};
    const LeftOut outside = leftOut(filled, held);
    clear(outside.above);
    clear(outside.below);
    held = filled;
    span = filled;
}

// After a checked column, whose blocks with a cell within the limit run from
// firstWithin to endWithin (firstWithin at or past endWithin when none has one), and
// whose row -1 is within it or not: the span narrows to those blocks, and to none but
// row -1 when only that is within. Along row -1 the measure never decreases, so once it
// is out the rows above the span stay out: a path reaches them only from it. False
// when nothing of the column lies within the limit.
inline bool narrowed(Span& span, bool topWithin, std::size_t firstWithin, std::size_t endWithin) {
    if (topWithin) firstWithin = 0;
    if (firstWithin >= endWithin) {
        if (!topWithin) return false;
        endWithin = 0;
    }
    span = {firstWithin, endWithin};
    return true;
}

}  // namespace qorn::lockstep
