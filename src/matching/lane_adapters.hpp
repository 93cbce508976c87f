// What filling candidates side by side needs of each comparison's scorer, in
// LaneAdapter<Scorer>: the moves and the profiles' alphabet, the limit a lane's value
// must not pass to stay within the bound, and what a lane that did not pass it gives.
//
//   LaneWorkspace                    the lanes' working memory, kept from one length
//                                    to the next
//   Waiting, LaneLimit               a candidate the lanes let through; a group's limit
//   LaneAdapter<SharedPrefixScorer>  the bytes: the lanes give a least sum in hundredths;
//                                    the walk's floor, then the walk, give the distance
//   LaneAdapter<TextScorer>          the text: the lanes give the distance itself
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "bucket_scan.hpp"
#include "fill.hpp"
#include "fill_columns.hpp"
#include "lock_step.hpp"
#include "text_columns.hpp"

namespace qorn::ranking {

// The working memory of the lanes, kept from one length to the next.
struct LaneWorkspace {
    lockstep::Workspace lanes;
    lockstep::WalkWorkspace walk;
    std::optional<lockstep::EntryProfiles> entryProfiles;  // the lanes' profiles, built on first use
};

template <class Scorer>
struct LaneAdapter;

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
struct LaneAdapter<SharedPrefixScorer> {
    // The walk's distance is the least sum of pair costs over every path of the byte
    // fill, plus one for each step off the diagonal of the walk back from the last
    // cell. On a tie between the cells above and to the left, below the one above-left,
    // the walk goes diagonally, off every cheapest path: so its steps can be fewer than
    // any cheapest path takes, and its distance less than any path's sum plus its steps.
    // The lanes give the least sum alone (a second pairing free, both unpaired moves
    // barred), to which the walk adds at least the length gap in steps; those within
    // the bound are put to the walk's floor (`settle`) and those still within it
    // computed exactly, kWalkLanes at a time.
    static constexpr bool kExact = false;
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
            const LaneLimit limit = LaneAdapter::limit(scorer, best.bound(), q);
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
            const LaneLimit limit = LaneAdapter::limit(scorer, best.bound(), q);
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
struct LaneAdapter<TextScorer> {
    static constexpr bool kExact = true;
    static std::size_t alphabetSize(const TextScorer& scorer) { return scorer.alphabetSize(); }
    // The three rules in the lanes' units; the lanes derive the moves from them as
    // TextRules::vertical and horizontal do.
    static lockstep::Moves moves(const TextScorer& scorer) {
        const TextRules& rules = scorer.rules();
        const auto unit = [](std::int32_t cost) {
            return static_cast<std::uint16_t>(cost < lockstep::kAbove ? cost : lockstep::kAbove);
        };
        return {unit(rules.dropped), unit(rules.extra), unit(rules.repeated)};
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

}  // namespace qorn::ranking
