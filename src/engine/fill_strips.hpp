// Rows in strips with the walk's penalties carried: the fill for large matrices where
// the vector lanes are not available, and the only one for tables with negative costs.
//
// The walk only ever looks at the three neighbours of the cell it stands on, all of
// which exist when that cell is filled. So each cell carries the number of penalties
// the walk collects from it back to the corner, computed from its neighbours', and a
// few rows of memory serve instead of the whole matrix, with the same doubles.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>

#include "fill.hpp"

namespace qorn::fill {

// The penalties the walk collects from a cell inside the matrix, given its three
// neighbours and theirs. Computed with arithmetic instead of branches: which way
// the walk goes is data, not a pattern, and mispredicted jumps cost more than the
// sums. At most one of the two moves can win.
template <bool NonNegative>
inline std::size_t walkPenalty(double up, double left, double diagonal, std::size_t upPenalty,
                               std::size_t leftPenalty, std::size_t diagonalPenalty) {
    // Strictly below both others is strictly below the smaller of them.
    const double leftOrDiagonal = left < diagonal ? left : diagonal;
    const double upOrDiagonal = up < diagonal ? up : diagonal;
    const auto upWins = static_cast<std::size_t>((NonNegative || up > -1.0) & (up < leftOrDiagonal));
    const auto leftWins = static_cast<std::size_t>((NonNegative || left > -1.0) & (left < upOrDiagonal));
    return diagonalPenalty + (-upWins & (upPenalty + 1 - diagonalPenalty)) +
           (-leftWins & (leftPenalty + 1 - diagonalPenalty));
}

// One interior cell of a row below row 0 while no cost is negative, from its three
// neighbours and their penalties. Adding the cost before taking the minimum gives
// the same double (rounding keeps order) and lets the additions start early.
inline void nonNegativeCell(double up, double left, double diagonal, std::size_t upPenalty,
                            std::size_t leftPenalty, std::size_t diagonalPenalty, double cost,
                            double& value, std::size_t& penalty) {
    const double viaDiagonal = diagonal + cost;
    const double viaUp = up + cost;
    const double viaLeft = left + cost;
    const double nearer = viaUp < viaLeft ? viaUp : viaLeft;
    value = viaDiagonal < nearer ? viaDiagonal : nearer;
    penalty = walkPenalty<true>(up, left, diagonal, upPenalty, leftPenalty, diagonalPenalty);
}

// Cell (i, k) of a row below row 0, from the row above it. With negative costs the
// candidate is chosen by the general rule: a negative candidate counts as not yet
// found, and one of -1 or less as 0.
template <bool NonNegative>
inline void fillCell(const double* above, const std::size_t* abovePenalty, double* row,
                     std::size_t* rowPenalty, std::size_t i, std::size_t k, double cost) {
    if (k == 0) {
        double candidate = above[0];
        if (!NonNegative && !(candidate > -1.0)) candidate = 0.0;
        row[0] = candidate + cost;
        rowPenalty[0] = i;
        return;
    }
    const double up = above[k];
    const double left = row[k - 1];
    const double diagonal = above[k - 1];
    if constexpr (NonNegative) {
        nonNegativeCell(up, left, diagonal, abovePenalty[k], rowPenalty[k - 1], abovePenalty[k - 1],
                        cost, row[k], rowPenalty[k]);
    } else {
        double chosen = up;
        if (chosen < 0 || chosen > left) chosen = left;
        if (chosen < 0 || chosen > diagonal) chosen = diagonal;
        if (!(chosen > -1.0)) chosen = 0.0;
        row[k] = chosen + cost;
        rowPenalty[k] = walkPenalty<false>(up, left, diagonal, abovePenalty[k], rowPenalty[k - 1],
                                           abovePenalty[k - 1]);
    }
}

// Rows 1..kStripRows of `values`/`penalties` from row 0, skewed by one column per
// row: each step fills one cell of every row, so the rows' chains of left
// neighbours run side by side instead of one after another. In the middle part the
// cells a row needs from the row above are the ones that row made in the last two
// steps, held in registers rather than reloaded from the stores just made.
template <bool NonNegative>
void fillStrip(double* const* values, std::size_t* const* penalties, const double* const* column,
               const unsigned char* extracted, std::size_t firstRow, std::size_t q) {
    constexpr std::size_t R = kStripRows;
    for (std::size_t t = 0; t < R; ++t)
        for (std::size_t j = 1; j <= t + 1; ++j) {
            const std::size_t k = t + 1 - j;
            fillCell<NonNegative>(values[j - 1], penalties[j - 1], values[j], penalties[j],
                                  firstRow + j - 1, k, column[k][extracted[j - 1]]);
        }

    std::size_t t = R;
    if constexpr (NonNegative) {
        // last[j]: the cell row j made in the last step; before[j]: the one before it.
        double last[R + 1], before[R + 1];
        std::size_t lastPenalty[R + 1], beforePenalty[R + 1];
        for (std::size_t j = 1; j <= R; ++j) {
            const std::size_t k = t + 1 - j;
            last[j] = values[j][k - 1];
            lastPenalty[j] = penalties[j][k - 1];
            before[j] = k >= 2 ? values[j][k - 2] : 0.0;
            beforePenalty[j] = k >= 2 ? penalties[j][k - 2] : 0;
        }
        const double* top = values[0];
        const std::size_t* topPenalty = penalties[0];
        for (; t < q; ++t) {
            // From the last row up, so that each row reads the row above before it moves on.
#pragma GCC unroll 8
            for (std::size_t j = R; j >= 1; --j) {
                const std::size_t k = t + 1 - j;
                const double up = j == 1 ? top[k] : last[j - 1];
                const double diagonal = j == 1 ? top[k - 1] : before[j - 1];
                const std::size_t upPenalty = j == 1 ? topPenalty[k] : lastPenalty[j - 1];
                const std::size_t diagonalPenalty = j == 1 ? topPenalty[k - 1] : beforePenalty[j - 1];
                double value;
                std::size_t penalty;
                nonNegativeCell(up, last[j], diagonal, upPenalty, lastPenalty[j], diagonalPenalty,
                                column[k][extracted[j - 1]], value, penalty);
                // The last steps and the next strip read these back.
                values[j][k] = value;
                penalties[j][k] = penalty;
                before[j] = last[j];
                beforePenalty[j] = lastPenalty[j];
                last[j] = value;
                lastPenalty[j] = penalty;
            }
        }
    } else {
        for (; t < q; ++t)
            for (std::size_t j = 1; j <= R; ++j) {
                const std::size_t k = t + 1 - j;
                fillCell<NonNegative>(values[j - 1], penalties[j - 1], values[j], penalties[j],
                                      firstRow + j - 1, k, column[k][extracted[j - 1]]);
            }
    }

    for (; t < q + R - 1; ++t)
        for (std::size_t j = t + 2 - q; j <= R; ++j) {
            const std::size_t k = t + 1 - j;
            fillCell<NonNegative>(values[j - 1], penalties[j - 1], values[j], penalties[j],
                                  firstRow + j - 1, k, column[k][extracted[j - 1]]);
        }
}

// The distance, filling kStripRows rows at a time below row 0 in `buffers`' rows
// (rowBufferCells(q) of them). With `Prune`, nothing when a row shows that the
// distance is surely above `bound`.
template <bool NonNegative, bool Prune>
std::optional<double> fillStripsCarryingPenalties(const unsigned char* extracted, std::size_t p,
                                                  const double* const* column, std::size_t q,
                                                  Aligner::Buffers& buffers, double bound) {
    const std::size_t gap = lengthGap(p, q);
    double* values[kStripRows + 1];
    std::size_t* penalties[kStripRows + 1];
    for (std::size_t j = 0; j <= kStripRows; ++j) {
        values[j] = buffers.rowValues.data() + j * rowStride(q);
        penalties[j] = buffers.rowPenalties.data() + j * rowStride(q);
    }

    fillFirstRow<NonNegative>(extracted[0], column, q, values[0], penalties[0]);
    for (std::size_t i = 1; i < p;) {
        if (Prune && surelyAbove(*std::min_element(values[0], values[0] + q), gap, bound))
            return std::nullopt;
        const std::size_t rows = std::min(kStripRows, p - i);
        if (rows == kStripRows && q >= kStripRows) {
            fillStrip<NonNegative>(values, penalties, column, extracted + i, i, q);
        } else {
            for (std::size_t j = 1; j <= rows; ++j)
                for (std::size_t k = 0; k < q; ++k)
                    fillCell<NonNegative>(values[j - 1], penalties[j - 1], values[j], penalties[j],
                                          i + j - 1, k, column[k][extracted[i + j - 1]]);
        }
        std::swap(values[0], values[rows]);
        std::swap(penalties[0], penalties[rows]);
        i += rows;
    }
    return addPenalties(values[0][q - 1], penalties[0][q - 1]);
}

}  // namespace qorn::fill
