// The best N kept so far: BestMatchesOf, the candidates nearest to the extracted string
// with the bound every scan puts the rest to, and TopScores, the highest-scoring items
// (the seeds' overlaps).
#pragma once

#include <algorithm>
#include <cstddef>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

namespace qorn::ranking {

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

}  // namespace qorn::ranking
