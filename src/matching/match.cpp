#include "qorn/match.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <utility>

#include "qorn/distance.hpp"
#include "qorn/transitions.hpp"

namespace qorn {
namespace {

// The k best (distance, position) pairs seen so far, as a max-heap whose top is the
// worst kept. Options arrive in list order, so a newcomer that only ties the worst
// stays out: the result is that of a stable sort by distance.
class BestMatches {
public:
    explicit BestMatches(std::size_t capacity) : capacity_(capacity) { kept_.reserve(capacity); }

    // Options whose distance is above this bound cannot enter.
    double bound() const {
        return kept_.size() < capacity_ ? std::numeric_limits<double>::infinity()
                                        : kept_.front().first;
    }

    void offer(double distance, std::size_t position) {
        if (kept_.size() < capacity_) {
            kept_.emplace_back(distance, position);
            std::push_heap(kept_.begin(), kept_.end());
        } else if (distance < kept_.front().first) {
            std::pop_heap(kept_.begin(), kept_.end());
            kept_.back() = {distance, position};
            std::push_heap(kept_.begin(), kept_.end());
        }
    }

    // Best first.
    std::vector<std::pair<double, std::size_t>> sorted() && {
        std::sort_heap(kept_.begin(), kept_.end());
        return std::move(kept_);
    }

private:
    std::size_t capacity_;
    std::vector<std::pair<double, std::size_t>> kept_;
};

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

std::vector<Match> match(std::string_view extracted, const std::vector<std::string_view>& options,
                         std::int32_t N, std::string_view transitionsFilepath,
                         std::string_view allowedChars) {
    const PreparedTransitions table = prepareTransitions(transitionsFilepath, allowedChars);
    if (N < 0) throw std::length_error("vector too long");
    const std::size_t count = std::min(static_cast<std::size_t>(N), options.size());
    if (count == 0) return {};

    Aligner aligner(extracted, table.costs());
    BestMatches best(count);
    for (std::size_t position = 0; position < options.size(); ++position) {
        const std::optional<double> distance =
            aligner.distanceUnlessAbove(options[position], best.bound());
        if (distance) best.offer(*distance, position);
    }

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
