#include "qorn/distance.hpp"

#include "memory.hpp"
#include "wavefront.hpp"

#include <algorithm>

namespace qorn {
namespace {

// The desired string takes part lowered (ASCII letters only); the extracted string
// keeps its case.
struct LowerTable {
    unsigned char byte[256];
    constexpr LowerTable() : byte{} {
        for (int c = 0; c < 256; ++c) byte[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
};
constexpr LowerTable kLower;

// Rows filled side by side (see fillStrip).
constexpr std::size_t kStripRows = 4;

// Rows a multiple of 4 KiB apart make the processor suspect every load of a row of
// depending on the store just made to the next one.
constexpr std::size_t rowStride(std::size_t q) { return q + 8; }

// Large matrices are filled in vector lanes where the processor has them. Below this
// size setting up the lanes costs more than they save.
bool lanesFit(std::size_t p, std::size_t q) { return p >= 12 && q >= 12 && wavefront::available(); }

// Buffers of single distances larger than this are given back after the call.
constexpr std::size_t kKeptBufferBytes = 1 << 20;

// The walk adds 1 for each step that is not a diagonal one inside the matrix, one
// addition at a time.
double addPenalties(double value, std::size_t penalties) {
    for (std::size_t i = 0; i < penalties; ++i) value += 1.0;
    return value;
}

// True when every distance through a row whose smallest cell is `rowMinimum` is surely
// above `bound`. Row minima never decrease from one row to the next while no cost is
// negative, and the walk takes at least `gap` steps that are not diagonal.
bool surelyAbove(double rowMinimum, std::size_t gap, double bound) {
    if (!(rowMinimum + static_cast<double>(gap) > bound)) return false;
    return addPenalties(rowMinimum, gap) > bound;
}

}  // namespace

// Fill: each cell is its pair cost plus the neighbour chosen among the cells above,
// to the left and above-left. A neighbour outside the matrix is the marker -1; a
// negative candidate counts as not yet found, and one of -1 or less as 0. While no
// cost is negative the choice is the plain minimum.
//
// Walk, carried forward: from cell (i, k) the walk moves up when the cell above is
// above -1 and strictly below the other two, else left on the same terms, else
// diagonally; on row 0 and column 0 it moves along the edge. Every move but an
// inside diagonal one adds a penalty.
namespace {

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

// Row 0: the candidate from above is the marker, so each cell builds on its left
// neighbour, and the walk runs left along the row.
template <bool NonNegative>
inline void fillFirstRow(unsigned char extracted, const double* const* column, std::size_t q,
                         double* row, std::size_t* rowPenalty) {
    row[0] = 0.0 + column[0][extracted];
    rowPenalty[0] = 0;
    for (std::size_t k = 1; k < q; ++k) {
        double candidate = row[k - 1];
        if (!NonNegative && !(candidate > -1.0)) candidate = 0.0;
        row[k] = candidate + column[k][extracted];
        rowPenalty[k] = k;
    }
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

// Cell (i, k) of a row below row 0, from the row above it.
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

// Small matrices, the common case: all cells, filled without the penalties, then
// walked back. Here the walk's few steps cost less than carrying the penalties
// through every cell, and the matrix stays in the first-level cache.
constexpr std::size_t kWholeMatrixCells = 1 << 13;
// Pairs this short keep their matrix on the stack.
constexpr std::size_t kShort = 32;

template <bool Prune>
std::optional<double> fillAndWalk(const unsigned char* extracted, std::size_t p,
                                  const double* const* column, std::size_t q, double* m,
                                  double bound) {
    const std::size_t gap = p > q ? p - q : q - p;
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
        const double up = m[(i - 1) * q + k];
        const double left = m[i * q + k - 1];
        const double diagonal = m[(i - 1) * q + k - 1];
        if (up < left && up < diagonal) {
            --i;
            ++penalties;
        } else if (left < up && left < diagonal) {
            --k;
            ++penalties;
        } else {
            --i;
            --k;
        }
    }
    // Along the first row or column to the corner, one penalty a step.
    return addPenalties(m[(p - 1) * q + q - 1], penalties + i + k);
}

double shortDistance(std::string_view extracted, std::string_view desired, const PairCosts& costs) {
    const double* column[kShort];
    for (std::size_t k = 0; k < desired.size(); ++k)
        column[k] = costs.row(kLower.byte[static_cast<unsigned char>(desired[k])]);
    double matrix[kShort * kShort];
    return *fillAndWalk<false>(reinterpret_cast<const unsigned char*>(extracted.data()),
                               extracted.size(), column, desired.size(), matrix, 0.0);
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

}  // namespace

Aligner::Aligner(std::string_view extracted, const PairCosts& costs, Buffers& buffers)
    : extracted_(extracted), costs_(costs), buffers_(buffers) {}

double Aligner::distance(std::string_view desired) {
    return *distanceUnlessAbove(desired, std::numeric_limits<double>::infinity());
}

std::optional<double> Aligner::distanceUnlessAbove(std::string_view desired, double bound) {
    const std::size_t p = extracted_.size();
    const std::size_t q = desired.size();
    if (p == 0 || q == 0) return 2.0 * static_cast<double>(p + q);

    const bool prune = costs_.nonNegative() && bound < std::numeric_limits<double>::infinity();
    if (prune && surelyAboveBeforeFill(desired, bound)) return std::nullopt;

    if (q > buffers_.columnCosts.capacity()) {
        // What the fill of a large matrix asks for: column costs, rows of values and
        // penalties, and the lanes' cost profile. Sizes cannot wrap: q fits in memory.
        const std::size_t rows = (kStripRows + 1) * rowStride(q);
        const std::size_t profile =
            costs_.nonNegative() && lanesFit(p, q) ? wavefront::kLanes * (q + wavefront::kLanes) : 0;
        checkAvailable(q * sizeof(const double*) + rows * (sizeof(double) + sizeof(std::size_t)) +
                       profile * sizeof(double));
    }
    buffers_.columnCosts.resize(q);
    for (std::size_t k = 0; k < q; ++k)
        buffers_.columnCosts[k] = costs_.row(kLower.byte[static_cast<unsigned char>(desired[k])]);
    // Divided rather than multiplied: p * q of two huge strings would wrap.
    if (costs_.nonNegative() && q <= kWholeMatrixCells / p) {
        buffers_.matrix.resize(kWholeMatrixCells);
        const auto* extracted = reinterpret_cast<const unsigned char*>(extracted_.data());
        return prune ? fillAndWalk<true>(extracted, p, buffers_.columnCosts.data(), q,
                                         buffers_.matrix.data(), bound)
                     : fillAndWalk<false>(extracted, p, buffers_.columnCosts.data(), q,
                                          buffers_.matrix.data(), bound);
    }
    const std::size_t rowsNeeded = (kStripRows + 1) * rowStride(q);
    if (buffers_.rowValues.size() < rowsNeeded) {
        buffers_.rowValues.resize(rowsNeeded);
        buffers_.rowPenalties.resize(rowsNeeded);
    }

    if (!costs_.nonNegative()) return align<false, false>(desired, bound);
    if (!prune) return align<true, false>(desired, bound);
    return align<true, true>(desired, bound);
}

// Every walk pairs each desired byte with at least one extracted byte, so the last
// cell is at least the sum of each desired byte's cheapest pairing; and the walk
// takes at least `gap` steps that are not diagonal. The sum is added in another
// order than the fill adds, so only a clear excess counts.
bool Aligner::surelyAboveBeforeFill(std::string_view desired, double bound) {
    const std::size_t p = extracted_.size();
    const std::size_t q = desired.size();
    const std::size_t gap = p > q ? p - q : q - p;
    if (static_cast<double>(gap) > bound) return true;

    if (cheapestPairing_.empty()) {
        cheapestPairing_.assign(256, 1.0);
        for (std::size_t d = 0; d < 256; ++d) {
            const double* row = costs_.row(static_cast<unsigned char>(d));
            double cheapest = 1.0;
            for (const char e : extracted_) cheapest = std::min(cheapest, row[static_cast<unsigned char>(e)]);
            cheapestPairing_[d] = cheapest;
        }
    }
    double sum = static_cast<double>(gap);
    for (const char d : desired) sum += cheapestPairing_[kLower.byte[static_cast<unsigned char>(d)]];
    return sum > bound + 1e-9 * (sum + 1.0);
}

template <bool NonNegative, bool Prune>
std::optional<double> Aligner::align(std::string_view desired, double bound) {
    const std::size_t p = extracted_.size();
    const std::size_t q = desired.size();
    const std::size_t gap = p > q ? p - q : q - p;
    const auto* extracted = reinterpret_cast<const unsigned char*>(extracted_.data());
    const double* const* column = buffers_.columnCosts.data();

    double* values[kStripRows + 1];
    std::size_t* penalties[kStripRows + 1];
    for (std::size_t j = 0; j <= kStripRows; ++j) {
        values[j] = buffers_.rowValues.data() + j * rowStride(q);
        penalties[j] = buffers_.rowPenalties.data() + j * rowStride(q);
    }

    if constexpr (NonNegative) {
        if (lanesFit(p, q)) return alignInLanes<Prune>(desired, bound);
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

template <bool Prune>
std::optional<double> Aligner::alignInLanes(std::string_view desired, double bound) {
    constexpr std::size_t lanes = wavefront::kLanes;
    const std::size_t p = extracted_.size();
    const std::size_t q = desired.size();
    const std::size_t gap = p > q ? p - q : q - p;
    const auto* extracted = reinterpret_cast<const unsigned char*>(extracted_.data());
    const double* const* column = buffers_.columnCosts.data();

    // The row above the next rows to fill, padded with zeros that lanes past the
    // last column read.
    double* top = buffers_.rowValues.data();
    std::size_t* topPenalty = buffers_.rowPenalties.data();
    std::fill(top + q, top + q + lanes, 0.0);
    std::fill(topPenalty + q, topPenalty + q + lanes, 0);
    // Zeros where a lane's column lies outside the matrix; stale costs of an earlier
    // pass in lanes past the last row are harmless.
    buffers_.profile.assign(lanes * (q + lanes), 0.0);

    fillFirstRow<true>(extracted[0], column, q, top, topPenalty);

    for (std::size_t i = 1; i < p; i += lanes) {
        if (Prune && surelyAbove(*std::min_element(top, top + q), gap, bound)) return std::nullopt;
        const std::size_t rows = std::min(lanes, p - i);
        for (std::size_t lane = 0; lane < rows; ++lane) {
            const unsigned char e = extracted[i + lane];
            double* costs = buffers_.profile.data() + lanes * lane + lane;
            for (std::size_t k = 0; k < q; ++k) costs[lanes * k] = column[k][e];
        }
        wavefront::fillRows(top, topPenalty, buffers_.profile.data(), i, rows, q);
    }
    return addPenalties(top[q - 1], topPenalty[q - 1]);
}

double alignmentDistance(std::string_view extracted, std::string_view desired,
                         const PairCosts& costs) {
    if (costs.nonNegative() && !extracted.empty() && !desired.empty() &&
        extracted.size() <= kShort && desired.size() <= kShort)
        return shortDistance(extracted, desired, costs);
    // Kept between calls: for short strings the allocations would cost more than the fill.
    thread_local Aligner::Buffers buffers;
    const double result = Aligner(extracted, costs, buffers).distance(desired);
    if (buffers.rowValues.capacity() > kKeptBufferBytes / sizeof(double)) buffers = Aligner::Buffers();
    return result;
}

double distance(std::string_view extracted, std::string_view desired,
                std::string_view transitionsFilepath, std::string_view allowedChars) {
    const PreparedTransitions table = prepareTransitions(transitionsFilepath, allowedChars);
    return alignmentDistance(extracted, desired, table.costs());
}

}  // namespace qorn
