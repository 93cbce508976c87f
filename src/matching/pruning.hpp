// What ranking rules out, and why that is safe.
//
// Every scan keeps the N best offered so far (best_matches.hpp). Its bound is the N-th
// best distance, or with `within` the nearest plus within where that is less, and it
// only falls. Each rule below is a floor under the distance of one candidate or of a
// group of them: they are passed over only where the floor lies above the bound, so
// none of them could have entered, and a floor equal to the bound rules nothing out
// (an equal distance may still enter by its position).
//
//   what is ruled out          where it is computed              why it is safe
//   hits behind the nearest    BestMatchesOf::bound              only hits within `within` of the nearest
//   by more than `within`      (best_matches.hpp)                count, and the nearest only comes nearer
//   every length from a gap    allLengthsBeyond (here), in the   bytes: the walk takes at least |p - q|
//   on                         order of byNearestLength          steps off the diagonal, 1 each; text:
//                              (nearest_lengths.hpp)             |p - q| moves, each at least the least one
//   one length (text)          lengthOutOfReach (here)           the moves its length needs, leastForLength
//   a candidate before any     Distances::surelyAboveBeforeFill  the length gap, and each desired byte at
//   fill                       (distance.cpp); TextScorer's      its cheapest pairing; for the text, the
//                              (text_columns.hpp)                length's moves
//   cells of a column          SharedPrefixScorer::thresholdFor  no cost is negative: a cell plus the least
//                              (fill_columns.cpp); TextScorer's  the rest of a path adds never decreases
//                              limits (text_columns.cpp)         along the path
//   candidates that share a    scoreBucketByColumns              a column depends only on the units up to
//   dead column                (bucket_scan.hpp), with what each it, so every candidate of the length that
//                              shares (sorted_options.hpp)       shares them lies above too
//   the rest of one pair's     fill::surelyAbove (fill.hpp)      row minima never decrease, and the walk
//   fill                                                         adds at least the length gap
//   a lane                     LaneAdapter<...>::limit and       text: the lanes' sums are exact; bytes:
//                              lanesLimit (lane_adapters.hpp)    a cell in hundredths lies at most
//                                                                kHundredthsSlack above the true one, so
//                                                                the limit allows that along p + q cells,
//                                                                less the steps the length gap takes
//   a lane of the bytes        LaneAdapter<SharedPrefixScorer>   the walk's distance is its least sum plus
//   before its walk            ::settle, lockstep::              its steps, and a tie takes the fewest
//                              fillWalkFloors (lock_step.hpp)    steps of any way out of it
//   a text candidate by its    Floors<TextScorer>::floors        an alignment that pairs D positions pairs
//   chains of cheap pairs      (here), CheapPairs                at most chain(t) of them below t
//                              (cheap_pairs.hpp)
//   ... and by its edits       Floors<TextScorer>::secondFloors  the least cost is concave in what a move
//                              (here)                            weighs: above the line through the chains
//                                                                and the edit distance
//
// Which of them a scan takes, and when, is the fill policy's choice (fill_policy.hpp).
// Seeds (seeds.hpp) are scored before the scan and passed over in it (offeredAlready):
// they are in the heap already, which is no bound.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

#include "cheap_pairs.hpp"
#include "fill_columns.hpp"
#include "text_columns.hpp"

namespace qorn::ranking {

// ---- lengths ----

// Whether every candidate `gap` or more units longer or shorter than the extracted
// string lies above `bound`.
inline bool allLengthsBeyond(const SharedPrefixScorer&, std::size_t gap, double bound) {
    return static_cast<double>(gap) > bound;
}
inline bool allLengthsBeyond(const TextScorer& scorer, std::size_t gap, std::int64_t bound) {
    return static_cast<std::int64_t>(gap) * std::min(scorer.leastVertical(), scorer.leastHorizontal()) > bound;
}

// Whether every candidate of q units lies above `bound`. The bytes' floor of a length
// is its gap, which allLengthsBeyond has told already.
inline bool lengthOutOfReach(const SharedPrefixScorer&, std::size_t, double) { return false; }
inline bool lengthOutOfReach(const TextScorer& scorer, std::size_t q, std::int64_t bound) {
    return scorer.leastForLength(q) > bound;
}

// ---- floors from chains of cheap pairs and from edits ----

// The thresholds among `wanted` above 0 and up to `dearest`, increasing.
inline std::vector<std::uint8_t> thresholdsUpTo(std::initializer_list<int> wanted, std::uint8_t dearest) {
    std::vector<std::uint8_t> thresholds;
    for (const int threshold : wanted)
        if (threshold > 0 && threshold <= dearest && (thresholds.empty() || threshold > thresholds.back()))
            thresholds.push_back(static_cast<std::uint8_t>(threshold));
    return thresholds;
}

// Thresholds of a floor from the least pair cost above nothing to the dearest that
// counts: between them, 70 and 90 hundredths. The confusions a recognised text's table
// holds cost 70 or less when common (weights of 0.3 and up) and 90 or more when rare
// (0.1 and below), the bulk of them.
inline std::vector<std::uint8_t> floorThresholds(std::uint8_t least, std::uint8_t dearest) {
    return thresholdsUpTo({least, 70, 90, dearest}, dearest);
}

// The floors of candidates of q units, `at(i)` giving the i-th, for i in [from, to),
// into floors[i]: their pairs' floors under `measure` (chains: when `paired` positions
// pair), plus `moves`; exact up to `ceiling`, and above it wherever they would be.
template <class At>
void floorsOf(const CheapPairs& pairs, CheapPairs::Measure measure, std::size_t q, std::size_t paired,
              std::int64_t moves, At&& at, std::size_t from, std::size_t to, std::int64_t* floors,
              std::int64_t ceiling) {
    for (std::size_t first = from; first < to; first += CheapPairs::kBatch) {
        const std::size_t count = std::min(CheapPairs::kBatch, to - first);
        decltype(at(first).text.data()) texts[CheapPairs::kBatch];
        for (std::size_t d = 0; d < count; ++d) texts[d] = at(first + d).text.data();
        pairs.floors(measure, texts, count, q, paired, floors + first, moves, ceiling);
    }
}

// Rounded down, below 0 too.
inline std::int64_t floorDivision(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0);
}

// The floors a comparison puts candidates to before any fill. The byte comparison has
// none: its walk's distance lies below them at some ties.
template <class Scorer>
struct Floors {
    static constexpr bool kFloors = false;
    static constexpr bool kSecondFloor = false;
};

template <>
struct Floors<TextScorer> {
    static constexpr bool kFloors = true;
    // The candidates the chains leave in are put to `secondFloors` too.
    static constexpr bool kSecondFloor = true;
    // What the chains cost for each desired unit, in cells of the columns: the floors
    // pay for themselves where the columns spent more than that (fill_policy.hpp).
    static constexpr std::size_t kFloorUnitCost = 1;
    // Pairs that cost no more than two unpaired moves: past that, an alignment leaves
    // both unpaired instead.
    static std::int64_t dearest(const TextScorer& scorer) {
        return std::min<std::int64_t>(kMismatch, scorer.leastVertical() + scorer.leastHorizontal());
    }
    static CheapPairs cheapPairs(const TextScorer& scorer, const std::uint8_t* const* profileOf) {
        const std::size_t p = scorer.extractedSize();
        const auto dear = static_cast<std::uint8_t>(dearest(scorer));
        std::uint8_t least = 0, dearestPair = 0;
        CheapPairs::costRange(profileOf, scorer.alphabetSize(), p, least, dearestPair);
        return CheapPairs(profileOf, scorer.alphabetSize(), p, floorThresholds(std::min(least, dear), dear));
    }
    static std::int64_t highestFloorWithin(const TextScorer&, std::int64_t bound, std::size_t) { return bound; }
    // The least distances of desired strings of q characters, `at(i)` giving the i-th,
    // for i in [from, to), into floors[i]: their pairs' floors when every position of
    // the shorter side is paired (each pair fewer leaves two positions unpaired, which
    // costs more than any pair that counts), and the moves that the lengths' difference
    // needs. Those above `ceiling` may lie lower, but above it still: the floors serve
    // only to tell candidates out under bounds that only fall.
    template <class At>
    static void floors(const TextScorer& scorer, const CheapPairs& pairs, std::size_t q, At&& at, std::size_t from,
                       std::size_t to, std::int64_t* floors, std::int64_t ceiling = CheapPairs::kNoCeiling) {
        floorsOf(pairs, CheapPairs::Measure::chains, q, std::min(scorer.extractedSize(), q), scorer.leastForLength(q),
                 at, from, to, floors, ceiling);
    }
    // The second floor counts edits under two thresholds only, 70 and the highest, in
    // the layout that holds twice the texts a register: a threshold of the first floor
    // takes the edit distance of the lowest of these at or above it, never more than
    // its own (a higher threshold frees more pairs). It tells out a few candidates fewer
    // than edits under every threshold would, for half the work on each.
    static CheapPairs secondPairs(const TextScorer& scorer, const std::uint8_t* const* profileOf) {
        const auto dear = static_cast<std::uint8_t>(dearest(scorer));
        return CheapPairs(profileOf, scorer.alphabetSize(), scorer.extractedSize(), thresholdsUpTo({70, dear}, dear));
    }
    // A second floor for the candidates in `order`, from their edit distances as well as
    // their chains, raising floors[i] where it lies higher. An alignment costs at least,
    // over the thresholds t, (t less the threshold before) times its diagonal pairs at
    // or above t, plus a V + b H for its V vertical and H horizontal moves (a and b the
    // least each costs): with M = V + H and V - H = p - q, m M + (a - b) (p - q) / 2,
    // m = (a + b) / 2. Shared out over the thresholds as w = m / T of a move each (T
    // the highest), each threshold's part is at least the least over alignments of its
    // dear pairs plus w M: a minimum of lines in w, so concave, (p + q) / 2 less the
    // chain at w = 1/2 and the edit distance at w = 1, and above the line through both
    // in between. The chains alone weigh a move as half a pair (a pair fewer frees two
    // positions).
    // floors[i] holds what `floors` put there: the line's slope is the same under every
    // threshold, so the chains' part of the sum comes from that floor, without
    // counting the chains again. `edits` is what secondPairs gives.
    template <class At>
    static void secondFloors(const TextScorer& scorer, const CheapPairs& pairs, const CheapPairs& edits,
                             std::size_t q, At&& at, const std::vector<std::size_t>& order, std::int64_t* floors) {
        const std::int64_t highest = pairs.highestThreshold();
        if (highest == 0) return;
        const auto p = static_cast<std::int64_t>(scorer.extractedSize());
        const auto desired = static_cast<std::int64_t>(q);
        const std::int64_t a = scorer.leastVertical(), b = scorer.leastHorizontal(), sum = a + b;
        // What the first floor adds to its chains' sum, and the positions of the longer
        // side that no pair takes.
        const std::int64_t lengthMoves = scorer.leastForLength(q);
        const std::int64_t unpairedAnyway = p + desired - 2 * std::min(p, desired);
        const std::int64_t moves = floorDivision((a - b) * (p - desired), 2);
        // Each threshold of `edits` weighs the steps of the first floor's thresholds it
        // stands for; one above every threshold of `edits` counts no edit.
        const std::vector<std::uint8_t>& standing = edits.thresholds();
        std::int64_t weights[CheapPairs::kMostThresholds] = {};
        for (std::size_t t = 0; t < pairs.thresholds().size(); ++t) {
            const auto lowestAbove = std::lower_bound(standing.begin(), standing.end(), pairs.thresholds()[t]);
            if (lowestAbove != standing.end()) weights[lowestAbove - standing.begin()] += pairs.steps()[t];
        }
        for (std::size_t first = 0; first < order.size(); first += CheapPairs::kBatch) {
            const std::size_t count = std::min(CheapPairs::kBatch, order.size() - first);
            decltype(at(0).text.data()) texts[CheapPairs::kBatch];
            for (std::size_t d = 0; d < count; ++d) texts[d] = at(order[first + d]).text.data();
            std::size_t counted[CheapPairs::kBatch * CheapPairs::kMostThresholds];
            edits.counts(CheapPairs::Measure::edits, texts, count, q, counted);
            for (std::size_t d = 0; d < count; ++d) {
                std::int64_t& floor = floors[order[first + d]];
                // Over the thresholds, each step times the positions its chain leaves out,
                // and times the edits it counts.
                const std::int64_t unchained = unpairedAnyway * highest + 2 * (floor - lengthMoves);
                std::int64_t edited = 0;
                for (std::size_t t = 0; t < standing.size(); ++t)
                    edited += weights[t] * static_cast<std::int64_t>(counted[d * CheapPairs::kMostThresholds + t]);
                // The thresholds stop at a + b: w is at least 1/2. The parts, times 2T.
                const std::int64_t parts = sum >= 2 * highest
                                               ? 2 * highest * edited
                                               : (2 * highest - sum) * unchained + 2 * (sum - highest) * edited;
                floor = std::max(floor, floorDivision(parts, 2 * highest) + moves);
            }
        }
    }
};

// The chains of cheap pairs of one ranking's extracted string, and the floors of the
// candidates of one length, kept from one length to the next.
struct FloorWorkspace {
    std::optional<CheapPairs> cheapPairs;   // built on first use
    std::optional<CheapPairs> secondPairs;  // the second floor's, where the comparison has one
    std::vector<std::int64_t> floors;       // of the candidates of one length
};

// The chains of cheap pairs of the ranking's extracted string, built on first use;
// nothing when the comparison's profiles are not kept.
template <class Scorer>
const CheapPairs* cheapPairsOf(Scorer& scorer, FloorWorkspace& workspace) {
    if (!workspace.cheapPairs) {
        const std::uint8_t* const* profileOf = scorer.hundredthsProfiles();
        if (profileOf == nullptr) return nullptr;
        workspace.cheapPairs.emplace(Floors<Scorer>::cheapPairs(scorer, profileOf));
    }
    return &*workspace.cheapPairs;
}

}  // namespace qorn::ranking
