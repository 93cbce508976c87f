// The fill policy of the matching layer: which fill scores the candidates of one
// length, p extracted and q desired units each, and when they are put to their floors
// first (pruning.hpp says why each floor is safe). scoreByChosenFill carries it out.
//
//   condition                                   fill        why it wins there
//   fewer than kFewestSideBySide candidates,    columns     nothing to fill side by side,
//   p or q of 0, p above kMostRowsSideBySide,               or no room for the profiles
//   an alphabet too large to keep each
//   symbol's profile
//   the columns spent more than (p * q +        lanes       most of every matrix is needed:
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
//   a seed (seedsSideBySide) where the lanes    lanes       the first N seeds go under no
//   give exact distances and p * q is at least              bound, the rest under the N-th
//   kSeedCellsSideBySide                                    best one's: most of each matrix
//                                                           is needed
//   any other seed                              columns     the first seed's bound leaves the
//                                                           columns little to fill
//
// Under the text comparison either fill first puts each candidate to the floor of its
// chains of cheap pairs once the columns spent more than q * kFloorUnitCost /
// kFloorCellsRatio cells a candidate on a trial (and until the bound has fallen by
// half): a chain costs a few word operations for each desired unit, and on long fields
// it tells most candidates out before any cell is filled. The byte comparison has no
// such floor (pruning.hpp).
//
// Which kernel then runs a fill is the engine's choice: chooseFill (distance.cpp) for
// one pair, chooseKernels (lock_step.cpp) for the lanes, chooseCounter
// (cheap_pairs.cpp) for the floors.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "best_matches.hpp"
#include "bucket_scan.hpp"
#include "lane_adapters.hpp"
#include "lane_scan.hpp"
#include "pruning.hpp"

namespace qorn::ranking {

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
// Below this many cells a matrix, the bound the first seed brings leaves the columns
// little to fill.
inline constexpr std::size_t kSeedCellsSideBySide = 4096;

// What a ranking has learnt about the fills: once the columns cost too much, the
// lengths after follow side by side, or put to the floor first, until the bound has
// fallen by half.
struct FillChoice {
    bool sideBySide = false;
    double boundWhenChosen = 0.0;
    bool floorFirst = false;
    double boundWhenFloorChosen = 0.0;
};

// What a ranking keeps from one length to the next.
struct RankingWorkspace {
    LaneWorkspace lanes;
    FloorWorkspace floored;
    std::vector<std::size_t> order;       // candidates of one length by floor
    std::vector<std::size_t> keptShared;  // what each candidate kept shares with the one kept before it
};

// The profiles a seed of q units is filled side by side from, or nothing where it is
// scored by columns.
template <class Scorer>
const std::uint8_t* const* seedsSideBySide(Scorer& scorer, std::size_t q) {
    if constexpr (LaneAdapter<Scorer>::kExact) {
        const std::size_t p = scorer.extractedSize();
        if (p > 0 && p <= kMostRowsSideBySide && p * q >= kSeedCellsSideBySide) return scorer.hundredthsProfiles();
    }
    return nullptr;
}

// Scores the `count` candidates of q units of one length, `at(i)` giving the i-th, into
// `best`, by the fill the policy above chooses; `sharedAt` and `pastShared` as
// scoreBucketByColumns takes them. With `checkFirst`, each is put to the scorer's
// surelyAboveBeforeFill before a fill. Positions in `offered` are in `best` already.
template <class Scorer, class Best, class At, class SharedAt, class PastShared>
void scoreByChosenFill(Scorer& scorer, Best& best, std::size_t q, std::size_t count, At&& at, SharedAt&& sharedAt,
                       PastShared&& pastShared, bool checkFirst, const std::vector<std::size_t>& offered,
                       FillChoice& choice, RankingWorkspace& workspace) {
    using Floor = Floors<Scorer>;
    const std::size_t p = scorer.extractedSize();
    // The highest floor a candidate within `bound` may have; without floors nothing is
    // floored, and none is above it.
    const auto highestFloorWithin = [&](auto bound) -> std::int64_t {
        if constexpr (Floor::kFloors) return Floor::highestFloorWithin(scorer, bound, q);
        else return std::numeric_limits<std::int64_t>::max();
    };
    // Candidates from `floored` on have their floors in workspace.floored.floors: exact up to
    // the highest floor within the bound when they were taken, which only falls after.
    std::size_t floored = count;
    const auto takeFloors = [&](std::size_t from) {
        if constexpr (Floor::kFloors) {
            if (const CheapPairs* pairs = cheapPairsOf(scorer, workspace.floored)) {
                workspace.floored.floors.resize(count);
                const auto bound = best.bound();
                const std::int64_t ceiling =
                    bound < unbounded<decltype(bound)>() ? highestFloorWithin(bound) : CheapPairs::kNoCeiling;
                Floor::floors(scorer, *pairs, q, at, from, count, workspace.floored.floors.data(), ceiling);
                floored = from;
            }
        }
    };
    const auto surelyAboveAt = [&](std::size_t i, const auto& text, auto bound) {
        if (checkFirst && scorer.surelyAboveBeforeFill(text, bound)) return true;
        return i >= floored && workspace.floored.floors[i] > highestFloorWithin(bound);
    };
    // Candidates are put to the bound from `offset` on.
    const auto surelyAboveFrom = [&](std::size_t offset) {
        return [&, offset](std::size_t i, const auto& text, auto bound) { return surelyAboveAt(offset + i, text, bound); };
    };
    // The candidates from `offset` on side by side; with their floors known, those
    // within the bound in the order of their floors, lowest first: the nearest are
    // likely among the first, and the bound they bring tells more of the rest out.
    const auto inLanes = [&](std::size_t offset, const std::uint8_t* const* profileOf) {
        if (floored > offset) {
            const auto from = [&](std::size_t i) { return at(offset + i); };
            scoreBucketInLanes(scorer, best, count - offset, from, surelyAboveFrom(offset), offered, profileOf,
                               workspace.lanes);
            return;
        }
        std::vector<std::size_t>& order = workspace.order;
        order.clear();
        const std::int64_t highest = highestFloorWithin(best.bound());
        for (std::size_t i = offset; i < count; ++i)
            if (workspace.floored.floors[i] <= highest) order.push_back(i);
        if constexpr (Floor::kSecondFloor) {
            if (!workspace.floored.secondPairs) workspace.floored.secondPairs.emplace(Floor::secondPairs(scorer, profileOf));
            Floor::secondFloors(scorer, *workspace.floored.cheapPairs, *workspace.floored.secondPairs, q, at, order,
                                 workspace.floored.floors.data());
            const auto above = [&](std::size_t i) { return workspace.floored.floors[i] > highest; };
            order.erase(std::remove_if(order.begin(), order.end(), above), order.end());
        }
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return workspace.floored.floors[a] < workspace.floored.floors[b]; });
        const auto ordered = [&](std::size_t j) { return at(order[j]); };
        const auto orderedAbove = [&](std::size_t j, const auto& text, auto bound) {
            return surelyAboveAt(order[j], text, bound);
        };
        scoreBucketInLanes(scorer, best, order.size(), ordered, orderedAbove, offered, profileOf,
                           workspace.lanes);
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
            if (workspace.floored.floors[i] > highest) continue;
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
        scoreBucketByColumns(scorer, best, kept.size(), keptAt, keptSharedAt, keptPastShared, keptAbove, offered);
    };
    if (count < kFewestSideBySide || p == 0 || q == 0 || p > kMostRowsSideBySide) {
        scoreBucketByColumns(scorer, best, count, at, sharedAt, pastShared, surelyAboveFrom(0), offered);
        return;
    }
    const auto halved = [&](double since) { return static_cast<double>(best.bound()) < since / 2; };
    if (choice.floorFirst && !halved(choice.boundWhenFloorChosen)) takeFloors(0);
    if (choice.sideBySide && !halved(choice.boundWhenChosen)) {
        if (const std::uint8_t* const* profileOf = scorer.hundredthsProfiles()) {
            inLanes(0, profileOf);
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
        scoreBucketByColumns(scorer, best, trial, chunk, chunkShared, chunkPastShared, surelyAboveFrom(done), offered);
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
        if constexpr (Floor::kFloors) {
            if (floored == count && done < count &&
                trialCells * kFloorCellsRatio > trialScored * q * Floor::kFloorUnitCost) {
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
        inLanes(done, profileOf);
    } else if (done < count && floored <= done) {
        columnsWithinFloors(done);
    } else if (done < count) {
        const auto restShared = [&](std::size_t i) { return sharedAt(done + i); };
        const auto restPastShared = [&](std::size_t i, std::size_t column) { return pastShared(done + i, column) - done; };
        scoreBucketByColumns(scorer, best, count - done, rest, restShared, restPastShared, surelyAboveFrom(done), offered);
    }
}

}  // namespace qorn::ranking
