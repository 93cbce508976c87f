// Floors under the distance between one extracted string and many desired ones, from
// chains of cheap pairs. Under a threshold t, a pair is cheap when it costs less than t,
// and a chain pairs extracted and desired positions that both increase (a common
// subsequence, under "cheap" in place of "equal"). An alignment that pairs D positions
// pairs at most chain(t) of them cheaply, so at least D - chain(t) of its pairs cost t
// or more; with thresholds t1 < t2 < ... every pair costs at least the sum of
// (t_j - t_{j-1}) over the thresholds it reaches, and the pairs of an alignment at
// least the sum of (t_j - t_{j-1}) (D - chain(t_j)). A chain takes a few word operations
// for each desired symbol: the rows of the extracted string are bits, and one addition
// carries the chain's length down a whole column at once.
//
// Where a path's steps off the diagonal cost at least as much as the dearest threshold
// (a fill whose paths stay in a row or a column at a price), the floor may count edits
// instead: under threshold t, with a pair free below t and dear otherwise, the least
// number of dear pairs and steps off the diagonal along a path is at least the
// unit-cost edit distance E(t), and the path costs at least the sum of
// (t_j - t_{j-1}) E(t_j). The matrix of E takes a few word operations for each desired
// symbol too, in the bit-vector form of its vertical differences.
//
// Extracted strings of up to 16 or 32 rows pack a desired string's four thresholds in
// 16- or 32-bit fields of one 64- or 128-bit vector lane, so one vector addition carries
// four or two desired strings' chains or edit matrices at once (twice as many edit
// matrices under two thresholds or fewer); the fields' additions and shifts carry
// nothing between them.
//
// With AVX-512 a register holds twice as many, and under a ceiling a batch's chains
// end as soon as every text's floor is sure to lie above it (EarlyEnd); the AVX2 and
// portable forms always count every column.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "lock_step.hpp"

namespace qorn {

class CheapPairs {
public:
    static constexpr std::size_t kMostThresholds = 4;

    // What a floor counts under each threshold: the longest chain of cheap pairs, or
    // the edit distance with cheap pairs free.
    enum class Measure { chains, edits };

    // profileOf[symbol] holds the pair costs of `symbol` against the p extracted
    // positions, one byte each, for symbols 0 .. alphabetSize - 1, padded to whole
    // blocks of lockstep::kProfilePadding bytes. `thresholds`: increasing, at most
    // kMostThresholds, each above 0. Edit distances take twice the operations of
    // chains: under two thresholds or fewer, a register holds twice as many texts.
    CheapPairs(const std::uint8_t* const* profileOf, std::size_t alphabetSize, std::size_t p,
               const std::vector<std::uint8_t>& thresholds);

    // The least pair cost above 0 (255 when there is none) and the largest, over the
    // profiles as the constructor takes them, padded with zeros to whole blocks of
    // lockstep::kProfilePadding bytes.
    static void costRange(const std::uint8_t* const* profileOf, std::size_t alphabetSize, std::size_t p,
                          std::uint8_t& least, std::uint8_t& dearest);

    // Desired strings taken together: up to this many of one length at a time.
    static constexpr std::size_t kBatch = 16;

    // No ceiling: every floor exact.
    static constexpr std::int64_t kNoCeiling = std::numeric_limits<std::int64_t>::max();

    // The least the pairs (and, counting edits, the steps off the diagonal) cost
    // together between the extracted string and the q symbols of texts[d], into
    // floors[d], for d < count (at most kBatch): the sum over the thresholds of each
    // one less the one before it times the pairs at or above it, plus `added`. Counting
    // chains, an alignment pairs `paired` positions; counting edits, `paired` is not used.
    // A floor up to `ceiling` is exact; one above it may lie lower, but still above it:
    // the chains may stop once every text's lies above it with each column left
    // counted as chained.
    template <class Symbol>
    void floors(Measure measure, const Symbol* const* texts, std::size_t count, std::size_t q, std::size_t paired,
                std::int64_t* floors, std::int64_t added = 0, std::int64_t ceiling = kNoCeiling) const {
        std::size_t counted[kBatch * kMostThresholds];
        const std::int64_t chainsBase =
            added + static_cast<std::int64_t>(paired) * static_cast<std::int64_t>(highestThreshold());
        // A text's floor lies above the ceiling while its weighed chains lie below the room.
        const std::int64_t room =
            measure == Measure::chains && ceiling != kNoCeiling && chainsBase > ceiling ? chainsBase - ceiling : 0;
        counts(measure, texts, count, q, counted, room);
        // The steps read once into locals, which the floors written below cannot alias.
        std::int64_t steps[kMostThresholds];
        for (std::size_t t = 0; t < kMostThresholds; ++t) steps[t] = steps_[t];
        // Counting chains, each threshold's step weighs the positions its chain leaves
        // out; the steps add up to the highest threshold.
        const bool edits = measure == Measure::edits;
        const std::int64_t base = edits ? added : chainsBase;
        const std::int64_t sign = edits ? 1 : -1;
        for (std::size_t d = 0; d < count; ++d) {
            std::int64_t weighed = 0;
            for (std::size_t t = 0; t < kMostThresholds; ++t)
                weighed += steps[t] * static_cast<std::int64_t>(counted[d * kMostThresholds + t]);
            floors[d] = base + sign * weighed;
        }
    }

    // Under each threshold, between the extracted string and the q symbols of texts[d],
    // for d < count (at most kBatch): the most pairs of positions, both increasing, that
    // cost less than it (chains), or the edit distance (edits), into
    // counted[d * kMostThresholds + threshold]. Thresholds past the last count nothing.
    // With `room` above 0, the chains may end early (EarlyEnd), and some count more.
    void counts(Measure measure, const char* const* texts, std::size_t count, std::size_t q,
                std::size_t* counted, std::int64_t room = 0) const;
    void counts(Measure measure, const char16_t* const* texts, std::size_t count, std::size_t q,
                std::size_t* counted, std::int64_t room = 0) const;

    // Each threshold less the one before it; 0 past the last.
    const std::array<std::uint8_t, kMostThresholds>& steps() const { return steps_; }
    const std::vector<std::uint8_t>& thresholds() const { return thresholds_; }
    // The last threshold; 0 when there is none.
    std::uint8_t highestThreshold() const { return thresholds_.empty() ? 0 : thresholds_.back(); }

    // Where a batch's chains may stop: once, after k of the q columns, every text's
    // chains weighed by the thresholds' steps, plus the highest threshold for each of
    // the q - k columns left, lie below `room`. Each chain then counts the columns left
    // as chained: never less than it would have come to.
    struct EarlyEnd {
        std::int64_t room;
        std::int64_t highest;
        const std::uint8_t* steps;  // kMostThresholds of them
    };

private:
    template <class Symbol>
    void countAll(Measure measure, const Symbol* const* texts, std::size_t count, std::size_t q,
                  std::size_t* counted, std::int64_t room) const;
    template <class Symbol>
    void chainsOneByOne(const Symbol* symbols, std::size_t q, std::size_t* chains) const;
    template <class Symbol>
    void editsOneByOne(const Symbol* symbols, std::size_t q, std::size_t* edits) const;

    std::size_t words_;
    std::uint64_t lastWord_;  // the bits of the last word that stand for rows
    std::vector<std::uint8_t> thresholds_;
    // Each threshold less the one before it; 0 past the last, whose chains count nothing.
    std::array<std::uint8_t, kMostThresholds> steps_{};
    // By symbol, then word, then threshold: the rows it pairs below the threshold.
    // Thresholds past the last given pair nothing.
    std::vector<std::uint64_t> masks_;
    // Rows of each packed field (16 or 32), or 0 when the masks are not packed. By
    // symbol: its thresholds' masks, one field each, in one (16) or two (32) words.
    std::size_t fieldRows_ = 0;
    std::vector<std::uint64_t> packed_;
    // The one-by-one forms' bit vectors: a chain's, or an edit matrix's rises and then
    // its falls, words_ each.
    mutable std::vector<std::uint64_t> scratch_;
};

}  // namespace qorn
