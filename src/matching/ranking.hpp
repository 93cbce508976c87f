// What ranking over a list and ranking over a prepared index share: the best N kept so
// far, and the scoring of the candidates of one length with the cut-off.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "cheap_pairs.hpp"
#include "fill.hpp"
#include "lock_step.hpp"
#include "fill_columns.hpp"
#include "text_columns.hpp"

namespace qorn::ranking {

// A byte as the desired side takes part: ASCII letters lowered.
inline unsigned char lowered(char c) { return fill::kLower.byte[static_cast<unsigned char>(c)]; }

// Leading bytes two strings share, lowered: the columns they have in common.
inline std::size_t sharedLowered(std::string_view a, std::string_view b) {
    const std::size_t length = std::min(a.size(), b.size());
    std::size_t i = 0;
    while (i < length && lowered(a[i]) == lowered(b[i])) ++i;
    return i;
}

// Distances no candidate reaches: any distance counts below them.
template <class Distance>
constexpr Distance unbounded() {
    if constexpr (std::is_floating_point_v<Distance>) return std::numeric_limits<Distance>::infinity();
    else return Distance{1} << 60;
}

// The k best (distance, position) pairs offered so far, as a max-heap whose top is the
// worst kept. Pairs compare by distance, then by position, so the result is that of a
// stable sort by distance whatever order the candidates come in. With `within`, only
// pairs no farther than that from the nearest one count.
template <class Distance>
class BestMatchesOf {
public:
    explicit BestMatchesOf(std::size_t capacity, Distance within = unbounded<Distance>())
        : capacity_(capacity), within_(within) {
        kept_.reserve(capacity);
    }

    std::size_t capacity() const { return capacity_; }

    // Candidates whose distance is above this cannot enter; one equal to it enters
    // only with an earlier position than the worst kept.
    Distance bound() const {
        const Distance farthest = reach();
        if (kept_.size() < capacity_) return farthest;
        return kept_.front().first < farthest ? kept_.front().first : farthest;
    }

    void offer(Distance distance, std::size_t position) {
        if (distance > bound()) return;
        const std::pair<Distance, std::size_t> offered(distance, position);
        if (distance < nearest_) nearest_ = distance;
        if (kept_.size() < capacity_) {
            kept_.push_back(offered);
            std::push_heap(kept_.begin(), kept_.end());
        } else if (offered < kept_.front()) {
            std::pop_heap(kept_.begin(), kept_.end());
            kept_.back() = offered;
            std::push_heap(kept_.begin(), kept_.end());
        }
    }

    // Best first; without those a nearer one, found later, left out of reach.
    std::vector<std::pair<Distance, std::size_t>> sorted() && {
        std::sort_heap(kept_.begin(), kept_.end());
        const Distance farthest = reach();
        kept_.erase(std::find_if(kept_.begin(), kept_.end(),
                                 [farthest](const auto& kept) { return kept.first > farthest; }),
                    kept_.end());
        return std::move(kept_);
    }

private:
    // The farthest distance that counts; without `within`, any.
    Distance reach() const {
        return within_ < unbounded<Distance>() && nearest_ < unbounded<Distance>() ? nearest_ + within_
                                                                                   : unbounded<Distance>();
    }

    std::size_t capacity_;
    Distance within_;
    Distance nearest_ = unbounded<Distance>();
    std::vector<std::pair<Distance, std::size_t>> kept_;
};
using BestMatches = BestMatchesOf<double>;

// One candidate as a bucket gives it: its text and its position in the caller's list.
template <class Text>
struct CandidateOf {
    Text text;
    std::size_t position;
};
using Candidate = CandidateOf<std::string_view>;

// The first index from i on, below count, whose candidate shares no more than `column`
// units with the one before it, `sharedAt(i)` telling what the i-th shares.
template <class SharedAt>
std::size_t firstSharingAtMost(SharedAt&& sharedAt, std::size_t i, std::size_t count, std::size_t column) {
    while (i < count && sharedAt(i) > column) ++i;
    return i;
}

// Whether `position` is among the sorted `offered`. They are few (the seeds) and a
// candidate is seldom one of them, so the halving picks its side without a branch
// that would be guessed wrong half the time.
inline bool offeredAlready(const std::vector<std::size_t>& offered, std::size_t position) {
    if (offered.empty()) return false;
    const std::size_t* first = offered.data();
    for (std::size_t count = offered.size(); count > 1;) {
        const std::size_t half = count / 2;
        first = first[half] <= position ? first + half : first;
        count -= half;
    }
    return *first == position;
}

// Scores `count` candidates of one length, `at(i)` giving the i-th, into `best`.
// `sharedAt(i)` gives how many leading units, lowered, the i-th shares with the one
// before it (never more than it truly shares): the columns they have in common.
// Candidates that share a column in which every cell lay above the bound are passed
// over: `pastShared(i, column)` gives the first index from i on whose candidate shares
// no more than `column` units with the one before it. The i-th candidate is passed
// over without a fill when `surelyAbove(i, text, bound)` holds. A candidate equal
// (lowered) to the one before it takes its outcome. Positions in `offered` are in
// `best` already.
template <class Scorer, class Best, class At, class SharedAt, class PastShared, class SurelyAbove>
void scoreBucket(Scorer& scorer, Best& best, std::size_t count, At&& at, SharedAt&& sharedAt, PastShared&& pastShared,
                 SurelyAbove&& surelyAbove, const std::vector<std::size_t>& offered) {
    constexpr std::size_t kNone = Scorer::kNone;
    typename Scorer::Outcome outcome;
    bool scoredLast = false;
    // Bytes the candidate shares with the last one scored: no more than the least any
    // candidate in between shares with the one before it.
    std::size_t sharedWithScored = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (scoredLast && outcome.deadColumn != kNone) {
            const std::size_t next = pastShared(i, outcome.deadColumn);
            if (next != i) {
                // Those passed over share more than the dead column; the next shares less.
                scoredLast = false;
                if ((i = next) >= count) break;
            }
        }
        const auto candidate = at(i);
        const std::size_t shared = sharedAt(i);
        sharedWithScored = scoredLast ? shared : std::min(sharedWithScored, shared);
        if (!(scoredLast && shared >= candidate.text.size())) {
            if (surelyAbove(i, candidate.text, best.bound())) {
                scoredLast = false;
                continue;
            }
            outcome = scorer.score(candidate.text, sharedWithScored, best.bound());
        }
        scoredLast = true;
        if (outcome.distance &&
            !offeredAlready(offered, candidate.position))
            best.offer(*outcome.distance, candidate.position);
    }
}

// The working memory of the lock-step fills, kept from one length to the next.
struct LockStepWorkspace {
    lockstep::Workspace lanes;
    lockstep::WalkWorkspace walk;
    std::optional<CheapPairs> cheapPairs;  // for the extracted string of this ranking
    std::optional<CheapPairs> secondPairs; // its second floor's, where the comparison has one
    std::optional<lockstep::EntryProfiles> entryProfiles;  // the lanes' profiles, built on first use
    std::vector<std::int64_t> floors;      // of the candidates of one length
    std::vector<std::size_t> order;        // candidates of one length by floor
    std::vector<std::size_t> keptShared;   // what each candidate kept shares with the one kept before it
};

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
// (0.1 and below), the bulk of them. Chosen among 30/80, 40/70, 50/90, 60/90, 60/95,
// 70/90, 70/95 and 80/90 on the benchmark's addresses and lines; they differ by a few
// percent.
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

// What filling candidates side by side needs of each comparison's scorer: the moves,
// the limit a lane's value must not pass to stay within the bound, and the distance of
// a lane that did not pass it.
template <class Scorer>
struct LockStep;

// A candidate the lanes let through, waiting for the walk with a floor under its
// distance in the lanes' units.
template <class Text>
struct Waiting {
    CandidateOf<Text> candidate;
    std::uint32_t floor;
};

// A group's limit: `within` when lanes can be told out by it, else whether any lane may
// be within the bound at all (none can: skip; any may: score each on its own).
struct LaneLimit {
    enum { within, noneCanBe, cannotTell } kind;
    std::uint16_t value = 0;
};

template <>
struct LockStep<SharedPrefixScorer> {
    // The walk's distance is the least sum of pair costs over every path of the byte
    // fill, plus one for each step off the diagonal of the walk back from the last
    // cell. On a tie between the cells above and to the left, below the one above-left,
    // the walk goes diagonally, off every cheapest path: so its steps can be fewer than
    // any cheapest path takes, and its distance less than any path's sum plus its steps.
    // The lanes give the least sum alone (a second pairing free, both unpaired moves
    // barred), to which the walk adds at least the length gap in steps; those within
    // the bound are put to the walk's floor (`settle`) and those still within it
    // computed exactly, kWalkLanes at a time. No floor from chains or edits holds here.
    static constexpr bool kExact = false;
    static constexpr bool kSecondFloor = false;
    static constexpr bool kFloors = false;
    // A step of the walk that is not diagonal, in the hundredths of the profiles.
    static constexpr std::uint16_t kStepUnits = 100;
    static lockstep::Moves moves(const SharedPrefixScorer&) { return {lockstep::kAbove, lockstep::kAbove, 0}; }
    static std::size_t alphabetSize(const SharedPrefixScorer&) { return 256; }
    // Sums in hundredths are at most kHundredthsSlack above the true ones a cell, along
    // a path of at most p + q cells: `value` bounds a candidate's distance in hundredths
    // of one within `bound`.
    static LaneLimit limit(const SharedPrefixScorer& scorer, double bound, std::size_t q) {
        const std::size_t p = scorer.extracted().size();
        if (bound < static_cast<double>(fill::lengthGap(p, q))) return {LaneLimit::noneCanBe};
        const double units =
            kStepUnits * bound + static_cast<double>(p + q) * fill::kHundredthsSlack + 1e-6 * (1.0 + bound);
        if (!(units < lockstep::kAbove - 1)) return {LaneLimit::cannotTell};
        return {LaneLimit::within, static_cast<std::uint16_t>(units)};
    }
    // The lanes' limit: the least sum of a candidate within `bound`, less the length gap's steps.
    static LaneLimit lanesLimit(const SharedPrefixScorer& scorer, double bound, std::size_t q) {
        LaneLimit lanes = limit(scorer, bound, q);
        if (lanes.kind != LaneLimit::within) return lanes;
        const std::size_t gapUnits = kStepUnits * fill::lengthGap(scorer.extractedSize(), q);
        if (lanes.value < gapUnits) return {LaneLimit::noneCanBe};
        lanes.value = static_cast<std::uint16_t>(lanes.value - gapUnits);
        return lanes;
    }
    // The texts the lanes let through gather in `pending`. Where the profiles hold every
    // pair cost exactly, each group of them is put to the walk's floor first: the
    // walk's distance is its last cell plus its steps, the sums in hundredths tell the
    // walk's way wherever they do not tie, and a tie takes the fewest steps of any way
    // out of it. On long fields that floor lies within a few steps of the distance,
    // where the lanes' one lies many below it. Those within the bound wait in
    // `walking` for the exact fill, kWalkLanes at a time; `flush` fills every one left.
    // `pending` holds each text with its least sum from the lanes: the limit less it
    // tells how many steps its walk may take, and so which diagonals it reaches.
    template <class Best>
    static void settle(SharedPrefixScorer& scorer, Best& best, std::vector<Waiting<std::string_view>>& pending,
                       std::vector<Waiting<std::string_view>>& walking, const lockstep::EntryProfiles& entryProfiles,
                       lockstep::WalkWorkspace& workspace, bool flush) {
        if (!pending.empty()) {
            const std::size_t q = pending[0].candidate.text.size();
            const LaneLimit limit = LockStep::limit(scorer, best.bound(), q);
            if (scorer.hundredthsExact() && limit.kind == LaneLimit::within &&
                limit.value < lockstep::kWalkFloorSumCap) {
                const char* texts[lockstep::kLanes];
                for (std::size_t lane = 0; lane < lockstep::kLanes; ++lane)
                    texts[lane] = pending[lane < pending.size() ? lane : 0].candidate.text.data();
                std::uint32_t mostSteps = 0;
                for (const auto& waiting : pending)
                    if (waiting.floor <= limit.value) mostSteps = std::max(mostSteps, (limit.value - waiting.floor) / kStepUnits);
                std::uint32_t floors[lockstep::kLanes];
                lockstep::fillWalkFloors(texts, entryProfiles.profileOf(), pending.size(), scorer.extractedSize(), q,
                                         kStepUnits, limit.value, floors, workspace, entryProfiles.entries(), mostSteps);
                for (std::size_t lane = 0; lane < pending.size(); ++lane)
                    walking.push_back({pending[lane].candidate, floors[lane]});
            } else {
                for (const auto& waiting : pending) walking.push_back({waiting.candidate, 0});
            }
            pending.clear();
        }
        while (!walking.empty()) {
            const std::size_t q = walking[0].candidate.text.size();
            const LaneLimit limit = LockStep::limit(scorer, best.bound(), q);
            if (limit.kind == LaneLimit::noneCanBe) walking.clear();
            if (limit.kind == LaneLimit::within) {
                const auto above = [&](const auto& waiting) { return waiting.floor > limit.value; };
                walking.erase(std::remove_if(walking.begin(), walking.end(), above), walking.end());
            }
            if (walking.empty() || (walking.size() < lockstep::kWalkLanes && !flush)) return;
            const std::size_t walked = std::min(walking.size(), lockstep::kWalkLanes);
            walk(scorer, best, walking.data(), walked, workspace);
            walking.erase(walking.begin(), walking.begin() + walked);
        }
    }
    // The exact distances of `count` texts of one length (at most kWalkLanes) into `best`.
    template <class Best>
    static void walk(SharedPrefixScorer& scorer, Best& best, const Waiting<std::string_view>* waiting,
                     std::size_t count, lockstep::WalkWorkspace& workspace) {
        const std::size_t p = scorer.extractedSize(), q = waiting[0].candidate.text.size();
        const char* texts[lockstep::kWalkLanes];
        for (std::size_t lane = 0; lane < lockstep::kWalkLanes; ++lane)
            texts[lane] = waiting[lane < count ? lane : 0].candidate.text.data();
        double last[lockstep::kWalkLanes], penalties[lockstep::kWalkLanes];
        const double bound = best.bound();
        lockstep::fillWalk(texts, scorer.walkProfiles(), count, p, q, scorer.cellThreshold(bound, q), last, penalties,
                           workspace);
        for (std::size_t lane = 0; lane < count; ++lane) {
            const double distance = fill::addPenalties(last[lane], static_cast<std::size_t>(penalties[lane]));
            if (distance <= bound) best.offer(distance, waiting[lane].candidate.position);
        }
    }
};

template <>
struct LockStep<TextScorer> {
    static constexpr bool kExact = true;
    // The candidates the chains leave in are put to `secondFloors` too.
    static constexpr bool kSecondFloor = true;
    static constexpr bool kFloors = true;
    static std::size_t alphabetSize(const TextScorer& scorer) { return scorer.alphabetSize(); }
    static lockstep::Moves moves(const TextScorer& scorer) {
        const TextRules& rules = scorer.rules();
        const auto unit = [](std::int32_t cost) {
            return static_cast<std::uint16_t>(cost < lockstep::kAbove ? cost : lockstep::kAbove);
        };
        return {unit(rules.dropped), unit(rules.extra), unit(rules.repeated)};
    }
    // A desired string whose floor lies above the bound is left out before any fill.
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
    // its own (a higher threshold frees more pairs). On lines of text it tells out
    // fewer candidates than edits under all four (two in three of those the chains
    // leave in at N=10, against four in five) but takes an eighth less time, at N=3 a
    // fifth; elsewhere the same.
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

    // The lanes hold exact distances.
    static LaneLimit limit(const TextScorer& scorer, std::int64_t bound, std::size_t q) {
        if (scorer.leastForLength(q) > bound) return {LaneLimit::noneCanBe};
        if (bound >= lockstep::kAbove - 1) return {LaneLimit::cannotTell};
        return {LaneLimit::within, static_cast<std::uint16_t>(bound)};
    }
    static LaneLimit lanesLimit(const TextScorer& scorer, std::int64_t bound, std::size_t q) {
        return limit(scorer, bound, q);
    }
};

// Scores `count` candidates of one length, `at(i)` giving the i-th, into `best`,
// kLanes at a time side by side, from the profiles of the scorer's symbols (the same
// ones throughout a ranking, and the lanes take them with shared entries).
// Positions in `offered` are in `best` already.
template <class Scorer, class Best, class At, class SurelyAbove>
void scoreBucketInLockStep(Scorer& scorer, Best& best, std::size_t count, At&& at, SurelyAbove&& surelyAbove,
                           const std::vector<std::size_t>& offered, const std::uint8_t* const* profileOf,
                           LockStepWorkspace& workspace) {
    using Traits = LockStep<Scorer>;
    using Taken = decltype(at(0));
    constexpr std::size_t kLanes = lockstep::kLanes;
    const lockstep::Moves moves = Traits::moves(scorer);
    const std::size_t p = scorer.extractedSize();
    if (!workspace.entryProfiles) workspace.entryProfiles.emplace(profileOf, Traits::alphabetSize(scorer), p);
    const lockstep::EntryProfiles& entryProfiles = *workspace.entryProfiles;
    std::vector<Waiting<decltype(at(0).text)>> pending, walking;
    Taken candidates[kLanes];
    std::size_t lanes = 0;
    // Fills the lanes gathered so far; false once no candidate of this length can be
    // within the bound.
    const auto fillGathered = [&]() {
        const std::size_t q = candidates[0].text.size();
        const std::size_t gathered = lanes;
        lanes = 0;
        LaneLimit limit = Traits::lanesLimit(scorer, best.bound(), q);
        if (limit.kind == LaneLimit::noneCanBe) return false;
        // Exact lanes under a bound past their range (none yet, while fewer than N are
        // kept) are filled up to the range, and the few that pass it scored on their own.
        const bool pastRange = Traits::kExact && limit.kind == LaneLimit::cannotTell;
        if (pastRange) limit = {LaneLimit::within, static_cast<std::uint16_t>(lockstep::kAbove - 2)};
        const auto byColumns = [&](const Taken& candidate) {
            const auto outcome = scorer.score(candidate.text, 0, best.bound());
            if (outcome.distance && !offeredAlready(offered, candidate.position))
                best.offer(*outcome.distance, candidate.position);
        };
        if (limit.kind == LaneLimit::cannotTell) {
            for (std::size_t lane = 0; lane < gathered; ++lane) byColumns(candidates[lane]);
            return true;
        }
        decltype(candidates[0].text.data()) texts[kLanes];
        for (std::size_t lane = 0; lane < kLanes; ++lane)
            texts[lane] = candidates[lane < gathered ? lane : 0].text.data();
        std::uint16_t last[kLanes];
        lockstep::fill(texts, entryProfiles.profileOf(), gathered, p, q, moves, limit.value, last, workspace.lanes,
                       entryProfiles.entries());
        for (std::size_t lane = 0; lane < gathered; ++lane) {
            if (last[lane] > limit.value) {
                if (pastRange) byColumns(candidates[lane]);
                continue;
            }
            if constexpr (Traits::kExact) {
                best.offer(last[lane], candidates[lane].position);
            } else {
                pending.push_back({candidates[lane], last[lane]});
                if (pending.size() == lockstep::kLanes)
                    Traits::settle(scorer, best, pending, walking, entryProfiles, workspace.walk, false);
            }
        }
        return true;
    };
    bool inReach = true;
    for (std::size_t i = 0; i < count && inReach; ++i) {
        const Taken candidate = at(i);
        if (surelyAbove(i, candidate.text, best.bound())) continue;
        if (offeredAlready(offered, candidate.position)) continue;
        candidates[lanes++] = candidate;
        if (lanes == kLanes) inReach = fillGathered();
    }
    if (inReach && lanes > 0) fillGathered();
    if constexpr (!Traits::kExact) Traits::settle(scorer, best, pending, walking, entryProfiles, workspace.walk, true);
}

// Which fill scores the candidates of one length, p extracted and q desired units each:
//
//   condition                                   fill        why it wins there
//   fewer than kFewestSideBySide candidates,    columns     nothing to fill side by side,
//   p or q of 0, p above kMostRowsSideBySide,               or no room for the profiles
//   an alphabet too large to keep each
//   symbol's profile
//   the columns spent more than (p * q +        lock-step   most of every matrix is needed:
//   kLaneOverheadCells) / kCellsRatio cells                 many matrices filled at once
//   a candidate on kTrialCandidates of this                 cost what the columns spend on
//   length under a bound that did not change,               one, cell for cell, besides a
//   (from p * q of kPiecewiseTrialCells on,                 few cells' worth for each lane
//   more than that on all of them after a
//   piece of kTrialPiece or more), or of a
//   length before while the bound was less
//   than twice what it is now
//   otherwise                                   columns     the bound leaves little of each
//                                                           column, and candidates that begin
//                                                           alike share the columns they begin
//                                                           with, or pass over them together
//
// Under the text comparison either fill first puts each candidate to the floor of its
// chains of cheap pairs once the columns spent more than q * kFloorUnitCost /
// kFloorCellsRatio cells a candidate on a trial (and until the bound has fallen by
// half): a chain costs a few word operations for each desired unit, and on long fields
// it tells most candidates out before any cell is filled. The byte comparison has no
// such floor (its walk's distance lies below them at some ties).
inline constexpr std::size_t kMostRowsSideBySide = 1024;
// A group of kLanes fills half its lanes in one AVX2 register, and all of them in one
// AVX-512 register for about what half cost in AVX2.
inline constexpr std::size_t kFewestSideBySide = 16;
inline constexpr std::size_t kTrialCandidates = 16;
// Matrices of at least kPiecewiseTrialCells cells try the columns kTrialPiece
// candidates at a time: a few of them under a loose bound cost what the lanes would
// on all of the trial.
inline constexpr std::size_t kPiecewiseTrialCells = 1024;
inline constexpr std::size_t kTrialPiece = 4;
inline constexpr std::size_t kCellsRatio = 12;
// What a lane costs besides its cells (its profiles gathered, its group set up), in cells.
inline constexpr std::size_t kLaneOverheadCells = 256;
inline constexpr std::size_t kFloorCellsRatio = 2;


// What a ranking has learnt about the fills: once the columns cost too much, the
// lengths after follow side by side, or put to the floor first, until the bound has
// fallen by half.
struct FillChoice {
    bool sideBySide = false;
    double boundWhenChosen = 0.0;
    bool floorFirst = false;
    double boundWhenFloorChosen = 0.0;
};

// The chains of cheap pairs of the ranking's extracted string, built on first use;
// nothing when the comparison's profiles are not kept.
template <class Scorer>
const CheapPairs* cheapPairsOf(Scorer& scorer, LockStepWorkspace& workspace) {
    if (!workspace.cheapPairs) {
        const std::uint8_t* const* profileOf = scorer.hundredthsProfiles();
        if (profileOf == nullptr) return nullptr;
        workspace.cheapPairs.emplace(LockStep<Scorer>::cheapPairs(scorer, profileOf));
    }
    return &*workspace.cheapPairs;
}

// Seeds of q units are filled side by side from kSeedCellsSideBySide cells a matrix
// on, where the lanes give exact distances. Lines (some 6,400 cells) gain most; from
// 1,024 on, addresses (1,300) took 5% less time at N=10 but 3% more at N=1, where the
// bound after the first seed leaves the columns little to fill.
inline constexpr std::size_t kSeedCellsSideBySide = 4096;

// Scores the seeds, `seeds[i]` a candidate, into `best`: where the lanes give exact
// distances and the matrices are large, those of one length side by side, the lengths
// in the order of their first seed. The first N go under no bound at all and the rest
// under the N-th best one's, which on long fields leaves most of each matrix to fill;
// the columns would walk one matrix's dependent cells at a time. Elsewhere each seed
// is scored by columns, in order.
template <class Scorer, class Best, class Taken>
void scoreSeeds(Scorer& scorer, Best& best, const std::vector<Taken>& seeds, LockStepWorkspace& workspace) {
    const std::size_t p = scorer.extractedSize();
    // The profiles, built only for a seed that goes side by side: short fields never need them.
    const auto sideBySide = [&](std::size_t q) -> const std::uint8_t* const* {
        if constexpr (LockStep<Scorer>::kExact) {
            if (p > 0 && p <= kMostRowsSideBySide && p * q >= kSeedCellsSideBySide) return scorer.hundredthsProfiles();
        }
        return nullptr;
    };
    const std::vector<std::size_t> none;
    const auto inReach = [](std::size_t, const auto&, auto) { return false; };
    std::vector<bool> scored(seeds.size(), false);
    std::vector<Taken> sameLength;
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        if (scored[i]) continue;
        const std::size_t q = seeds[i].text.size();
        const std::uint8_t* const* profileOf = sideBySide(q);
        if (profileOf == nullptr) {
            const auto outcome = scorer.score(seeds[i].text, 0, best.bound());
            if (outcome.distance) best.offer(*outcome.distance, seeds[i].position);
            continue;
        }
        sameLength.clear();
        for (std::size_t j = i; j < seeds.size(); ++j)
            if (!scored[j] && seeds[j].text.size() == q) {
                sameLength.push_back(seeds[j]);
                scored[j] = true;
            }
        const auto at = [&](std::size_t j) { return sameLength[j]; };
        scoreBucketInLockStep(scorer, best, sameLength.size(), at, inReach, none, profileOf, workspace);
    }
}

template <class Scorer, class Best, class At, class SharedAt, class PastShared>
void scoreLength(Scorer& scorer, Best& best, std::size_t q, std::size_t count, At&& at, SharedAt&& sharedAt,
                 PastShared&& pastShared, bool checkFirst, const std::vector<std::size_t>& offered, FillChoice& choice,
                 LockStepWorkspace& workspace) {
    using Traits = LockStep<Scorer>;
    const std::size_t p = scorer.extractedSize();
    // The highest floor a candidate within `bound` may have; without floors nothing is
    // floored, and none is above it.
    const auto highestFloorWithin = [&](auto bound) -> std::int64_t {
        if constexpr (Traits::kFloors) return Traits::highestFloorWithin(scorer, bound, q);
        else return std::numeric_limits<std::int64_t>::max();
    };
    // Candidates from `floored` on have their floors in workspace.floors: exact up to
    // the highest floor within the bound when they were taken, which only falls after.
    std::size_t floored = count;
    const auto takeFloors = [&](std::size_t from) {
        if constexpr (Traits::kFloors) {
            if (const CheapPairs* pairs = cheapPairsOf(scorer, workspace)) {
                workspace.floors.resize(count);
                const auto bound = best.bound();
                const std::int64_t ceiling =
                    bound < unbounded<decltype(bound)>() ? highestFloorWithin(bound) : CheapPairs::kNoCeiling;
                Traits::floors(scorer, *pairs, q, at, from, count, workspace.floors.data(), ceiling);
                floored = from;
            }
        }
    };
    const auto surelyAboveAt = [&](std::size_t i, const auto& text, auto bound) {
        if (checkFirst && scorer.surelyAboveBeforeFill(text, bound)) return true;
        return i >= floored && workspace.floors[i] > highestFloorWithin(bound);
    };
    // Candidates are put to the bound from `offset` on.
    const auto surelyAboveFrom = [&](std::size_t offset) {
        return [&, offset](std::size_t i, const auto& text, auto bound) { return surelyAboveAt(offset + i, text, bound); };
    };
    // The candidates from `offset` on side by side; with their floors known, those
    // within the bound in the order of their floors, lowest first: the nearest are
    // likely among the first, and the bound they bring tells more of the rest out.
    const auto inLockStep = [&](std::size_t offset, const std::uint8_t* const* profileOf) {
        if (floored > offset) {
            const auto from = [&](std::size_t i) { return at(offset + i); };
            scoreBucketInLockStep(scorer, best, count - offset, from, surelyAboveFrom(offset), offered, profileOf,
                                  workspace);
            return;
        }
        std::vector<std::size_t>& order = workspace.order;
        order.clear();
        const std::int64_t highest = highestFloorWithin(best.bound());
        for (std::size_t i = offset; i < count; ++i)
            if (workspace.floors[i] <= highest) order.push_back(i);
        if constexpr (Traits::kSecondFloor) {
            if (!workspace.secondPairs) workspace.secondPairs.emplace(Traits::secondPairs(scorer, profileOf));
            Traits::secondFloors(scorer, *workspace.cheapPairs, *workspace.secondPairs, q, at, order,
                                 workspace.floors.data());
            const auto above = [&](std::size_t i) { return workspace.floors[i] > highest; };
            order.erase(std::remove_if(order.begin(), order.end(), above), order.end());
        }
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return workspace.floors[a] < workspace.floors[b]; });
        const auto ordered = [&](std::size_t j) { return at(order[j]); };
        const auto orderedAbove = [&](std::size_t j, const auto& text, auto bound) {
            return surelyAboveAt(order[j], text, bound);
        };
        scoreBucketInLockStep(scorer, best, order.size(), ordered, orderedAbove, offered, profileOf, workspace);
    };
    // The columns on the candidates from `offset` on whose floors lie within the bound.
    // Each shares with the one kept before it the least any candidate in between shares
    // with the one before it (the candidates are sorted); those the floors tell out
    // cost a comparison, not a turn of the columns' loop.
    const auto columnsWithinFloors = [&](std::size_t offset) {
        std::vector<std::size_t>& kept = workspace.order;
        std::vector<std::size_t>& shared = workspace.keptShared;
        kept.clear();
        shared.clear();
        const std::int64_t highest = highestFloorWithin(best.bound());
        std::size_t least = std::numeric_limits<std::size_t>::max();
        for (std::size_t i = offset; i < count; ++i) {
            least = std::min(least, sharedAt(i));
            if (workspace.floors[i] > highest) continue;
            kept.push_back(i);
            shared.push_back(least);
            least = std::numeric_limits<std::size_t>::max();
        }
        const auto keptAt = [&](std::size_t j) { return at(kept[j]); };
        const auto keptSharedAt = [&](std::size_t j) { return shared[j]; };
        const auto keptPastShared = [&](std::size_t j, std::size_t column) {
            return firstSharingAtMost(keptSharedAt, j, shared.size(), column);
        };
        const auto keptAbove = [&](std::size_t j, const auto& text, auto bound) {
            return surelyAboveAt(kept[j], text, bound);
        };
        scoreBucket(scorer, best, kept.size(), keptAt, keptSharedAt, keptPastShared, keptAbove, offered);
    };
    if (count < kFewestSideBySide || p == 0 || q == 0 || p > kMostRowsSideBySide) {
        scoreBucket(scorer, best, count, at, sharedAt, pastShared, surelyAboveFrom(0), offered);
        return;
    }
    const auto halved = [&](double since) { return static_cast<double>(best.bound()) < since / 2; };
    if (choice.floorFirst && !halved(choice.boundWhenFloorChosen)) takeFloors(0);
    if (choice.sideBySide && !halved(choice.boundWhenChosen)) {
        if (const std::uint8_t* const* profileOf = scorer.hundredthsProfiles()) {
            inLockStep(0, profileOf);
            return;
        }
    }
    // Trials of kTrialCandidates until one ran under a bound that did not change: the
    // cost of the columns tells about the rest only then. On large matrices a trial runs
    // in pieces of kTrialPiece, and ends once its columns cost more than the lanes
    // would on all of it.
    std::size_t done = 0, trialScored = 0, trialCells = 0;
    const std::size_t piece = p * q >= kPiecewiseTrialCells ? kTrialPiece : kTrialCandidates;
    while (done < count) {
        const std::size_t trial = std::min(count - done, piece);
        const auto bound = best.bound();
        const std::size_t before = scorer.cellsComputed();
        const auto chunk = [&](std::size_t i) { return at(done + i); };
        const auto chunkShared = [&](std::size_t i) { return sharedAt(done + i); };
        const auto chunkPastShared = [&](std::size_t i, std::size_t column) {
            return std::min(pastShared(done + i, column) - done, trial);
        };
        scoreBucket(scorer, best, trial, chunk, chunkShared, chunkPastShared, surelyAboveFrom(done), offered);
        done += trial;
        if (best.bound() != bound) {
            trialScored = trialCells = 0;
            continue;
        }
        trialScored += trial;
        trialCells += scorer.cellsComputed() - before;
        const bool lanesWinAnyway = trialCells * kCellsRatio > kTrialCandidates * (p * q + kLaneOverheadCells);
        if (trialScored < kTrialCandidates && done < count && !lanesWinAnyway) continue;
        choice.sideBySide = trialCells * kCellsRatio > trialScored * (p * q + kLaneOverheadCells);
        if constexpr (Traits::kFloors) {
            if (floored == count && done < count &&
                trialCells * kFloorCellsRatio > trialScored * q * Traits::kFloorUnitCost) {
                takeFloors(done);
                choice.floorFirst = floored != count;
                choice.boundWhenFloorChosen = static_cast<double>(best.bound());
            }
        }
        break;
    }
    const auto rest = [&](std::size_t i) { return at(done + i); };
    const std::uint8_t* const* profileOf = choice.sideBySide && done < count ? scorer.hundredthsProfiles() : nullptr;
    if (profileOf != nullptr) {
        choice.boundWhenChosen = static_cast<double>(best.bound());
        inLockStep(done, profileOf);
    } else if (done < count && floored <= done) {
        columnsWithinFloors(done);
    } else if (done < count) {
        const auto restShared = [&](std::size_t i) { return sharedAt(done + i); };
        const auto restPastShared = [&](std::size_t i, std::size_t column) { return pastShared(done + i, column) - done; };
        scoreBucket(scorer, best, count - done, rest, restShared, restPastShared, surelyAboveFrom(done), offered);
    }
}

// The k highest-scoring of the items offered, highest first; ties keep the earlier.
class TopScores {
public:
    explicit TopScores(std::size_t capacity) : capacity_(capacity) {}

    void offer(int score, std::size_t item) {
        if (top_.size() < capacity_) {
            top_.emplace_back(-score, item);
            std::push_heap(top_.begin(), top_.end());
        } else if (capacity_ > 0 && -score < top_.front().first) {
            std::pop_heap(top_.begin(), top_.end());
            top_.back() = {-score, item};
            std::push_heap(top_.begin(), top_.end());
        }
    }

    std::vector<std::size_t> items() && {
        std::sort_heap(top_.begin(), top_.end());
        std::vector<std::size_t> result;
        for (const auto& [score, item] : top_) result.push_back(item);
        return result;
    }

private:
    std::size_t capacity_;
    std::vector<std::pair<int, std::size_t>> top_;  // (-score, item): a max-heap of the worst
};

// Seeds: candidates scored before the scan bring the bound down before the first
// column is filled. A recognised reading keeps most pairs of neighbouring bytes of the
// text it reads, wherever its confusions fall, so for a long extracted string the
// candidates that hold most of its pairs are the likely nearest ones.
inline constexpr std::size_t kExtraSeeds = 6;   // seeds beyond the N asked for
inline constexpr std::size_t kPairSeedsFrom = 16;  // extracted strings this long use pairs

// How far from the extracted string's length a seed's length may be. Confusions such
// as "rn" for "m" make a long reading differ in length from its text by a few bytes;
// `cheap` when looking at a candidate costs little, so more of them are worth a look.
// Otherwise a reading of middling length looks at its own length only.
inline std::size_t seedReach(std::size_t p, bool cheap) {
    if (cheap) return std::max<std::size_t>(2, p / 8);
    return p < 24 ? 0 : std::max<std::size_t>(2, p / 12);
}

// The pairs of neighbouring bytes, lowered, of the extracted string.
class PairSet {
public:
    explicit PairSet(std::string_view text) : bits_(65536 / 64, 0) {
        for (std::size_t i = 1; i < text.size(); ++i) {
            const std::size_t pair = index(text[i - 1], text[i]);
            bits_[pair >> 6] |= std::uint64_t{1} << (pair & 63);
        }
    }

    // How many of `text`'s pairs, every `step`-th, the set holds.
    int count(std::string_view text, std::size_t step) const {
        int found = 0;
        for (std::size_t i = 1; i < text.size(); i += step) {
            const std::size_t pair = index(text[i - 1], text[i]);
            found += static_cast<int>((bits_[pair >> 6] >> (pair & 63)) & 1);
        }
        return found;
    }

private:
    static std::size_t index(char a, char b) {
        return static_cast<std::size_t>(lowered(a)) << 8 | lowered(b);
    }
    std::vector<std::uint64_t> bits_;
};

// The lengths to visit for an extracted string of p bytes, nearest first: p, then
// p - 1 and p + 1, and so on. Calls `visit(length, gap)` until it returns false or
// the lengths run out (`longest` is the longest candidate).
template <class Visit>
void byNearestLength(std::size_t p, std::size_t longest, Visit&& visit) {
    const std::size_t reach = std::max(p, longest);
    for (std::size_t gap = 0; gap <= reach; ++gap) {
        if (gap <= p && !visit(p - gap, gap)) return;
        if (gap > 0 && p + gap <= longest && !visit(p + gap, gap)) return;
    }
}

}  // namespace qorn::ranking
