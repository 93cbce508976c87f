// Prepared indexes over candidate strings: the table and the options prepared once,
// many extracted strings ranked against them, under the byte comparison of the module
// or the comparison made for recognised text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qorn/text_costs.hpp"
#include "qorn/transitions.hpp"

namespace qorn {

// One ranked option: its distance and its position among the options.
struct Ranked {
    double distance;
    std::size_t position;
};

namespace ranking {
template <class Scheme>
class SortedOptions;
struct LoweredBytes;
struct PlainSymbols;
}  // namespace ranking

// What ranking against prepared options asks of an index, whichever its comparison.
class PreparedIndex {
public:
    virtual ~PreparedIndex() = default;

    virtual std::size_t size() const = 0;
    // The option at `position`, as given.
    virtual std::string_view option(std::size_t position) const = 0;
    // The n options nearest to `extracted`, smallest distance first, equal distances in
    // the order of their positions. With `within`, only those no farther than that from
    // the nearest one: the search then passes over every option beyond, which makes a
    // far runner-up cheap to rule out.
    std::vector<Ranked> best(std::string_view extracted, std::size_t n,
                             double within = std::numeric_limits<double>::infinity()) const {
        return rank(extracted, n, within);
    }
    // The bytes the index holds: the options' own, held once, and what it holds besides.
    virtual std::size_t heldBytes() const = 0;

private:
    virtual std::vector<Ranked> rank(std::string_view extracted, std::size_t n, double within) const = 0;
};

// What the indexes of both comparisons hold: their table, and their options grouped by
// length and, within a length, sorted by what they are compared as, so that options
// that begin alike lie side by side and share the columns of their common beginning.
// Immutable once built: any number of threads may rank at once.
template <class Costs, class Scheme>
class SortedIndex : public PreparedIndex {
public:
    ~SortedIndex() override;
    std::size_t size() const override;
    const Costs& costs() const { return costs_; }

protected:
    explicit SortedIndex(Costs costs);

    Costs costs_;
    std::unique_ptr<const ranking::SortedOptions<Scheme>> sorted_;
};

// The byte comparison: options sorted by their lowered bytes. It ranks exactly as
// ranking the options as a list does. Copies the options' bytes; positions are their
// order here.
class ByteIndex final : public SortedIndex<PairCosts, ranking::LoweredBytes> {
public:
    ByteIndex(const std::vector<std::string_view>& options, PairCosts costs);
    std::string_view option(std::size_t position) const override;
    std::size_t heldBytes() const override;

private:
    std::vector<Ranked> rank(std::string_view extracted, std::size_t n, double within) const override;
};

// The comparison made for recognised text (see TextScorer): options cleaned, lowered
// and written as symbols of an alphabet of their characters, then sorted as the byte
// index sorts its bytes; distances in plain mismatches, each a whole number of
// hundredths. Copies the options' bytes; positions are their order here. More than
// 65,535 different characters among the options are a length error.
class TextIndex final : public SortedIndex<TextCosts, ranking::PlainSymbols> {
public:
    TextIndex(const std::vector<std::string_view>& options, TextCosts costs);
    std::string_view option(std::size_t position) const override;
    std::size_t heldBytes() const override;

    // The most different characters an index of this comparison holds.
    static constexpr std::size_t kMaxAlphabet = 0xFFFF;

private:
    std::vector<Ranked> rank(std::string_view extracted, std::size_t n, double within) const override;

    std::u32string alphabet_;                 // symbol -> character, ascending
    std::string originals_;                   // the options as given, one after the other
    std::vector<std::size_t> originalStarts_;  // position -> where it begins; one more at the end
};

// The state of an index as bytes, for pickling: its table, and its options one after
// the other with their lengths. Unpacking gives nothing for bytes that packing gives for
// no table or options, so that a state made by hand cannot hold what no file or
// argument could give (a negative rule, a cost past a mismatch, a number cut short).
std::string packedCosts(const PairCosts& costs);
std::string packedCosts(const TextCosts& costs);
std::optional<PairCosts> unpackedPairCosts(std::string_view packed);
std::optional<TextCosts> unpackedTextCosts(std::string_view packed);
struct PackedOptions {
    std::string texts;    // the options' bytes, one after the other
    std::string lengths;  // the length of each, 8 bytes
};
PackedOptions packedOptions(const PreparedIndex& index);
// Views into `texts`.
std::optional<std::vector<std::string_view>> unpackedOptions(std::string_view texts, std::string_view lengths);

// A distance of the text comparison, in hundredths, as a distance in plain mismatches.
inline double fromHundredths(std::int64_t hundredths) { return static_cast<double>(hundredths) / 100.0; }

// The largest distance in hundredths whose plain value lies within `distance`.
std::int64_t hundredthsWithin(double distance);

}  // namespace qorn
