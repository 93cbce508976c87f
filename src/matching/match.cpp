#include "qorn/match.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <limits>
#include <stdexcept>
#include <utility>

#include "qorn/distance.hpp"
#include "qorn/shared_prefix.hpp"
#include "qorn/transitions.hpp"
#include "ranking.hpp"

namespace qorn {
namespace {

using ranking::BestMatches;
using ranking::Candidate;

std::string formatFixed(double value) {
    const int length = std::snprintf(nullptr, 0, "%f", value);
    std::string text(static_cast<std::size_t>(length), '\0');
    std::snprintf(text.data(), text.size() + 1, "%f", value);
    return text;
}

}  // namespace

std::string shortForm(const Match& match) {
    return "<pyqorn.Match object for '" + match.value + "'>";
}

std::string longForm(const Match& match) {
    return "{ value: \"" + match.value + "\", distance: \"" + formatFixed(match.distance) + "\" }";
}

namespace {

// Lengths up to this get a bucket each; longer options are scored one by one at the end.
constexpr std::size_t kLengthBuckets = 1024;

// Every option in list order, each bounded by the best kept so far. Serves tables with
// negative costs, under which no bound holds.
void rankInListOrder(std::string_view extracted, const std::vector<std::string_view>& options,
                     const PairCosts& costs, BestMatches& best) {
    Aligner aligner(extracted, costs);
    for (std::size_t position = 0; position < options.size(); ++position) {
        const std::optional<double> distance =
            aligner.distanceUnlessAbove(options[position], best.bound());
        if (distance) best.offer(*distance, position);
    }
}

// For a long extracted string, scores the options of nearby lengths that hold most of
// its byte pairs (every other pair of theirs looked up, which tells them apart well
// enough at half the cost) and returns their positions, sorted. `texts` are the
// options in bucket order.
std::vector<std::size_t> scoreSeeds(std::string_view extracted, const std::vector<std::string_view>& texts,
                                    const std::vector<std::size_t>& starts,
                                    const std::vector<std::size_t>& byLength, SharedPrefixScorer& scorer,
                                    BestMatches& best) {
    const std::size_t p = extracted.size();
    std::vector<std::size_t> seeds;
    if (p < ranking::kPairSeedsFrom) return seeds;
    const ranking::PairSet pairs(extracted);
    ranking::TopScores top(best.capacity() + ranking::kExtraSeeds);
    const std::size_t reach = ranking::seedReach(p, false);
    const std::size_t first = std::min(p > reach ? p - reach : 0, kLengthBuckets);
    const std::size_t last = std::min(p + reach + 1, kLengthBuckets);
    for (std::size_t i = starts[first]; i < starts[last]; ++i) top.offer(pairs.count(texts[i], 2), i);
    for (const std::size_t i : std::move(top).items()) {
        const SharedPrefixScorer::Outcome outcome = scorer.score(texts[i], 0, best.bound());
        if (outcome.distance) best.offer(*outcome.distance, byLength[i]);
        seeds.push_back(byLength[i]);
    }
    std::sort(seeds.begin(), seeds.end());
    return seeds;
}

// The options by length, nearest to the extracted string's first, so the bound is
// small early; within a length in list order. Once the length gap alone exceeds the
// bound, no farther length can enter.
void rankByLength(std::string_view extracted, const std::vector<std::string_view>& options,
                  const PairCosts& costs, BestMatches& best) {
    std::vector<std::size_t> starts(kLengthBuckets + 2, 0);
    for (const std::string_view option : options) ++starts[std::min(option.size(), kLengthBuckets) + 1];
    std::size_t longest = 0;
    for (std::size_t length = 1; length < starts.size(); ++length) {
        if (starts[length] > 0) longest = length - 1;
        starts[length] += starts[length - 1];
    }
    std::vector<std::size_t> byLength(options.size());
    std::vector<std::size_t> next(starts.begin(), starts.end() - 1);
    for (std::size_t position = 0; position < options.size(); ++position)
        byLength[next[std::min(options[position].size(), kLengthBuckets)]++] = position;
    // When seeds are looked for among several lengths, most options are read twice:
    // then their bytes are put side by side in bucket order first, so that both passes
    // read memory the processor fetches ahead instead of each string wherever it lives.
    const bool gather = ranking::seedReach(extracted.size(), false) > 0;
    std::size_t bucketedBytes = 0;
    if (gather)
        for (const std::string_view option : options)
            if (option.size() < kLengthBuckets) bucketedBytes += option.size();
    const std::unique_ptr<char[]> bytes(new char[bucketedBytes]);
    char* end = bytes.get();
    std::vector<std::string_view> texts(options.size());
    for (std::size_t i = 0; i < options.size(); ++i) {
        const std::string_view option = options[byLength[i]];
        if (!gather || option.size() >= kLengthBuckets) {
            texts[i] = option;
            continue;
        }
        std::memcpy(end, option.data(), option.size());
        texts[i] = std::string_view(end, option.size());
        end += option.size();
    }

    SharedPrefixScorer scorer(extracted, costs);
    const std::vector<std::size_t> offered = scoreSeeds(extracted, texts, starts, byLength, scorer, best);
    ranking::byNearestLength(extracted.size(), std::min(longest, kLengthBuckets - 1),
                             [&](std::size_t length, std::size_t gap) {
        if (static_cast<double>(gap) > best.bound()) return false;
        const std::size_t* bucket = byLength.data() + starts[length];
        const std::string_view* bucketTexts = texts.data() + starts[length];
        const std::size_t count = starts[length + 1] - starts[length];
        const auto at = [&](std::size_t i) {
            const std::string_view text = bucketTexts[i];
            return Candidate{text, bucket[i], i == 0 ? 0 : ranking::sharedLowered(text, bucketTexts[i - 1])};
        };
        const auto pastShared = [&](std::size_t i, std::size_t column) {
            while (i < count && at(i).shared > column) ++i;
            return i;
        };
        ranking::scoreBucket(scorer, best, count, at, pastShared, true, offered);
        return true;
    });
    for (std::size_t i = starts[kLengthBuckets]; i < options.size(); ++i) {
        const std::size_t position = byLength[i];
        if (std::binary_search(offered.begin(), offered.end(), position)) continue;
        const SharedPrefixScorer::Outcome outcome = scorer.score(texts[i], 0, best.bound());
        if (outcome.distance) best.offer(*outcome.distance, position);
    }
}

}  // namespace

std::vector<Match> match(std::string_view extracted, const std::vector<std::string_view>& options,
                         std::int32_t N, std::string_view transitionsFilepath,
                         std::string_view allowedChars) {
    const PreparedTransitions table = prepareTransitions(transitionsFilepath, allowedChars);
    if (N < 0) throw std::length_error("vector too long");
    const std::size_t count = std::min(static_cast<std::size_t>(N), options.size());
    if (count == 0) return {};

    BestMatches best(count);
    if (table.costs().nonNegative())
        rankByLength(extracted, options, table.costs(), best);
    else
        rankInListOrder(extracted, options, table.costs(), best);

    std::vector<Match> result;
    result.reserve(count);
    for (const auto& [distance, position] : std::move(best).sorted())
        result.push_back(Match{std::string(options[position]), distance});
    return result;
}

std::vector<Match> matchf(std::string_view extracted, const std::string& filepath,
                          const std::string& key, std::int32_t N,
                          std::string_view transitionsFilepath, std::string_view allowedChars) {
    const OptionsFile file(filepath, key);
    return match(extracted, file.options(), N, transitionsFilepath, allowedChars);
}

}  // namespace qorn
