// The scan of one length's candidates side by side: scoreBucketInLanes fills them
// kLanes at a time in the lanes of the lock-step fills, each comparison as its
// LaneAdapter takes them (lane_adapters.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bucket_scan.hpp"
#include "lane_adapters.hpp"
#include "lock_step.hpp"

namespace qorn::ranking {

// Scores `count` candidates of one length, `at(i)` giving the i-th, into `best`,
// kLanes at a time side by side, from the profiles of the scorer's symbols (the same
// ones throughout a ranking, and the lanes take them with shared entries).
// Positions in `offered` are in `best` already.
template <class Scorer, class Best, class At, class SurelyAbove>
void scoreBucketInLanes(Scorer& scorer, Best& best, std::size_t count, At&& at, SurelyAbove&& surelyAbove,
                        const std::vector<std::size_t>& offered, const std::uint8_t* const* profileOf,
                        LaneWorkspace& workspace) {
    using Traits = LaneAdapter<Scorer>;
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

}  // namespace qorn::ranking
