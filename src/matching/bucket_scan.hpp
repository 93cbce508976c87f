// The scan of one length's candidates by columns: scoreBucketByColumns, with what it
// needs to know of the candidates (their text and position, what each shares with the
// one before it) and of the seeds already offered.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

#include "fill.hpp"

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
void scoreBucketByColumns(Scorer& scorer, Best& best, std::size_t count, At&& at, SharedAt&& sharedAt,
                          PastShared&& pastShared, SurelyAbove&& surelyAbove, const std::vector<std::size_t>& offered) {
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

}  // namespace qorn::ranking
