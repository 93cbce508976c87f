// The alignment distance of an extracted string against a desired string.
#pragma once

#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qorn/transitions.hpp"

namespace qorn {

// The distances of desired strings to one extracted string under one table, one at a
// time, its working memory reused from one desired string to the next. Which fill
// computes a pair is decided afresh for each desired string (chooseFill in the
// engine's distance.cpp).
class Distances {
public:
    // The fills' working memory; a Distances keeps its own unless given one to share.
    struct Buffers;

    Distances(std::string_view extracted, const PairCosts& costs);
    Distances(std::string_view extracted, const PairCosts& costs, Buffers& buffers);
    ~Distances();
    Distances(const Distances&) = delete;
    Distances& operator=(const Distances&) = delete;

    double distance(std::string_view desired);

    // The exact distance when it is not above `bound`; nothing when the distance is
    // surely above `bound` (then it may not have been computed at all).
    std::optional<double> distanceUnlessAbove(std::string_view desired, double bound);

    // True when the distance is surely above `bound` by what can be told without a
    // fill: the length gap and each desired byte's cheapest pairing. Only while no
    // cost is negative.
    bool surelyAboveBeforeFill(std::string_view desired, double bound);

private:

    std::string_view extracted_;
    const PairCosts& costs_;
    std::unique_ptr<Buffers> ownBuffers_;
    Buffers& buffers_;
    std::vector<double> cheapestPairing_;  // by desired byte (lowered on the way), built on first use
};
// The name the fills' headers (fill.hpp, fill_strips.hpp, fill_lanes.hpp) and the kernel
// bench still give it.
using Aligner = Distances;

// The distance of one pair under a prepared table. An empty operand makes every byte
// of the other one unpaired: 2 each, its pair cost of 1 plus the step penalty.
double alignmentDistance(std::string_view extracted, std::string_view desired,
                         const PairCosts& costs);

// The distance of one pair under the built-in table, a transitions file and/or a set
// of allowed characters (empty strings mean none).
double distance(std::string_view extracted, std::string_view desired,
                std::string_view transitionsFilepath, std::string_view allowedChars);

}  // namespace qorn
