#include "qorn/distance.hpp"

#include <algorithm>
#include <cmath>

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

Aligner::Aligner(std::string_view extracted, const PairCosts& costs)
    : extracted_(extracted), costs_(costs) {}

double Aligner::distance(std::string_view desired) {
    return *distanceUnlessAbove(desired, std::numeric_limits<double>::infinity());
}

std::optional<double> Aligner::distanceUnlessAbove(std::string_view desired, double bound) {
    const std::size_t p = extracted_.size();
    const std::size_t q = desired.size();
    if (p == 0 || q == 0) return 2.0 * static_cast<double>(p + q);

    const bool prune = costs_.nonNegative() && bound < std::numeric_limits<double>::infinity();
    if (prune && surelyAboveBeforeFill(desired, bound)) return std::nullopt;

    columnCosts_.resize(q);
    for (std::size_t k = 0; k < q; ++k)
        columnCosts_[k] = costs_.row(kLower.byte[static_cast<unsigned char>(desired[k])]);
    if (previousRow_.size() < q) {
        previousRow_.resize(q);
        currentRow_.resize(q);
        previousPenalties_.resize(q);
        currentPenalties_.resize(q);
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

// Fill: each cell is its pair cost plus the neighbour chosen among the cells above,
// to the left and above-left. A neighbour outside the matrix is the marker -1; a
// negative candidate counts as not yet found, and one of -1 or less as 0. While no
// cost is negative the choice is the plain minimum.
//
// Walk, carried forward: from cell (i, k) the walk moves up when the cell above is
// above -1 and strictly below the other two, else left on the same terms, else
// diagonally; on row 0 and column 0 it moves along the edge. Every move but an
// inside diagonal one adds a penalty.
template <bool NonNegative, bool Prune>
std::optional<double> Aligner::align(std::string_view desired, double bound) {
    const std::size_t p = extracted_.size();
    const std::size_t q = desired.size();
    const std::size_t gap = p > q ? p - q : q - p;

    const double* const* column = columnCosts_.data();
    double* previous = previousRow_.data();
    double* current = currentRow_.data();
    std::size_t* previousPenalty = previousPenalties_.data();
    std::size_t* currentPenalty = currentPenalties_.data();

    // Row 0: the candidate from above is the marker, so each cell builds on its left
    // neighbour, and the walk runs left along the row.
    {
        const auto e = static_cast<unsigned char>(extracted_[0]);
        current[0] = 0.0 + column[0][e];
        currentPenalty[0] = 0;
        double rowMinimum = current[0];
        for (std::size_t k = 1; k < q; ++k) {
            double candidate = current[k - 1];
            if (!NonNegative && !(candidate > -1.0)) candidate = 0.0;
            current[k] = candidate + column[k][e];
            currentPenalty[k] = k;
            if (Prune && current[k] < rowMinimum) rowMinimum = current[k];
        }
        if (Prune && p > 1 && surelyAbove(rowMinimum, gap, bound)) return std::nullopt;
    }

    for (std::size_t i = 1; i < p; ++i) {
        std::swap(previous, current);
        std::swap(previousPenalty, currentPenalty);
        const auto e = static_cast<unsigned char>(extracted_[i]);

        double candidate = previous[0];
        if (!NonNegative && !(candidate > -1.0)) candidate = 0.0;
        current[0] = candidate + column[0][e];
        currentPenalty[0] = i;
        double rowMinimum = current[0];

        for (std::size_t k = 1; k < q; ++k) {
            const double up = previous[k];
            const double left = current[k - 1];
            const double diagonal = previous[k - 1];
            double chosen;
            if (NonNegative) {
                chosen = up;
                if (left < chosen) chosen = left;
                if (diagonal < chosen) chosen = diagonal;
            } else {
                chosen = up;
                if (chosen < 0 || chosen > left) chosen = left;
                if (chosen < 0 || chosen > diagonal) chosen = diagonal;
                if (!(chosen > -1.0)) chosen = 0.0;
            }
            current[k] = chosen + column[k][e];
            if (Prune && current[k] < rowMinimum) rowMinimum = current[k];

            if ((NonNegative || up > -1.0) && up < left && up < diagonal)
                currentPenalty[k] = previousPenalty[k] + 1;
            else if ((NonNegative || left > -1.0) && left < up && left < diagonal)
                currentPenalty[k] = currentPenalty[k - 1] + 1;
            else
                currentPenalty[k] = previousPenalty[k - 1];
        }
        if (Prune && i + 1 < p && surelyAbove(rowMinimum, gap, bound)) return std::nullopt;
    }
    return addPenalties(current[q - 1], currentPenalty[q - 1]);
}

double alignmentDistance(std::string_view extracted, std::string_view desired,
                         const PairCosts& costs) {
    return Aligner(extracted, costs).distance(desired);
}

double distance(const std::string& extracted, const std::string& desired,
                const std::string& transitionsFilepath, const std::string& allowedChars) {
    const PreparedTransitions table = prepareTransitions(transitionsFilepath, allowedChars);
    return alignmentDistance(extracted, desired, table.costs());
}

}  // namespace qorn
