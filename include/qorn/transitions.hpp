// The transitions map: how readily recognition turns a desired sequence into an
// extracted one, and the flat pair costs the distance reads from it.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorn {

// Desired-side sequence -> extracted-side sequence -> weight. std::string compares
// its bytes as unsigned values, a prefix first, which is the order the table keeps.
using TransitionsMap = std::map<std::string, std::map<std::string, double>>;

// The built-in table, built when the library is loaded and never changed.
const TransitionsMap& defaultTransitions();

// Each key of a table by the order the file first gives it: the header's keys left to
// right, then the rows' labels top to bottom, each where a weight under it is first
// kept. The map's own order is that of bytes.
using KeyOrder = std::map<std::string, std::size_t>;

// The table a transitions file gives, as read (no completion); nothing when the file
// cannot be opened. Unreadable cells are skipped silently. `label`, when given,
// receives the header's first field, which names no column; `order`, when given,
// receives the order of the keys.
std::optional<TransitionsMap> readTransitionsFile(const std::string& path, std::string* label = nullptr,
                                                  KeyOrder* order = nullptr);

// Gives every pair its mirror pair, keeping weights that are already there.
void completeSymmetrically(TransitionsMap& table);

// The pair costs of a table as one row of 256 doubles per desired byte, indexed by
// the extracted byte. Only one-byte keys take part in a distance, so this is exact.
class PairCosts {
public:
    using Row = std::array<double, 256>;

    explicit PairCosts(const TransitionsMap& table);

    // The built-in table's costs, built once at load.
    static const PairCosts& builtIn();

    // The costs under `base` restricted to `allowedChars`: a desired byte that does
    // not occur in it loses its row and costs 1 against everything. Restricting a
    // table drops desired-side keys only, so these are the unrestricted rows of the
    // allowed bytes.
    PairCosts(const PairCosts& base, std::string_view allowedChars);

    // One pair whose cost is not 1. A table's entries are all a distance takes from it,
    // so they rebuild it exactly, wherever it came from.
    struct Entry {
        unsigned char desired;
        unsigned char extracted;
        double cost;
    };
    std::vector<Entry> entries() const;
    static PairCosts fromEntries(const std::vector<Entry>& entries);

    const double* row(unsigned char desired) const { return rows_[desired]; }
    double operator()(unsigned char extracted, unsigned char desired) const {
        return rows_[desired][extracted];
    }

    // True when no cost is negative (no weight above 1): the fill is then a plain
    // minimum and row minima bound the distance from below.
    bool nonNegative() const { return nonNegative_; }

private:
    PairCosts() = default;

    std::array<const double*, 256> rows_{};
    std::array<bool, 256> rowNonNegative_{};
    bool nonNegative_ = true;
    std::shared_ptr<const std::vector<Row>> storage_;
};

// The table of one call: the built-in costs in place, or costs built for the call.
// It stays where it was made (the costs may point into it).
class PreparedTransitions {
public:
    explicit PreparedTransitions(const PairCosts& shared) : costs_(&shared) {}
    explicit PreparedTransitions(PairCosts&& owned) : owned_(std::move(owned)), costs_(&*owned_) {}
    PreparedTransitions(const PairCosts& base, std::string_view allowedChars)
        : owned_(std::in_place, base, allowedChars), costs_(&*owned_) {}
    PreparedTransitions(const PreparedTransitions&) = delete;
    PreparedTransitions& operator=(const PreparedTransitions&) = delete;

    const PairCosts& costs() const { return *costs_; }

private:
    std::optional<PairCosts> owned_;
    const PairCosts* costs_;
};

// The pair costs of the built-in table, or of the table read from `transitionsFilepath`
// and completed, restricted to `allowedChars` when that is not empty; nothing when the
// file cannot be opened (errno says why).
std::optional<PairCosts> preparePairCosts(std::string_view transitionsFilepath,
                                          std::string_view allowedChars);

// The table for one call: the built-in one, or the one read from `transitionsFilepath`
// and completed, restricted to `allowedChars` when that is not empty. An unopenable
// file is reported on standard error and the built-in table is used instead.
PreparedTransitions prepareTransitions(std::string_view transitionsFilepath,
                                       std::string_view allowedChars);

}  // namespace qorn
