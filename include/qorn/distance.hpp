// The alignment distance of an extracted string against a desired string.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qorn/transitions.hpp"

namespace qorn {

// Scores desired strings against one extracted string under one table, reusing its
// buffers from one desired string to the next.
//
// The matrix is filled row by row (one row per extracted byte). A small matrix is
// kept whole and walked back afterwards. For a large one, the walk's penalties are
// carried forward with the fill instead: the walk only ever looks at the three
// neighbours of the cell it stands on, all of which exist when that cell is filled,
// so a few rows of memory serve instead of the whole matrix, with the same doubles.
class Aligner {
public:
    // Working memory of the fill, kept from one computation to the next.
    struct Buffers {
        std::vector<const double*> columnCosts;  // the cost row of each desired byte
        std::vector<double> rowValues;           // a few rows of the matrix
        std::vector<std::size_t> rowPenalties;   // the walk's penalties from their cells
        std::vector<double> profile;             // pair costs of rows filled side by side
        std::vector<double> matrix;              // all cells of a small matrix
    };

    Aligner(std::string_view extracted, const PairCosts& costs, Buffers& buffers);
    Aligner(std::string_view extracted, const PairCosts& costs)
        : Aligner(extracted, costs, ownBuffers_) {}

    double distance(std::string_view desired);

    // The exact distance when it is not above `bound`; nothing when the distance is
    // surely above `bound` (then it may not have been computed at all).
    std::optional<double> distanceUnlessAbove(std::string_view desired, double bound);

private:
    bool surelyAboveBeforeFill(std::string_view desired, double bound);

    template <bool NonNegative, bool Prune>
    std::optional<double> align(std::string_view desired, double bound);
    template <bool Prune>
    std::optional<double> alignInLanes(std::string_view desired, double bound);

    std::string_view extracted_;
    const PairCosts& costs_;
    Buffers ownBuffers_;
    Buffers& buffers_;
    std::vector<double> cheapestPairing_;  // by lowered desired byte, built on first use
};

// The distance of one pair under a prepared table. An empty operand makes every byte
// of the other one unpaired: 2 each, its pair cost of 1 plus the step penalty.
double alignmentDistance(std::string_view extracted, std::string_view desired,
                         const PairCosts& costs);

// The distance of one pair under the built-in table, a transitions file and/or a set
// of allowed characters (empty strings mean none).
double distance(std::string_view extracted, std::string_view desired,
                std::string_view transitionsFilepath, std::string_view allowedChars);

}  // namespace qorn
