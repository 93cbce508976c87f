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
        for (std::size_t length = 1; length <= kLengthBuckets; ++length) starts_[length] += starts_[length - 1];
        std::vector<std::size_t> next(starts_);
        for (std::size_t position = 0; position < options.size(); ++position)
            positions_[next[std::min(options[position].size(), kLengthBuckets)]++] = position;
        std::stable_sort(positions_.begin() + static_cast<std::ptrdiff_t>(starts_[kLengthBuckets]), positions_.end(),
                         [&](std::size_t a, std::size_t b) { return options[a].size() < options[b].size(); });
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

    // Calls visit(length, gap) for each length the options have, nearest to p first (p - g
    // before p + g), until it returns false. Lengths no option has are passed over, however
    // far apart the lengths lie.
    template <class Visit>
    void byNearestLength(std::size_t p, Visit&& visit) const {
        const std::size_t end = positions_.size();
        // The options at indices below `shorter` are no longer than those still to visit
        // below p, and those at `longer` and above no shorter than those still to visit above.
        std::size_t shorter = firstOf(p + 1), longer = shorter;
        while (shorter > 0 || longer < end) {
            const std::size_t below = shorter > 0 ? lengthAt(shorter - 1) : 0;
            const std::size_t above = longer < end ? lengthAt(longer) : 0;
            const bool down = shorter > 0 && (longer == end || p - below <= above - p);
            if (!visit(down ? below : above, down ? p - below : above - p)) return;
            if (down)
                shorter = firstOf(below);
            else
                longer = firstOf(above + 1);
        }
    }

private:
    std::size_t lengthAt(std::size_t i) const { return options_[positions_[i]].size(); }

    const std::vector<std::string_view>& options_;
    std::vector<std::size_t> starts_;  // starts_[length]: the options shorter than length, up to the cap
    std::vector<std::size_t> positions_;
};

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
// options in length order.
std::vector<std::size_t> scoreSeeds(std::string_view extracted, const std::vector<std::string_view>& texts,
                                    const LengthOrder& order, SharedPrefixScorer& scorer, BestMatches& best) {
    const std::size_t p = extracted.size();
    std::vector<std::size_t> seeds;
    if (p < ranking::kPairSeedsFrom) return seeds;
    const ranking::PairSet pairs(extracted);
    ranking::TopScores top(best.capacity() + ranking::kExtraSeeds);
    const std::size_t reach = ranking::seedReach(p, false);
    const std::size_t last = order.firstOf(p + reach + 1);
    for (std::size_t i = order.firstOf(p > reach ? p - reach : 0); i < last; ++i) top.offer(pairs.count(texts[i], 2), i);
    for (const std::size_t i : std::move(top).items()) {
        const SharedPrefixScorer::Outcome outcome = scorer.score(texts[i], 0, best.bound());
        if (outcome.distance) best.offer(*outcome.distance, order.position(i));
        seeds.push_back(order.position(i));
    }
    std::sort(seeds.begin(), seeds.end());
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
    const std::vector<std::size_t> offered = scoreSeeds(extracted, texts, order, scorer, best);
    ranking::LockStepWorkspace workspace;
    ranking::FillChoice choice;
    order.byNearestLength(extracted.size(), [&](std::size_t length, std::size_t gap) {
        if (static_cast<double>(gap) > best.bound()) return false;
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
        ranking::scoreLength(scorer, best, length, count, at, sharedAt, pastShared, true, offered, choice, workspace);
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
