// The order in which rankings visit the candidates' lengths: nearest to the extracted
// string's first, so that the bound falls early, and once a length lies beyond it so
// does every later one (pruning.hpp, allLengthsBeyond).
#pragma once

#include <cstddef>

namespace qorn::ranking {

// Calls visit(i, gap) for the lengths the candidates have, `count` of them, increasing,
// lengthAt(i) the i-th, nearest to p first (p - g before p + g), until it returns false.
// Lengths no candidate has are passed over, however far apart the lengths lie.
template <class LengthAt, class Visit>
void byNearestLength(std::size_t p, std::size_t count, LengthAt&& lengthAt, Visit&& visit) {
    // The first length above p.
    std::size_t low = 0, high = count;
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (lengthAt(middle) <= p)
            low = middle + 1;
        else
            high = middle;
    }
    // Lengths below `shorter` and from `longer` on are still to visit.
    std::size_t shorter = low, longer = low;
    while (shorter > 0 || longer < count) {
        const std::size_t below = shorter > 0 ? lengthAt(shorter - 1) : 0;
        const std::size_t above = longer < count ? lengthAt(longer) : 0;
        const bool down = shorter > 0 && (longer == count || p - below <= above - p);
        if (down ? !visit(--shorter, p - below) : !visit(longer++, above - p)) return;
    }
}

}  // namespace qorn::ranking
