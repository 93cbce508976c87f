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
    virtual std::vector<Ranked> best(std::string_view extracted, std::size_t n,
                                     double within = std::numeric_limits<double>::infinity()) const = 0;
    // The options' own bytes, held once, and what the index holds besides them.
    virtual std::size_t optionBytes() const = 0;
    virtual std::size_t overheadBytes() const = 0;
};

// The byte comparison: options grouped by length and, within a length, sorted by their
// lowered bytes, so that options that begin alike lie side by side and share the
// columns of their common beginning. Immutable once built: any number of threads may
// rank at once.
class ByteIndex final : public PreparedIndex {
public:
    // Copies the options' bytes; positions are their order here.
    ByteIndex(const std::vector<std::string_view>& options, PairCosts costs);
    ~ByteIndex() override;

    std::size_t size() const override;
    const PairCosts& costs() const { return costs_; }
    std::string_view option(std::size_t position) const override;

    // Exactly what ranking the options as a list gives.
    std::vector<Ranked> best(std::string_view extracted, std::size_t n,
                             double within = std::numeric_limits<double>::infinity()) const override;

    std::size_t optionBytes() const override;
    std::size_t overheadBytes() const override;

private:
    PairCosts costs_;
    std::unique_ptr<const ranking::SortedOptions<ranking::LoweredBytes>> sorted_;
};

// The comparison made for recognised text (see TextScorer): options cleaned, lowered
// and written as symbols of an alphabet of their characters, then grouped and sorted
// as the byte index does.
class TextIndex final : public PreparedIndex {
public:
    // Copies the options' bytes; positions are their order here. More than 65,535
    // different characters among the options are a length error.
    TextIndex(const std::vector<std::string_view>& options, TextCosts costs);
    ~TextIndex() override;

    std::size_t size() const override;
    const TextCosts& costs() const { return costs_; }
    std::string_view option(std::size_t position) const override;

    // Distances in plain mismatches, each a whole number of hundredths.
    std::vector<Ranked> best(std::string_view extracted, std::size_t n,
                             double within = std::numeric_limits<double>::infinity()) const override;

    std::size_t optionBytes() const override { return originals_.size(); }
    std::size_t overheadBytes() const override;

    // The most different characters an index of this comparison holds.
    static constexpr std::size_t kMaxAlphabet = 0xFFFF;

private:
    TextCosts costs_;
    std::u32string alphabet_;                 // symbol -> character, ascending
    std::string originals_;                   // the options as given, one after the other
    std::vector<std::size_t> originalStarts_;  // position -> where it begins; one more at the end
    std::unique_ptr<const ranking::SortedOptions<ranking::PlainSymbols>> sorted_;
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
