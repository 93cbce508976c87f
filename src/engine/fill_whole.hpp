// Small matrices whole and walked back: every cell is filled without the walk's
// penalties, then the walk runs back from the last cell over the finished matrix.
// For the short strings most calls bring, the walk's few steps cost less than
// carrying penalties through every cell, and the matrix stays in the first-level cache.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>

#include "fill.hpp"

namespace qorn::fill {

// The distance of `extracted` (p bytes) against the desired string whose bytes' cost
// rows are `column` (q of them), in the p * q cells of `m`. No cost may be negative,
// so the fill is the plain minimum. With `Prune`, nothing when a row shows that the
// distance is surely above `bound`.
template <bool Prune>
std::optional<double> fillWholeAndWalk(const unsigned char* extracted, std::size_t p,
                                       const double* const* column, std::size_t q, double* m,
                                       double bound) {
    const std::size_t gap = lengthGap(p, q);
    m[0] = 0.0 + column[0][extracted[0]];
    for (std::size_t k = 1; k < q; ++k) m[k] = m[k - 1] + column[k][extracted[0]];
    double rowMinimum = Prune ? *std::min_element(m, m + q) : 0.0;
    for (std::size_t i = 1; i < p; ++i) {
        if (Prune && surelyAbove(rowMinimum, gap, bound)) return std::nullopt;
        const unsigned char e = extracted[i];
        const double* above = m + (i - 1) * q;
        double* row = m + i * q;
        double left = above[0] + column[0][e];
        row[0] = left;
        rowMinimum = left;
        for (std::size_t k = 1; k < q; ++k) {
            const double nearer = above[k - 1] < above[k] ? above[k - 1] : above[k];
            left = (left < nearer ? left : nearer) + column[k][e];
            row[k] = left;
            if (Prune) rowMinimum = left < rowMinimum ? left : rowMinimum;
        }
    }

    std::size_t i = p - 1, k = q - 1, penalties = 0;
    while (i > 0 && k > 0) {
        const WalkStep step = walkStep(m[(i - 1) * q + k], m[i * q + k - 1], m[(i - 1) * q + k - 1]);
        i -= step != WalkStep::left;
        k -= step != WalkStep::up;
        penalties += step != WalkStep::diagonal;
    }
    // Along the first row or column to the corner, one penalty a step.
    return addPenalties(m[(p - 1) * q + q - 1], penalties + i + k);
}

}  // namespace qorn::fill
