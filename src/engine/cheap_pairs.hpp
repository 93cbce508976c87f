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
// Where a desired position may pair with several extracted positions in a row (a fill
// whose paths may stay in a column), the chain may repeat a desired position: it
// counts the extracted positions that pair cheaply along some path, and every other
// extracted position costs a pair of t or more. Repeating the addition on a column
// until it claims no more rows would count them exactly, as often as the column pairs
// rows in a row; the addition runs kRepeatedAdditions times instead, and every row the
// column pairs cheaply is then counted as claimed. That counts no fewer rows than the
// exact count, never more than the column could pair, so the floor stays under the
// distance, at a fixed cost.
//
// Extracted strings of up to 16 or 32 rows pack a desired string's four thresholds in
// 16- or 32-bit fields of one 64- or 128-bit vector lane, so one vector addition carries
// four or two desired strings' chains at once; the fields' additions carry nothing
// between them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "lock_step.hpp"

namespace qorn {

class CheapPairs {
public:
    static constexpr std::size_t kMostThresholds = 4;
    static constexpr int kRepeatedAdditions = 2;

    // profileOf[symbol] holds the pair costs of `symbol` against the p extracted
    // positions, one byte each, for symbols 0 .. alphabetSize - 1, padded to whole
    // blocks of lockstep::kProfilePadding bytes. `thresholds`:
    // increasing, at most kMostThresholds, each above 0. `repeated`: whether a chain may
    // pair a desired position with several extracted ones.
    CheapPairs(const std::uint8_t* const* profileOf, std::size_t alphabetSize, std::size_t p,
               const std::vector<std::uint8_t>& thresholds, bool repeated = false);

    // The least pair cost above 0 (255 when there is none) and the largest, over the
    // profiles as the constructor takes them, padded with zeros to whole blocks of
    // lockstep::kProfilePadding bytes.
    static void costRange(const std::uint8_t* const* profileOf, std::size_t alphabetSize, std::size_t p,
                          std::uint8_t& least, std::uint8_t& dearest);

    // Desired strings taken together: up to this many of one length at a time.
    static constexpr std::size_t kBatch = 8;

    // The least the pairs cost together when an alignment pairs `paired` positions
    // with the q symbols of texts[d], into floors[d], for d < count (at most kBatch).
    template <class Symbol>
    void pairsFloors(const Symbol* const* texts, std::size_t count, std::size_t q, std::size_t paired,
                     std::int64_t* floors) const {
        std::size_t chains[kBatch * kMostThresholds];
        longestChains(texts, count, q, chains);
        for (std::size_t d = 0; d < count; ++d) {
            std::int64_t floor = 0;
            for (std::size_t t = 0; t < kMostThresholds; ++t)
                floor += static_cast<std::int64_t>(steps_[t]) *
                         (static_cast<std::int64_t>(paired) - static_cast<std::int64_t>(chains[d * kMostThresholds + t]));
            floors[d] = floor;
        }
    }

    // The most pairs of positions, both increasing, that cost less than each threshold
    // between the extracted string and the q symbols of texts[d], for d < count (at
    // most kBatch), into chains[d * kMostThresholds + threshold].
    void longestChains(const char* const* texts, std::size_t count, std::size_t q, std::size_t* chains) const;
    void longestChains(const char16_t* const* texts, std::size_t count, std::size_t q, std::size_t* chains) const;

private:
    template <class Symbol>
    void chains(const Symbol* const* texts, std::size_t count, std::size_t q, std::size_t* chains) const;
    template <class Symbol>
    void chainsOneByOne(const Symbol* symbols, std::size_t q, std::size_t* chains) const;

    std::size_t words_;
    std::uint64_t lastWord_;  // the bits of the last word that stand for rows
    bool repeated_;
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
    mutable std::vector<std::uint64_t> chain_;
};

}  // namespace qorn
