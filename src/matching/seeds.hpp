// Seeds: candidates scored before the scan, so that the bound is low before the first
// column is filled. How many (kExtraSeeds beyond the N asked for), from which lengths
// (seedReach), and how a long extracted string tells its likely nearest candidates: by
// its pairs of neighbouring bytes, which the list counts here (PairSet) and the index
// has prepared as signatures (sorted_options.hpp). scoreSeeds scores them, by the
// fill the policy gives a seed (fill_policy.hpp).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "bucket_scan.hpp"
#include "fill_policy.hpp"
#include "lane_scan.hpp"

namespace qorn::ranking {

// A recognised reading keeps most pairs of neighbouring bytes of the text it reads,
// wherever its confusions fall, so for a long extracted string the candidates that
// hold most of its pairs are the likely nearest ones.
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

// Scores the seeds, `seeds[i]` a candidate, into `best`: where the lanes give exact
// distances and the matrices are large, those of one length side by side, the lengths
// in the order of their first seed. The first N go under no bound at all and the rest
// under the N-th best one's, which on long fields leaves most of each matrix to fill;
// the columns would walk one matrix's dependent cells at a time. Elsewhere each seed
// is scored by columns, in order.
template <class Scorer, class Best, class Taken>
void scoreSeeds(Scorer& scorer, Best& best, const std::vector<Taken>& seeds, LaneWorkspace& workspace) {
    const std::vector<std::size_t> none;
    const auto inReach = [](std::size_t, const auto&, auto) { return false; };
    std::vector<bool> scored(seeds.size(), false);
    std::vector<Taken> sameLength;
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        if (scored[i]) continue;
        const std::size_t q = seeds[i].text.size();
        // The profiles, built only for a seed that goes side by side: short fields never need them.
        const std::uint8_t* const* profileOf = seedsSideBySide(scorer, q);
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
        scoreBucketInLanes(scorer, best, sameLength.size(), at, inReach, none, profileOf, workspace);
    }
}

}  // namespace qorn::ranking
