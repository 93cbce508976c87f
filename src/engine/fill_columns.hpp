// Distances of many desired strings against one extracted string, when only the ones
// not above a bound matter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "qorn/distance.hpp"
#include "qorn/transitions.hpp"

namespace qorn {

// Fills the matrix one column at a time (one desired byte against every extracted
// byte), so that desired strings that begin alike share the columns of their common
// beginning, and leaves out the cells that can no longer lead to a distance within
// the bound. Each computed cell is the same double as in the row-by-row fill. Only for
// tables without negative costs, under which cell values never decrease along the
// fill's paths.
class SharedPrefixScorer {
public:
    SharedPrefixScorer(std::string_view extracted, const PairCosts& costs);
    ~SharedPrefixScorer();
    SharedPrefixScorer(const SharedPrefixScorer&) = delete;
    SharedPrefixScorer& operator=(const SharedPrefixScorer&) = delete;

    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    struct Outcome {
        // The exact distance; nothing when it is surely above the bound.
        std::optional<double> distance;
        // When every cell of a column lay above what the bound allows: that column.
        // Every desired string of the same length that shares the bytes up to and
        // including it is then above the bound as well. kNone otherwise.
        std::size_t deadColumn = kNone;
    };

    // `shared`: the number of leading bytes, lowered, that `desired` has in common with
    // the desired string scored last (0 when unknown). A desired string of another
    // length than the last one may share columns too.
    Outcome score(std::string_view desired, std::size_t shared, double bound);

    // True when the distance is surely above `bound` by what can be told without a
    // fill: the length gap and each desired byte's cheapest pairing. A few lookups, so
    // worth it before a fill that shares no columns.
    bool surelyAboveBeforeFill(std::string_view desired, double bound) {
        return fallback_.surelyAboveBeforeFill(desired, bound);
    }

    std::string_view extracted() const { return extracted_; }
    std::size_t extractedSize() const { return extracted_.size(); }
    // The cells the columns have computed so far: what scoring has cost.
    std::size_t cellsComputed() const { return cellsComputed_; }

    // For filling many desired strings side by side: by desired byte, its pair costs
    // against every extracted byte in hundredths, one byte each and padded, never above
    // the true cost by more than kHundredthsSlack (so sums of them bound the fill's sums
    // from below, but for that much per cell).
    const std::uint8_t* const* hundredthsProfiles();
    // True when every pair cost is a whole number of hundredths (within a rounding of
    // the double) that the hundredths profiles hold as it is.
    bool hundredthsExact() {
        hundredthsProfiles();
        return hundredthsExact_;
    }
    // The exact distance of a desired string, or nothing when it is above `bound`.
    std::optional<double> exactDistance(std::string_view desired, double bound) {
        return fallback_.distanceUnlessAbove(desired, bound);
    }
    // By desired byte, its pair costs against every extracted byte, padded for filling
    // desired strings side by side exactly.
    const double* const* walkProfiles();
    // The largest value a cell may hold and still lead to a distance within `bound`, for
    // a desired string of q bytes.
    double cellThreshold(double bound, std::size_t q);

private:
    struct Column {
        std::size_t firstComputed = 0;  // rows firstComputed..lastComputed hold values
        std::size_t lastComputed = 0;
        std::size_t firstWithin = kNone;  // first and last row not above the threshold
        std::size_t lastWithin = 0;
        double threshold = 0.0;  // the threshold the column was computed under
    };

    const double* profile(unsigned char desired);
    double thresholdFor(double bound, std::size_t gap);
    bool computeColumn(std::size_t k, const double* costs, double threshold);
    double cell(std::size_t k, std::size_t row) const;
    std::optional<double> walk(std::size_t q, double threshold, std::string_view desired,
                               double bound);

    std::string_view extracted_;
    const PairCosts& costs_;
    std::size_t stride_;  // values kept per column: row -1 (the marker) and rows 0..p-1

    std::unique_ptr<double[]> profiles_;      // 256 columns of pair costs, built on first use
    const double* profileOf_[256] = {};
    std::vector<double> walkCosts_;           // 256 profiles of doubles, built on first use
    const double* walkOf_[256] = {};
    std::vector<std::uint8_t> hundredths_;    // 256 profiles in hundredths, built on first use
    const std::uint8_t* hundredthsOf_[256] = {};
    bool hundredthsExact_ = true;
    std::vector<double> values_;              // the columns, stride_ values each
    std::vector<Column> columns_;
    std::vector<double> before_;              // the column left of the first: only its row -1 is 0
    Column beforeColumn_;
    std::size_t depth_ = 0;                   // columns valid for the desired string scored last
    std::size_t deadColumn_ = kNone;
    std::size_t cellsComputed_ = 0;

    double cachedBound_ = 0.0;
    std::size_t cachedGap_ = kNone;
    double cachedThreshold_ = 0.0;

    Distances fallback_;
};

}  // namespace qorn
