// The distance of the comparison made for recognised text, between one extracted
// string and many desired ones, when only the ones not above a bound matter.
//
// The distance is the cheapest alignment of the two strings of characters: pairing
// extracted character i with desired character k costs their pair cost c; an extracted
// character may stand for nothing (`extra`), a desired character may have nothing read
// for it (`dropped`), and either may pair a second time (its pair cost plus
// `repeated`). Over the matrix D of the first i + 1 extracted and k + 1 desired
// characters:
//
//   D(i, k) = min(D(i-1, k-1) + c,  D(i-1, k) + min(extra, c + repeated),
//                                   D(i, k-1) + min(dropped, c + repeated))
//   D(i, -1) = (i + 1) * extra,  D(-1, k) = (k + 1) * dropped,  D(-1, -1) = 0
//
// and the distance is D(p-1, q-1), in hundredths of a mismatch. Every cost is a whole
// number, so any order of filling the cells gives the same sums.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "qorn/text.hpp"
#include "qorn/text_costs.hpp"

namespace qorn {

// A desired string as the scorer takes it: symbols, each the position of its (lowered)
// character in an alphabet.
using Symbol = char16_t;
using Symbols = std::u16string_view;

// Fills the matrix one column (one desired character) at a time, so that desired
// strings of one length that begin alike share the columns of their common beginning,
// and leaves out the cells that can no longer lead to a distance within the bound: a
// cell whose value plus what its distance from the last cell's diagonal surely adds
// lies above the bound. That sum never decreases along a path, so every cell within
// it is computed exactly.
class TextScorer {
public:
    // `alphabet`: the character of each symbol; it and `costs` outlive the scorer.
    TextScorer(text::CharactersView extracted, const TextCosts& costs, const char32_t* alphabet,
               std::size_t alphabetSize);
    ~TextScorer();
    TextScorer(const TextScorer&) = delete;
    TextScorer& operator=(const TextScorer&) = delete;

    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    static constexpr std::int64_t kUnbounded = std::int64_t{1} << 60;

    struct Outcome {
        // The exact distance; nothing when it is surely above the bound.
        std::optional<std::int64_t> distance;
        // When no cell of a column lay within the bound: that column. Every desired
        // string of the same length that shares the symbols up to and including it is
        // then above the bound as well. kNone otherwise.
        std::size_t deadColumn = kNone;
    };

    // `shared`: how many leading symbols `desired` has in common with the desired
    // string scored last (0 when unknown).
    Outcome score(Symbols desired, std::size_t shared, std::int64_t bound);

    // The least distance any desired string of q symbols can have: the moves that its
    // length's difference from the extracted string's needs.
    std::int64_t leastForLength(std::size_t q) const {
        const std::size_t p = extracted_.size();
        return p > q ? static_cast<std::int64_t>(p - q) * leastVertical_
                     : static_cast<std::int64_t>(q - p) * leastHorizontal_;
    }
    bool surelyAboveBeforeFill(Symbols desired, std::int64_t bound) const {
        return leastForLength(desired.size()) > bound;
    }

    std::size_t extractedSize() const { return extracted_.size(); }
    std::size_t alphabetSize() const { return alphabetSize_; }
    // The least an extracted character left unpaired (or paired again) costs, and a
    // desired one.
    std::int64_t leastVertical() const { return leastVertical_; }
    std::int64_t leastHorizontal() const { return leastHorizontal_; }
    const TextRules& rules() const { return costs_.rules(); }
    // The cells the columns have computed so far: what scoring has cost.
    std::size_t cellsComputed() const { return cellsComputed_; }

    // For filling many desired strings side by side: by symbol, its pair costs against
    // every extracted character, one byte each, padded; nothing when the alphabet is
    // too large for all of them.
    const std::uint8_t* const* hundredthsProfiles();

private:
    struct Step {
        std::int32_t pair, vertical, horizontal;
    };
    struct Column {
        std::size_t first = 0, last = 0;  // cells first..last (row + 1) may hold values within
        bool any = false;                 // whether any did
        std::int64_t bound = 0;           // the bound the column was computed under
    };

    const Step* profile(Symbol symbol) {
        const Step* built = profileOf_.empty() ? nullptr : profileOf_[symbol];
        return built != nullptr ? built : buildProfile(symbol);
    }
    const Step* buildProfile(Symbol symbol);
    template <class Store>
    void pairCosts(Symbol symbol, Store&& store) const;
    void fillProfile(Symbol symbol, Step* steps) const;
    bool computeColumn(std::size_t k, std::size_t q, const Step* steps, std::int64_t bound);
    void prepareLimits(std::size_t q, std::int64_t bound);
    std::int64_t* values(std::size_t k) { return values_.data() + (rolling_ ? (k & 1) : k) * stride_; }

    text::Characters extracted_;
    text::Characters extractedLowered_, extractedFolded_;
    const TextCosts& costs_;
    const char32_t* alphabet_;
    std::size_t alphabetSize_;
    std::int64_t leastVertical_, leastHorizontal_;

    std::vector<const Step*> profileOf_;     // by symbol, built on first use
    std::vector<std::unique_ptr<Step[]>> profiles_;
    std::unique_ptr<Step[]> scratchProfile_;  // when keeping every profile would take too much
    std::vector<const std::uint8_t*> hundredthsOf_;  // by symbol, all built on first use
    std::vector<std::uint8_t> hundredths_;

    std::size_t stride_;                     // values per column: row -1 and rows 0..p-1
    bool rolling_ = false;                   // two columns only, for pairs too large to keep
    std::vector<std::int64_t> values_;
    std::vector<Column> columns_;
    std::vector<std::int64_t> limits_;       // by diagonal: the bound less what the rest adds
    std::size_t limitsLength_ = 0;           // the q and bound limits_ and before_ are for
    std::int64_t limitsBound_ = -1;
    std::vector<std::int64_t> before_;       // column -1
    Column beforeColumn_;
    std::size_t depth_ = 0;                  // columns valid for the desired string scored last
    std::size_t depthLength_ = 0;            // ... whose length was this
    std::size_t deadColumn_ = kNone;
    std::size_t cellsComputed_ = 0;
};

}  // namespace qorn
