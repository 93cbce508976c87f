#include "qorn/match.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <limits>
#include <stdexcept>
#include <utility>

#include "qorn/distance.hpp"
#include "qorn/options_file.hpp"
#include "fill_columns.hpp"
#include "qorn/transitions.hpp"
#include "best_matches.hpp"
#include "bucket_scan.hpp"
#include "fill_policy.hpp"
#include "nearest_lengths.hpp"
#include "pruning.hpp"
#include "seeds.hpp"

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

// Lengths below this get a bucket each, counted in one pass; the options at least
// this long, rarely many, are sorted by length after them.
constexpr std::size_t kLengthBuckets = 1024;

// The options' positions by length, shortest first, in list order within a length.
class LengthOrder {
public:
    explicit LengthOrder(const std::vector<std::string_view>& options)
        : options_(options), starts_(kLengthBuckets + 1, 0), positions_(options.size()) {
        for (const std::string_view option : options)
            if (option.size() < kLengthBuckets) ++starts_[option.size() + 1];
        for (std::size_t length = 1; length <= kLengthBuckets; ++length) {
            if (starts_[length] != 0) lengths_.push_back(length - 1);
            starts_[length] += starts_[length - 1];
        }
        std::vector<std::size_t> next(starts_);
        for (std::size_t position = 0; position < options.size(); ++position)
            positions_[next[std::min(options[position].size(), kLengthBuckets)]++] = position;
        std::stable_sort(positions_.begin() + static_cast<std::ptrdiff_t>(starts_[kLengthBuckets]), positions_.end(),
                         [&](std::size_t a, std::size_t b) { return options[a].size() < options[b].size(); });
        for (std::size_t i = starts_[kLengthBuckets]; i < positions_.size(); ++i)
            if (lengths_.empty() || lengthAt(i) != lengths_.back()) lengths_.push_back(lengthAt(i));
    }

    // The options from index i of this order on, by their positions in the list.
    const std::size_t* positions(std::size_t i) const { return positions_.data() + i; }
    std::size_t position(std::size_t i) const { return positions_[i]; }

    // The first index whose option is at least `length` bytes long: the options of
    // lengths first..last lie at indices firstOf(first) up to firstOf(last + 1).
    std::size_t firstOf(std::size_t length) const {
        if (length <= kLengthBuckets) return starts_[length];
        std::size_t low = starts_[kLengthBuckets], high = positions_.size();
        while (low < high) {
            const std::size_t middle = low + (high - low) / 2;
            if (lengthAt(middle) < length)
                low = middle + 1;
            else
                high = middle;
        }
        return low;
    }

    // The lengths the options have, increasing.
    const std::vector<std::size_t>& lengths() const { return lengths_; }

private:
    std::size_t lengthAt(std::size_t i) const { return options_[positions_[i]].size(); }

    const std::vector<std::string_view>& options_;
    std::vector<std::size_t> starts_;  // starts_[length]: the options shorter than length, up to the cap
    std::vector<std::size_t> positions_;
    std::vector<std::size_t> lengths_;
};

// Every option in list order, each bounded by the best kept so far. Serves tables with
// negative costs, under which no bound holds.
void rankInListOrder(std::string_view extracted, const std::vector<std::string_view>& options,
                     const PairCosts& costs, BestMatches& best) {
    Distances distances(extracted, costs);
    for (std::size_t position = 0; position < options.size(); ++position) {
        const std::optional<double> distance =
            distances.distanceUnlessAbove(options[position], best.bound());
        if (distance) best.offer(*distance, position);
    }
}

// For a long extracted string, the options of nearby lengths that hold most of its byte
// pairs (every other pair of theirs looked up, which tells them apart well enough at
// half the cost), best first. `texts` are the options in length order. A list is
// ranked once, so it counts the pairs here where an index has prepared signatures.
std::vector<Candidate> seedsOf(std::string_view extracted, const std::vector<std::string_view>& texts,
                               const LengthOrder& order, std::size_t wanted) {
    const std::size_t p = extracted.size();
    std::vector<Candidate> seeds;
    if (p < ranking::kPairSeedsFrom) return seeds;
    const ranking::PairSet pairs(extracted);
    ranking::TopScores top(wanted);
    const std::size_t reach = ranking::seedReach(p, false);
    const std::size_t last = order.firstOf(p + reach + 1);
    for (std::size_t i = order.firstOf(p > reach ? p - reach : 0); i < last; ++i) top.offer(pairs.count(texts[i], 2), i);
    for (const std::size_t i : std::move(top).items()) seeds.push_back(Candidate{texts[i], order.position(i)});
    return seeds;
}

// The options by length, nearest to the extracted string's first, so the bound is
// small early; within a length in list order. Once the length gap alone exceeds the
// bound, no farther length can enter.
void rankByLength(std::string_view extracted, const std::vector<std::string_view>& options,
                  const PairCosts& costs, BestMatches& best) {
    const LengthOrder order(options);
    // When seeds are looked for among several lengths, most options are read twice:
    // then the bytes of those in buckets are put side by side in length order first,
    // so that both passes read memory the processor fetches ahead instead of each
    // string wherever it lives.
    const bool gather = ranking::seedReach(extracted.size(), false) > 0;
    const std::size_t gathered = gather ? order.firstOf(kLengthBuckets) : 0;
    std::size_t gatheredBytes = 0;
    if (gather)
        for (const std::string_view option : options)
            if (option.size() < kLengthBuckets) gatheredBytes += option.size();
    const std::unique_ptr<char[]> bytes(new char[gatheredBytes]);
    char* end = bytes.get();
    std::vector<std::string_view> texts(options.size());
    for (std::size_t i = 0; i < options.size(); ++i) {
        const std::string_view option = options[order.position(i)];
        if (i >= gathered) {
            texts[i] = option;
            continue;
        }
        std::memcpy(end, option.data(), option.size());
        texts[i] = std::string_view(end, option.size());
        end += option.size();
    }

    SharedPrefixScorer scorer(extracted, costs);
    ranking::RankingWorkspace workspace;
    const std::vector<Candidate> seeds = seedsOf(extracted, texts, order, best.capacity() + ranking::kExtraSeeds);
    ranking::scoreSeeds(scorer, best, seeds, workspace.lanes);
    std::vector<std::size_t> offered;
    for (const Candidate& seed : seeds) offered.push_back(seed.position);
    std::sort(offered.begin(), offered.end());
    ranking::FillChoice choice;
    const std::vector<std::size_t>& lengths = order.lengths();
    const auto lengthAt = [&](std::size_t which) { return lengths[which]; };
    ranking::byNearestLength(extracted.size(), lengths.size(), lengthAt, [&](std::size_t which, std::size_t gap) {
        const std::size_t length = lengths[which];
        if (ranking::allLengthsBeyond(scorer, gap, best.bound())) return false;
        const std::size_t first = order.firstOf(length);
        const std::size_t count = order.firstOf(length + 1) - first;
        const std::size_t* bucket = order.positions(first);
        const std::string_view* bucketTexts = texts.data() + first;
        const auto at = [&](std::size_t i) { return Candidate{bucketTexts[i], bucket[i]}; };
        const auto sharedAt = [&](std::size_t i) {
            return i == 0 ? 0 : ranking::sharedLowered(bucketTexts[i], bucketTexts[i - 1]);
        };
        const auto pastShared = [&](std::size_t i, std::size_t column) {
            return ranking::firstSharingAtMost(sharedAt, i, count, column);
        };
        ranking::scoreByChosenFill(scorer, best, length, count, at, sharedAt, pastShared, true, offered, choice,
                                   workspace);
        return true;
    });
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
