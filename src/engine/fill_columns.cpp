// Columns over shared prefixes, cut off above a bound.
//
// Column k holds the cells of desired byte k against every extracted byte; its values
// depend only on the first k + 1 desired bytes, so desired strings that begin alike
// share them. Cell (i, k) is its pair cost plus the smallest of (i - 1, k), (i, k - 1)
// and (i - 1, k - 1): the same addition of the same minimum as the row-by-row fill, so
// the same double. A column -1 whose only finite cell is row -1, holding 0, gives
// (0, 0) its cost and the edges their sums.
//
// The cut-off: no cost is negative, so values never decrease along the fill's paths,
// and a distance is at least its last cell plus the length gap. With T the largest
// value that the gap's penalties keep within the bound, a cell above T cannot lead to
// a distance within it. Such cells are left out; by induction every cell whose true
// value is at most T is still computed exactly, and every computed cell is at least
// its true value. A column with no cell within T ends every desired string that
// shares it.
//
// The walk over the kept columns: a neighbour within T is exact, one above T (or left
// out) is truly above T and so above every exact one. The walk's choice at a cell is
// therefore the true one as long as one of its three neighbours is within T; when none
// is, the pair is computed in full instead.
#include "fill_columns.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "fill.hpp"
#include "lock_step.hpp"

namespace qorn {

using namespace fill;

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Longer extracted strings, or more cells than this in the columns of one desired
// string, are computed by the row fills instead.
constexpr std::size_t kMaxExtracted = 4096;
constexpr std::size_t kMaxColumnCells = std::size_t{1} << 20;

}  // namespace

SharedPrefixScorer::SharedPrefixScorer(std::string_view extracted, const PairCosts& costs)
    : extracted_(extracted), costs_(costs), stride_(extracted.size() + 1), fallback_(extracted, costs) {
    before_.assign(stride_ + 1, kInfinity);
    before_[0] = 0.0;
    beforeColumn_.firstComputed = 0;
    beforeColumn_.lastComputed = 0;
    beforeColumn_.firstWithin = 0;
    beforeColumn_.lastWithin = 0;
    beforeColumn_.threshold = kInfinity;
}

SharedPrefixScorer::~SharedPrefixScorer() = default;

const double* SharedPrefixScorer::profile(unsigned char desired) {
    if (const double* built = profileOf_[desired]) return built;
    if (!profiles_) profiles_.reset(new double[256 * stride_]);
    double* column = profiles_.get() + desired * stride_;
    const double* row = costs_.row(kLower.byte[desired]);
    column[0] = kInfinity;
    for (std::size_t i = 0; i < extracted_.size(); ++i)
        column[i + 1] = row[static_cast<unsigned char>(extracted_[i])];
    profileOf_[desired] = column;
    return column;
}

const std::uint8_t* const* SharedPrefixScorer::hundredthsProfiles() {
    if (!hundredths_.empty()) return hundredthsOf_;
    const std::size_t padded = lockstep::paddedProfile(extracted_.size());
    hundredths_.assign(256 * padded, 0);
    for (std::size_t desired = 0; desired < 256; ++desired) {
        std::uint8_t* units = hundredths_.data() + desired * padded;
        const double* row = costs_.row(kLower.byte[desired]);
        // Only while no cost is negative. A cost too large for a byte takes the largest:
        // still no more than the true one.
        for (std::size_t i = 0; i < extracted_.size(); ++i) {
            const double cost = row[static_cast<unsigned char>(extracted_[i])] * 100.0;
            units[i] = static_cast<std::uint8_t>(std::min(255.0, std::floor(cost + kHundredthsSlack)));
            if (!(std::fabs(cost - units[i]) <= kWholeHundredthsSlack)) hundredthsExact_ = false;
        }
        hundredthsOf_[desired] = units;
    }
    return hundredthsOf_;
}

const double* const* SharedPrefixScorer::walkProfiles() {
    if (!walkCosts_.empty()) return walkOf_;
    const std::size_t padded = lockstep::paddedWalkProfile(extracted_.size());
    walkCosts_.assign(256 * padded, 0.0);
    for (std::size_t desired = 0; desired < 256; ++desired) {
        double* costs = walkCosts_.data() + desired * padded;
        const double* row = costs_.row(kLower.byte[desired]);
        for (std::size_t i = 0; i < extracted_.size(); ++i) costs[i] = row[static_cast<unsigned char>(extracted_[i])];
        walkOf_[desired] = costs;
    }
    return walkOf_;
}

double SharedPrefixScorer::cellThreshold(double bound, std::size_t q) {
    return thresholdFor(bound, lengthGap(extracted_.size(), q));
}

namespace {

// Doubles in the order of their values as unsigned integers, so that "the next double"
// is one more; NaNs lie outside the range from -inf to +inf.
std::uint64_t ordered(double x) {
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits >> 63 ? ~bits : bits | (std::uint64_t{1} << 63);
}

double fromOrdered(std::uint64_t key) {
    const std::uint64_t bits = key >> 63 ? key & ~(std::uint64_t{1} << 63) : ~key;
    double x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

}  // namespace

// The largest value x with addPenalties(x, gap) <= bound, bracketed around bound - gap
// and then bisected: addPenalties never decreases with x, but rounding can put many
// doubles on either side of bound - gap (all the tiny ones map to gap itself).
double SharedPrefixScorer::thresholdFor(double bound, std::size_t gap) {
    if (bound == cachedBound_ && gap == cachedGap_) return cachedThreshold_;
    double threshold = bound;
    if (bound < kInfinity && gap > 0) {
        const auto within = [&](std::uint64_t key) { return addPenalties(fromOrdered(key), gap) <= bound; };
        const std::uint64_t lowest = ordered(-kInfinity), highest = ordered(kInfinity);
        std::uint64_t low = ordered(bound - static_cast<double>(gap)), high = low;
        for (std::uint64_t step = 1; !within(low); step *= 2) low = low - lowest > step ? low - step : lowest;
        for (std::uint64_t step = 1; within(high); step *= 2) high = highest - high > step ? high + step : highest;
        while (high - low > 1) {
            const std::uint64_t middle = low + (high - low) / 2;
            (within(middle) ? low : high) = middle;
        }
        threshold = fromOrdered(low);
    }
    cachedBound_ = bound;
    cachedGap_ = gap;
    cachedThreshold_ = threshold;
    return threshold;
}

// Column k from column k - 1; false when none of its cells is within the threshold.
bool SharedPrefixScorer::computeColumn(std::size_t k, const double* costs, double threshold) {
    const std::size_t p = extracted_.size();
    const Column& left = k == 0 ? beforeColumn_ : columns_[k - 1];
    const double* previous = k == 0 ? before_.data() : values_.data() + (k - 1) * stride_;
    double* current = values_.data() + k * stride_;
    Column& column = columns_[k];

    // Rows above the left column's first cell within the threshold have no path to a
    // cell within it; below the row after its last one, only the cell above can help.
    const std::size_t first = left.firstWithin > 1 ? left.firstWithin : 1;
    const std::size_t besideLeft = left.lastWithin + 1 < p ? left.lastWithin + 1 : p;
    std::size_t firstWithin = kNone, lastWithin = 0;
    double above = kInfinity;
    current[first - 1] = kInfinity;
    std::size_t row = first;
    for (; row <= besideLeft; ++row) {
        const double nearer = previous[row] < previous[row - 1] ? previous[row] : previous[row - 1];
        const double value = (above < nearer ? above : nearer) + costs[row];
        current[row] = value;
        above = value;
        const bool within = value <= threshold;
        firstWithin = within && firstWithin == kNone ? row : firstWithin;
        lastWithin = within ? row : lastWithin;
    }
    std::size_t lastComputed = besideLeft;
    if (above <= threshold) {
        for (; row <= p; ++row) {
            above += costs[row];
            current[row] = above;
            lastComputed = row;
            if (!(above <= threshold)) break;
            lastWithin = row;
        }
    }
    // The next column reads one row past the computed ones.
    if (lastComputed < p) current[lastComputed + 1] = kInfinity;

    column.firstComputed = first;
    column.lastComputed = lastComputed;
    cellsComputed_ += lastComputed + 1 - first;
    column.firstWithin = firstWithin;
    column.lastWithin = lastWithin;
    column.threshold = threshold;
    return firstWithin != kNone;
}

// Row `index - 1` of column k, or infinity where it was not computed.
double SharedPrefixScorer::cell(std::size_t k, std::size_t index) const {
    const Column& column = columns_[k];
    if (index < column.firstComputed || index > column.lastComputed) return kInfinity;
    return values_[k * stride_ + index];
}

std::optional<double> SharedPrefixScorer::walk(std::size_t q, double threshold,
                                               std::string_view desired, double bound) {
    const std::size_t p = extracted_.size();
    const double last = cell(q - 1, p);
    if (!(last <= threshold)) return std::nullopt;
    std::size_t i = p - 1, k = q - 1, penalties = 0;
    while (i > 0 && k > 0) {
        const double up = cell(k, i);
        const double left = cell(k - 1, i + 1);
        const double diagonal = cell(k - 1, i);
        if (!(up <= threshold) && !(left <= threshold) && !(diagonal <= threshold))
            return fallback_.distanceUnlessAbove(desired, bound);
        const WalkStep step = walkStep(up, left, diagonal);
        i -= step != WalkStep::left;
        k -= step != WalkStep::up;
        penalties += step != WalkStep::diagonal;
    }
    return addPenalties(last, penalties + i + k);
}

SharedPrefixScorer::Outcome SharedPrefixScorer::score(std::string_view desired, std::size_t shared,
                                                      double bound) {
    const std::size_t p = extracted_.size();
    const std::size_t q = desired.size();
    if (p == 0 || q == 0 || p > kMaxExtracted || q > kMaxColumnCells / stride_) {
        depth_ = 0;
        deadColumn_ = kNone;
        return {fallback_.distanceUnlessAbove(desired, bound), kNone};
    }
    const double threshold = thresholdFor(bound, lengthGap(p, q));
    // No cell is negative, so nothing is within a negative threshold.
    if (!(threshold >= 0.0)) return {std::nullopt, kNone};

    // Columns computed under a smaller threshold than this one lack cells it needs.
    std::size_t kept = shared < depth_ ? shared : depth_;
    if (deadColumn_ != kNone && shared > deadColumn_ && columns_[deadColumn_].threshold >= threshold)
        return {std::nullopt, deadColumn_};
    for (std::size_t k = 0; k < kept; ++k)
        if (columns_[k].threshold < threshold) {
            kept = k;
            break;
        }
    if (values_.size() < q * stride_) values_.resize(q * stride_);
    if (columns_.size() < q) columns_.resize(q);

    deadColumn_ = kNone;
    for (std::size_t k = kept; k < q; ++k) {
        if (!computeColumn(k, profile(static_cast<unsigned char>(desired[k])), threshold)) {
            depth_ = k;
            deadColumn_ = k;
            return {std::nullopt, k};
        }
    }
    depth_ = q;
    return {walk(q, threshold, desired, bound), kNone};
}

}  // namespace qorn
