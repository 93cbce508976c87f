// What the fills of the distance share: the lowering of the desired string, the
// quantities every fill and the memory check work out from the two lengths, the
// penalties of the walk, and the working memory an Aligner keeps.
#pragma once

#include <cstddef>
#include <vector>

#include "qorn/distance.hpp"

namespace qorn {
namespace fill {

// The desired string takes part lowered (ASCII letters only); the extracted string
// keeps its case.
struct LowerTable {
    unsigned char byte[256];
    constexpr LowerTable() : byte{} {
        for (int c = 0; c < 256; ++c) byte[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
};
inline constexpr LowerTable kLower;

// The walk takes at least this many steps that are not diagonal: each diagonal step
// shortens both strings by one.
constexpr std::size_t lengthGap(std::size_t p, std::size_t q) { return p > q ? p - q : q - p; }

// The walk adds 1 for each step that is not a diagonal one inside the matrix, one
// addition at a time.
inline double addPenalties(double value, std::size_t penalties) {
    for (std::size_t i = 0; i < penalties; ++i) value += 1.0;
    return value;
}

// True when every distance through a row whose smallest cell is `rowMinimum` is surely
// above `bound`. Row minima never decrease from one row to the next while no cost is
// negative, and the walk takes at least `gap` steps that are not diagonal.
inline bool surelyAbove(double rowMinimum, std::size_t gap, double bound) {
    if (!(rowMinimum + static_cast<double>(gap) > bound)) return false;
    return addPenalties(rowMinimum, gap) > bound;
}

// One step of the walk from a cell inside the matrix, given its neighbours above, to
// the left and above-left: up or left only towards a value strictly below both others,
// diagonally otherwise (ties included). Only the first two add a penalty.
enum class WalkStep { up, left, diagonal };
inline WalkStep walkStep(double up, double left, double diagonal) {
    if (up < left && up < diagonal) return WalkStep::up;
    if (left < up && left < diagonal) return WalkStep::left;
    return WalkStep::diagonal;
}

// A pair cost in whole hundredths for the lock-step fill is the cost times 100 plus this,
// rounded down: never more than this above the true cost times 100, and a cost such as
// 1 - 0.8, which lies a hair below 0.2, still counts as 20.
inline constexpr double kHundredthsSlack = 1e-6;
// How far a cost in hundredths may lie from a whole number and still count as one.
inline constexpr double kWholeHundredthsSlack = 1e-7;

// Small matrices are kept whole, up to this many cells.
inline constexpr std::size_t kWholeMatrixCells = 1 << 13;
// A single pair this short keeps its whole matrix on the stack.
inline constexpr std::size_t kShortOnStack = 32;

// Rows filled side by side by the portable strip fill.
inline constexpr std::size_t kStripRows = 4;
// Rows filled side by side in vector lanes.
inline constexpr std::size_t kLanes = 8;

// Rows a multiple of 4 KiB apart make the processor suspect every load of a row of
// depending on the store just made to the next one; the padding also holds the zeros
// that lanes past the last column read.
constexpr std::size_t rowStride(std::size_t q) { return q + kLanes; }

// Cells of values (and as many penalties) the row fills keep: the row above a strip
// and the strip's rows.
constexpr std::size_t rowBufferCells(std::size_t q) { return (kStripRows + 1) * rowStride(q); }

// Pair costs of the rows the lanes fill side by side: one per lane and column, skewed.
constexpr std::size_t laneProfileCells(std::size_t q) { return kLanes * (q + kLanes); }

// Row 0 of the fills that carry the walk's penalties: the candidate from above is the
// marker, so each cell builds on its left neighbour, and the walk runs left along the row.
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

}  // namespace fill

// Working memory of the fills, kept from one desired string to the next.
struct Aligner::Buffers {
    std::vector<const double*> columnCosts;  // the cost row of each desired byte
    std::vector<double> rowValues;           // a few rows of the matrix
    std::vector<std::size_t> rowPenalties;   // the walk's penalties from their cells
    std::vector<double> profile;             // pair costs of rows filled side by side
    std::vector<double> matrix;              // all cells of a small matrix
};

}  // namespace qorn
