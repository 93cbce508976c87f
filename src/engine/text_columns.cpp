// Columns of the text comparison over shared prefixes, cut off above a bound.
//
// Column k holds D(i, k) for rows i = -1 .. p-1 (stored at i + 1); its values depend
// only on the first k + 1 desired symbols and, through the cut-off, on the desired
// string's length, so desired strings of one length that begin alike share them.
//
// The cut-off: from cell (i, k) the last cell lies rowsLeft = p-1-i rows and
// columnsLeft = q-1-k columns away; when rowsLeft exceeds columnsLeft the rest of any
// path takes at least the difference in vertical moves, each costing at least
// leastVertical, and horizontal ones the other way round. Cell value plus that least
// rest never decreases along a move (a vertical or horizontal move adds at least what
// it takes off the least rest, a diagonal one leaves the rest as it is), so when it is
// above the bound for a cell, it is for every cell a path reaches through it. Such
// cells hold "unbounded"; every other cell is computed exactly from neighbours that are
// exact or, where unbounded, no better than the true ones.
#include "text_columns.hpp"

#include <algorithm>

#include "lock_step.hpp"
#include "memory.hpp"

namespace qorn {
namespace {

// More values than this in the columns of one desired string, and only two columns
// are kept: the pair is too large to share columns with the next one.
constexpr std::size_t kMaxKeptValues = std::size_t{1} << 22;
// Profiles kept for one extracted string, in steps; beyond, each is made afresh.
constexpr std::size_t kMaxProfileSteps = std::size_t{1} << 22;
// The one-byte profiles of every symbol, for the lock-step fill, are made only when
// they take no more than this.
constexpr std::size_t kMaxProfileBytes = std::size_t{1} << 24;

}  // namespace

TextScorer::TextScorer(text::CharactersView extracted, const TextCosts& costs, const char32_t* alphabet,
                       std::size_t alphabetSize)
    : extracted_(extracted), costs_(costs), alphabet_(alphabet), alphabetSize_(alphabetSize),
      leastVertical_(costs.rules().leastVertical()), leastHorizontal_(costs.rules().leastHorizontal()),
      stride_(extracted.size() + 1) {
    extractedLowered_.resize(extracted_.size());
    extractedFolded_.resize(extracted_.size());
    for (std::size_t i = 0; i < extracted_.size(); ++i) {
        extractedLowered_[i] = text::lowered(extracted_[i]);
        extractedFolded_[i] = text::folded(extracted_[i]);
    }
}

TextScorer::~TextScorer() = default;

// The costs of a symbol against every extracted position, by TextCosts::pairCost.
template <class Store>
void TextScorer::pairCosts(Symbol symbol, Store&& store) const {
    const TextCosts::Desired desired = costs_.desired(alphabet_[symbol]);
    for (std::size_t i = 0; i < extracted_.size(); ++i)
        store(i, costs_.pairCost(desired, extracted_[i], extractedLowered_[i], extractedFolded_[i]));
}

void TextScorer::fillProfile(Symbol symbol, Step* steps) const {
    const TextRules& rules = costs_.rules();
    pairCosts(symbol, [&](std::size_t i, std::int32_t cost) {
        steps[i + 1] = Step{cost, rules.vertical(cost), rules.horizontal(cost)};
    });
}

const TextScorer::Step* TextScorer::buildProfile(Symbol symbol) {
    if (profileOf_.empty()) profileOf_.assign(alphabetSize_, nullptr);
    if ((profiles_.size() + 1) * stride_ > kMaxProfileSteps) {
        if (!scratchProfile_) scratchProfile_.reset(new Step[stride_]);
        fillProfile(symbol, scratchProfile_.get());
        return scratchProfile_.get();
    }
    profiles_.emplace_back(new Step[stride_]);
    fillProfile(symbol, profiles_.back().get());
    profileOf_[symbol] = profiles_.back().get();
    return profileOf_[symbol];
}

const std::uint8_t* const* TextScorer::hundredthsProfiles() {
    if (!hundredthsOf_.empty()) return hundredthsOf_.data();
    const std::size_t padded = lockstep::paddedProfile(extracted_.size());
    if (alphabetSize_ > kMaxProfileBytes / padded) return nullptr;
    hundredths_.assign(alphabetSize_ * padded, 0);
    hundredthsOf_.resize(alphabetSize_);
    for (std::size_t symbol = 0; symbol < alphabetSize_; ++symbol) {
        std::uint8_t* units = hundredths_.data() + symbol * padded;
        // A pair costs at most a mismatch, which fits a byte.
        pairCosts(static_cast<Symbol>(symbol),
                  [units](std::size_t i, std::int32_t cost) { units[i] = static_cast<std::uint8_t>(cost); });
        hundredthsOf_[symbol] = units;
    }
    return hundredthsOf_.data();
}

// Column k from column k - 1; false when none of its cells is within the bound.
bool TextScorer::computeColumn(std::size_t k, std::size_t q, const Step* steps, std::int64_t bound) {
    const std::size_t p = extracted_.size();
    const Column& left = k == 0 ? beforeColumn_ : columns_[k - 1];
    const std::int64_t* previous = k == 0 ? before_.data() : values(k - 1);
    std::int64_t* current = values(k);
    Column& column = columns_[k];
    column.bound = bound;
    column.any = false;
    if (!left.any) return false;

    // The limit of cell (row + 1) of this column: the bound less what the rest adds.
    const std::int64_t* limit = limits_.data() + (q - 1 - k);
    const auto keep = [&](std::size_t cell, std::int64_t value) {
        const bool within = value <= limit[cell];
        current[cell] = within ? value : kUnbounded;
        if (within) {
            if (!column.any) column.first = cell;
            column.any = true;
            column.last = cell;
        }
        return within;
    };

    // Row -1: every desired character so far dropped. Within only where the left
    // column's was, so the rows below start from the left column's first within.
    keep(0, static_cast<std::int64_t>(k + 1) * costs_.rules().dropped);
    const std::size_t start = std::max<std::size_t>(left.first, 1);
    // Rows above the left column's first within have no path to a cell within.
    if (start > 1) current[start - 1] = kUnbounded;
    std::int64_t above = current[start - 1];
    std::size_t cell = start;
    const std::size_t besideLeft = std::min(left.last + 1, p);
    for (; cell <= besideLeft; ++cell) {
        const Step& step = steps[cell];
        const std::int64_t leftValue = cell <= left.last ? previous[cell] : kUnbounded;
        std::int64_t value = previous[cell - 1] + step.pair;
        value = std::min(value, above + step.vertical);
        value = std::min(value, leftValue + step.horizontal);
        keep(cell, value);
        above = current[cell];
    }
    // Below the left column's last cell within, only the cell above leads on.
    for (; cell <= p && above != kUnbounded; ++cell) {
        if (!keep(cell, above + steps[cell].vertical)) break;
        above = current[cell];
    }
    cellsComputed_ += cell - start + 1;
    return column.any;
}

// For desired strings of q symbols under `bound`: each diagonal's limit, and column -1,
// which holds only extra characters, within the bound from row -1 down to where a cell
// plus what the rest adds first exceeds it.
void TextScorer::prepareLimits(std::size_t q, std::int64_t bound) {
    const std::size_t p = extracted_.size();
    limits_.resize(p + q + 1);
    // Cell `row + 1` of column k lies on diagonal row - k + q.
    for (std::size_t d = 0; d <= p + q; ++d) {
        const std::int64_t rest = d < p ? static_cast<std::int64_t>(p - d) * leastVertical_
                                        : static_cast<std::int64_t>(d - p) * leastHorizontal_;
        limits_[d] = bound - rest;
    }
    if (before_.size() != stride_) before_.resize(stride_);
    beforeColumn_ = Column{};
    // Column -1 is k = -1: its cell `row + 1` lies on diagonal row + 1 + q.
    for (std::size_t cell = 0; cell <= p; ++cell) {
        const std::int64_t value = static_cast<std::int64_t>(cell) * costs_.rules().extra;
        const bool within = value <= limits_[cell + q];
        before_[cell] = within ? value : kUnbounded;
        if (!within) break;
        beforeColumn_.any = true;
        beforeColumn_.last = cell;
    }
    limitsLength_ = q;
    limitsBound_ = bound;
}

TextScorer::Outcome TextScorer::score(Symbols desired, std::size_t shared, std::int64_t bound) {
    const std::size_t p = extracted_.size();
    const std::size_t q = desired.size();
    const TextRules& rules = costs_.rules();
    if (p == 0 || q == 0) {
        const std::int64_t distance = static_cast<std::int64_t>(q) * rules.dropped +
                                      static_cast<std::int64_t>(p) * rules.extra;
        return {distance <= bound ? std::optional<std::int64_t>(distance) : std::nullopt, kNone};
    }
    if (leastForLength(q) > bound) return {std::nullopt, kNone};

    if (q != depthLength_) {
        depth_ = 0;
        deadColumn_ = kNone;
        depthLength_ = q;
    }
    // Columns computed under a smaller bound lack cells this one needs.
    std::size_t kept = std::min(shared, depth_);
    if (deadColumn_ != kNone && shared > deadColumn_ && columns_[deadColumn_].bound >= bound)
        return {std::nullopt, deadColumn_};
    // The bound never grows, so the columns' bounds do not grow from left to right: the
    // first column computed under a smaller bound is found by halving.
    if (kept > 0 && columns_[kept - 1].bound < bound)
        kept = static_cast<std::size_t>(std::partition_point(columns_.begin(), columns_.begin() + kept,
                                                             [bound](const Column& c) { return c.bound >= bound; }) -
                                        columns_.begin());

    // Sizes and limits change only with the length and the bound.
    if (q != limitsLength_ || bound != limitsBound_) {
        if (columns_.size() < q) columns_.resize(q);
        const bool rolling = q > kMaxKeptValues / stride_;
        if (rolling != rolling_) kept = 0;
        rolling_ = rolling;
        const std::size_t cells = (rolling_ ? 2 : q) * stride_;
        if (values_.size() < cells) {
            checkAvailable(cells * sizeof(std::int64_t));
            values_.resize(cells);
        }
        prepareLimits(q, bound);
    }
    if (rolling_) kept = 0;

    deadColumn_ = kNone;
    for (std::size_t k = kept; k < q; ++k) {
        if (!computeColumn(k, q, profile(desired[k]), bound)) {
            depth_ = rolling_ ? 0 : k;
            deadColumn_ = k;
            return {std::nullopt, k};
        }
    }
    depth_ = rolling_ ? 0 : q;
    const Column& last = columns_[q - 1];
    const std::int64_t distance = last.any && last.last == p ? values(q - 1)[p] : kUnbounded;
    if (distance > bound) return {std::nullopt, kNone};
    return {distance, kNone};
}

}  // namespace qorn
