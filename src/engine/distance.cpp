// The distance of an extracted string (p bytes, one matrix row each) against a desired
// string (q bytes, lowered, one column each) under a table of pair costs.
//
// Fill: cell (i, k) is the cost of pairing extracted byte i with desired byte k plus a
// neighbour chosen among the cells above, to the left and above-left, a neighbour
// outside the matrix being the marker -1. The candidate is the cell above; the left
// one replaces it when the candidate is negative or larger, then the above-left one
// on the same terms; a candidate of -1 or less counts as 0. While no cost is negative
// this is the plain minimum of the three.
//
// Walk: from the last cell back to (0, 0). It moves up when the cell above is above -1
// and strictly below the other two, else left on the same terms, else diagonally (ties
// included); on row 0 and column 0 it runs along the edge to the corner. Every move
// but a diagonal one inside the matrix adds a penalty of 1. The distance is the last
// cell plus the penalties.
//
// Here:
//   chooseFill                      which fill serves a pair (the table above it)
//   workingCells, reserveFor        the memory a fill asks for, worked out once
//   Distances::distanceUnlessAbove  the bounds that settle a pair before any fill, then
//                                   the fill chooseFill names
//   alignmentDistance, distance     one pair on its own
// The fills, each in a header of its own:
//   fill_whole.hpp    small matrices whole and walked back
//   fill_strips.hpp   rows in strips with the walk's penalties carried
//   fill_lanes.hpp    rows in vector lanes with the walk's penalties carried
#include "qorn/distance.hpp"

#include <algorithm>

#include "fill.hpp"
#include "fill_lanes.hpp"
#include "fill_strips.hpp"
#include "fill_whole.hpp"
#include "memory.hpp"

namespace qorn {

using namespace fill;

namespace {

enum class Fill { none, whole, strips, lanes };

// Which fill serves a pair of p extracted and q desired bytes:
//
//   condition                    fill                    why it wins there
//   p = 0 or q = 0               none: 2 per byte of     there is no cell: each byte is
//                                the other string        unpaired, cost 1 plus its step
//   a negative cost in the       strips, general rule    the only fill that carries the
//   table                                                rules for negative candidates
//   p * q <= kWholeMatrixCells   whole, walked back      the matrix stays in the first-level
//                                                        cache, and the walk's few steps
//                                                        cost less than carrying penalties
//   p, q >= 12, AVX2 allowed     lanes                   eight rows' chains of dependent
//                                                        cells run side by side
//   otherwise                    strips                  four rows' chains side by side,
//                                                        on any processor
Fill chooseFill(std::size_t p, std::size_t q, bool nonNegative) {
    if (p == 0 || q == 0) return Fill::none;
    if (!nonNegative) return Fill::strips;
    // Divided rather than multiplied: p * q of two huge strings would wrap.
    if (q <= kWholeMatrixCells / p) return Fill::whole;
    if (lanesFit(p, q)) return Fill::lanes;
    return Fill::strips;
}

// Cells of values and of penalties, and cells of the lanes' cost profile, that a fill
// works in for a desired string of q bytes.
struct WorkingCells {
    std::size_t values = 0;
    std::size_t penalties = 0;
    std::size_t profile = 0;
};

WorkingCells workingCells(Fill fill, std::size_t q) {
    switch (fill) {
        case Fill::whole: return {kWholeMatrixCells, 0, 0};
        case Fill::strips: return {rowBufferCells(q), rowBufferCells(q), 0};
        case Fill::lanes: return {rowStride(q), rowStride(q), laneProfileCells(q)};
        case Fill::none: break;
    }
    return {};
}

// Sizes `buffers` for a fill, after checking that the machine has the memory. Sizes
// cannot wrap: q bytes of the desired string fit in memory already.
void reserveFor(Fill fill, std::size_t q, Distances::Buffers& buffers) {
    const WorkingCells cells = workingCells(fill, q);
    checkAvailable(q * sizeof(const double*) + (cells.values + cells.profile) * sizeof(double) +
                   cells.penalties * sizeof(std::size_t));
    buffers.columnCosts.resize(q);
    if (fill == Fill::whole) {
        buffers.matrix.resize(cells.values);
    } else if (buffers.rowValues.size() < cells.values) {
        buffers.rowValues.resize(cells.values);
        buffers.rowPenalties.resize(cells.penalties);
    }
}

// Buffers of single distances holding more than this are given back after the call.
constexpr std::size_t kKeptBufferBytes = 1 << 20;

std::size_t heldBytes(const Distances::Buffers& buffers) {
    return buffers.columnCosts.capacity() * sizeof(const double*) +
           (buffers.rowValues.capacity() + buffers.profile.capacity() + buffers.matrix.capacity()) *
               sizeof(double) +
           buffers.rowPenalties.capacity() * sizeof(std::size_t);
}

const unsigned char* bytesOf(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

Distances::Distances(std::string_view extracted, const PairCosts& costs)
    : extracted_(extracted), costs_(costs), ownBuffers_(std::make_unique<Buffers>()),
      buffers_(*ownBuffers_) {}

Distances::Distances(std::string_view extracted, const PairCosts& costs, Buffers& buffers)
    : extracted_(extracted), costs_(costs), buffers_(buffers) {}

Distances::~Distances() = default;

double Distances::distance(std::string_view desired) {
    return *distanceUnlessAbove(desired, std::numeric_limits<double>::infinity());
}

std::optional<double> Distances::distanceUnlessAbove(std::string_view desired, double bound) {
    const std::size_t p = extracted_.size();
    const std::size_t q = desired.size();
    const Fill fill = chooseFill(p, q, costs_.nonNegative());
    if (fill == Fill::none) return 2.0 * static_cast<double>(p + q);

    // Bounds hold only while no cost is negative: a negative cost lowers the cells.
    const bool prune = costs_.nonNegative() && bound < std::numeric_limits<double>::infinity();
    if (prune && surelyAboveBeforeFill(desired, bound)) return std::nullopt;

    reserveFor(fill, q, buffers_);
    for (std::size_t k = 0; k < q; ++k)
        buffers_.columnCosts[k] = costs_.row(kLower.byte[static_cast<unsigned char>(desired[k])]);
    const unsigned char* extracted = bytesOf(extracted_);
    const double* const* column = buffers_.columnCosts.data();
    switch (fill) {
        case Fill::whole:
            return prune ? fillWholeAndWalk<true>(extracted, p, column, q, buffers_.matrix.data(), bound)
                         : fillWholeAndWalk<false>(extracted, p, column, q, buffers_.matrix.data(), bound);
        case Fill::lanes:
            return prune ? fillLanesCarryingPenalties<true>(extracted, p, column, q, buffers_, bound)
                         : fillLanesCarryingPenalties<false>(extracted, p, column, q, buffers_, bound);
        case Fill::strips:
            if (!costs_.nonNegative())
                return fillStripsCarryingPenalties<false, false>(extracted, p, column, q, buffers_, bound);
            return prune ? fillStripsCarryingPenalties<true, true>(extracted, p, column, q, buffers_, bound)
                         : fillStripsCarryingPenalties<true, false>(extracted, p, column, q, buffers_, bound);
        case Fill::none: break;
    }
    return std::nullopt;
}

// Every walk pairs each desired byte with at least one extracted byte, so the last
// cell is at least the sum of each desired byte's cheapest pairing; and the walk
// takes at least lengthGap steps that are not diagonal. The sum is added in another
// order than the fill adds, so only a clear excess counts.
bool Distances::surelyAboveBeforeFill(std::string_view desired, double bound) {
    const std::size_t gap = lengthGap(extracted_.size(), desired.size());
    if (static_cast<double>(gap) > bound) return true;
    // No sum is above an infinite bound: a long desired string is not read in vain.
    if (!(bound < std::numeric_limits<double>::infinity())) return false;

    if (cheapestPairing_.empty()) {
        cheapestPairing_.assign(256, 1.0);
        for (std::size_t d = 0; d < 256; ++d) {
            const double* row = costs_.row(kLower.byte[d]);
            double cheapest = 1.0;
            for (const char e : extracted_) cheapest = std::min(cheapest, row[static_cast<unsigned char>(e)]);
            cheapestPairing_[d] = cheapest;
        }
    }
    // The sum only grows, so a clear excess part of the way is one at the end too. It
    // is added in four parts, which do not wait on one another's sums.
    const auto clearlyAbove = [bound](double sum) { return sum > bound + 1e-9 * (sum + 1.0); };
    double parts[4] = {static_cast<double>(gap), 0.0, 0.0, 0.0};
    const auto cheapest = [&](std::size_t k) { return cheapestPairing_[static_cast<unsigned char>(desired[k])]; };
    const std::size_t q = desired.size();
    std::size_t k = 0;
    for (; k + 8 <= q; k += 8) {
        for (std::size_t part = 0; part < 4; ++part) parts[part] += cheapest(k + part) + cheapest(k + 4 + part);
        if (clearlyAbove((parts[0] + parts[1]) + (parts[2] + parts[3]))) return true;
    }
    for (; k < q; ++k) parts[k % 4] += cheapest(k);
    return clearlyAbove((parts[0] + parts[1]) + (parts[2] + parts[3]));
}

double alignmentDistance(std::string_view extracted, std::string_view desired,
                         const PairCosts& costs) {
    const std::size_t p = extracted.size();
    const std::size_t q = desired.size();
    // A short pair keeps its matrix on the stack: for a handful of cells, finding
    // working memory would cost more than the fill.
    if (chooseFill(p, q, costs.nonNegative()) == Fill::whole && p <= kShortOnStack &&
        q <= kShortOnStack) {
        const double* column[kShortOnStack];
        for (std::size_t k = 0; k < q; ++k)
            column[k] = costs.row(kLower.byte[static_cast<unsigned char>(desired[k])]);
        double matrix[kShortOnStack * kShortOnStack];
        return *fillWholeAndWalk<false>(bytesOf(extracted), p, column, q, matrix, 0.0);
    }
    // Kept between calls on the same thread, unless large.
    thread_local Distances::Buffers buffers;
    const double result = Distances(extracted, costs, buffers).distance(desired);
    if (heldBytes(buffers) > kKeptBufferBytes) buffers = Distances::Buffers();
    return result;
}

double distance(std::string_view extracted, std::string_view desired,
                std::string_view transitionsFilepath, std::string_view allowedChars) {
    const PreparedTransitions table = prepareTransitions(transitionsFilepath, allowedChars);
    return alignmentDistance(extracted, desired, table.costs());
}

}  // namespace qorn
