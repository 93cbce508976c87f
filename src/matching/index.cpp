#include "qorn/index.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <tuple>

#include "qorn/distance.hpp"
#include "qorn/shared_prefix.hpp"
#include "ranking.hpp"

namespace qorn {
namespace {

using ranking::BestMatches;
using ranking::Candidate;

using ranking::lowered;
using ranking::sharedLowered;

// Lowered byte order, a shorter string before a longer one it begins.
bool loweredLess(std::string_view a, std::string_view b) {
    const std::size_t length = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char x = lowered(a[i]), y = lowered(b[i]);
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

constexpr std::size_t kSharedCap = std::numeric_limits<std::uint16_t>::max();

// Which pairs of neighbouring bytes (lowered) an option holds, hashed into 128 bits:
// the overlap with the extracted string's pairs, a likely nearest option, for the
// price of two AND and two population counts.
constexpr std::size_t kSignatureWords = 2;
// Extracted strings at least this long look for seeds by signature; shorter ones have
// too few pairs for the overlap to tell much.
constexpr std::size_t kSignatureSeedsFrom = 16;

void pairSignature(std::string_view text, std::uint64_t* words) {
    words[0] = words[1] = 0;
    for (std::size_t i = 1; i < text.size(); ++i) {
        const std::uint32_t pair = (static_cast<std::uint32_t>(lowered(text[i - 1])) << 8) | lowered(text[i]);
        const std::uint32_t bit = (pair * 2654435761u) >> 25;  // 0..127
        words[bit >> 6] |= std::uint64_t{1} << (bit & 63);
    }
}

int overlap(const std::uint64_t* a, const std::uint64_t* b) {
    return __builtin_popcountll(a[0] & b[0]) + __builtin_popcountll(a[1] & b[1]);
}

// Eight bytes of a string from `from` on, lowered, as one number that orders as they do.
std::uint64_t loweredPrefix(std::string_view text, std::size_t from) {
    std::uint64_t key = 0;
    for (std::size_t i = from; i < from + 8; ++i) key = key << 8 | (i < text.size() ? lowered(text[i]) : 0);
    return key;
}

// Positions by length, then by lowered bytes, then by position. The options' strings
// lie all over memory, so what the sort compares is gathered first, in the options'
// own order: lengths, and numbers that hold the first sixteen bytes. Those settle most
// comparisons; only runs that agree on them look at the strings again.
std::vector<std::uint32_t> sortedOrder(const std::vector<std::string_view>& options) {
    constexpr std::size_t kKeyBytes = 16;
    struct Key {
        std::size_t length;
        std::uint64_t head, tail;
        std::uint32_t position;
        bool operator<(const Key& other) const {
            return std::tie(length, head, tail, position) <
                   std::tie(other.length, other.head, other.tail, other.position);
        }
        bool samePrefix(const Key& other) const {
            return length == other.length && head == other.head && tail == other.tail;
        }
    };
    std::vector<Key> keys(options.size());
    for (std::size_t i = 0; i < options.size(); ++i)
        keys[i] = Key{options[i].size(), loweredPrefix(options[i], 0), loweredPrefix(options[i], 8),
                      static_cast<std::uint32_t>(i)};
    std::sort(keys.begin(), keys.end());
    for (std::size_t run = 0; run < keys.size();) {
        std::size_t end = run + 1;
        while (end < keys.size() && keys[end].samePrefix(keys[run])) ++end;
        if (keys[run].length > kKeyBytes && end - run > 1)
            std::sort(keys.begin() + run, keys.begin() + end, [&](const Key& a, const Key& b) {
                const std::string_view x = options[a.position].substr(kKeyBytes),
                                       y = options[b.position].substr(kKeyBytes);
                if (loweredLess(x, y)) return true;
                if (loweredLess(y, x)) return false;
                return a.position < b.position;
            });
        run = end;
    }
    std::vector<std::uint32_t> order(options.size());
    for (std::size_t i = 0; i < keys.size(); ++i) order[i] = keys[i].position;
    return order;
}

}  // namespace

CandidateIndex::CandidateIndex(const std::vector<std::string_view>& options, PairCosts costs)
    : costs_(std::move(costs)) {
    if (options.size() > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("too many options for one index");
    const std::vector<std::uint32_t> order = sortedOrder(options);

    std::size_t total = 0;
    for (const std::string_view option : options) total += option.size();
    bytes_.reserve(total);
    positions_ = order;
    slots_.resize(options.size());
    shared_.resize(options.size());
    pairSignatures_.resize(order.size() * kSignatureWords);
    // The one pass in sorted order over the strings themselves copies them; the rest
    // reads the copy, which lies in that order.
    for (std::size_t slot = 0; slot < order.size(); ++slot) {
        slots_[order[slot]] = static_cast<std::uint32_t>(slot);
        const std::size_t length = options[order[slot]].size();
        if (buckets_.empty() || buckets_.back().length != length)
            buckets_.push_back(Bucket{length, slot, 0, bytes_.size()});
        ++buckets_.back().count;
        bytes_.append(options[order[slot]]);
    }
    for (const Bucket& bucket : buckets_) {
        for (std::size_t slot = bucket.firstSlot; slot < bucket.firstSlot + bucket.count; ++slot) {
            const std::string_view text = slotText(bucket, slot);
            shared_[slot] = slot == bucket.firstSlot ? 0
                : static_cast<std::uint16_t>(std::min(sharedLowered(text, slotText(bucket, slot - 1)), kSharedCap));
            pairSignature(text, &pairSignatures_[slot * kSignatureWords]);
        }
    }
}

std::string_view CandidateIndex::option(std::size_t position) const {
    const std::size_t slot = slots_[position];
    const auto bucket = std::upper_bound(buckets_.begin(), buckets_.end(), slot,
                                         [](std::size_t s, const Bucket& b) { return s < b.firstSlot; });
    return slotText(*(bucket - 1), slot);
}

const CandidateIndex::Bucket* CandidateIndex::bucketOf(std::size_t length) const {
    const auto found = std::lower_bound(buckets_.begin(), buckets_.end(), length,
                                        [](const Bucket& b, std::size_t l) { return b.length < l; });
    return found != buckets_.end() && found->length == length ? &*found : nullptr;
}

// Slots worth scoring first: the options next to the extracted string in sorted order
// in the nearest lengths, and for a long extracted string the options of nearby
// lengths whose pair signatures overlap its own most. No slot twice.
std::vector<std::size_t> CandidateIndex::seeds(std::string_view extracted, std::size_t count) const {
    const std::size_t p = extracted.size();
    const std::size_t wanted = count + ranking::kExtraSeeds;
    // Signatures are cheap to compare.
    const std::size_t reach = ranking::seedReach(p, true);
    std::vector<std::size_t> slots;

    if (p >= kSignatureSeedsFrom) {
        std::uint64_t query[kSignatureWords];
        pairSignature(extracted, query);
        ranking::TopScores top(wanted);
        for (const Bucket& bucket : buckets_) {
            if (bucket.length + reach < p || bucket.length > p + reach) continue;
            for (std::size_t slot = bucket.firstSlot; slot < bucket.firstSlot + bucket.count; ++slot)
                top.offer(overlap(query, &pairSignatures_[slot * kSignatureWords]), slot);
        }
        slots = std::move(top).items();
    }

    ranking::byNearestLength(p, buckets_.back().length, [&](std::size_t length, std::size_t gap) {
        if (gap > reach) return false;
        const Bucket* bucket = bucketOf(length);
        if (bucket == nullptr) return true;
        std::size_t low = 0, high = bucket->count;
        while (low < high) {
            const std::size_t middle = low + (high - low) / 2;
            if (loweredLess(slotText(*bucket, bucket->firstSlot + middle), extracted))
                low = middle + 1;
            else
                high = middle;
        }
        const std::size_t around = gap == 0 ? (wanted + 1) / 2 : 1;
        const std::size_t first = low > around ? low - around : 0;
        const std::size_t last = std::min(bucket->count, low + around);
        for (std::size_t i = first; i < last; ++i) slots.push_back(bucket->firstSlot + i);
        return true;
    });

    // A few dozen slots at most: a linear look for an earlier one does.
    std::vector<std::size_t> unique;
    for (const std::size_t slot : slots)
        if (std::find(unique.begin(), unique.end(), slot) == unique.end()) unique.push_back(slot);
    return unique;
}

std::size_t CandidateIndex::overheadBytes() const {
    return sizeof(*this) + buckets_.capacity() * sizeof(Bucket) +
           positions_.capacity() * sizeof(std::uint32_t) + slots_.capacity() * sizeof(std::uint32_t) +
           shared_.capacity() * sizeof(std::uint16_t) + pairSignatures_.capacity() * sizeof(std::uint64_t);
}

std::vector<Ranked> CandidateIndex::best(std::string_view extracted, std::size_t n, double within) const {
    const std::size_t count = std::min(n, size());
    if (count == 0) return {};
    BestMatches best(count, within);

    if (!costs_.nonNegative()) {
        // No bound holds under negative costs: every option, in list order.
        Aligner aligner(extracted, costs_);
        for (std::size_t position = 0; position < size(); ++position) {
            const std::optional<double> distance = aligner.distanceUnlessAbove(option(position), best.bound());
            if (distance) best.offer(*distance, position);
        }
    } else {
        SharedPrefixScorer scorer(extracted, costs_);
        const std::size_t p = extracted.size();
        const std::size_t longest = buckets_.back().length;

        std::vector<std::size_t> offered;
        for (const std::size_t slot : seeds(extracted, count)) {
            const std::size_t position = positions_[slot];
            const SharedPrefixScorer::Outcome outcome = scorer.score(option(position), 0, best.bound());
            if (outcome.distance) best.offer(*outcome.distance, position);
            offered.push_back(position);
        }
        std::sort(offered.begin(), offered.end());

        ranking::byNearestLength(p, longest, [&](std::size_t length, std::size_t gap) {
            if (static_cast<double>(gap) > best.bound()) return false;
            const Bucket* bucket = bucketOf(length);
            if (bucket == nullptr) return true;
            const auto at = [&](std::size_t i) {
                const std::size_t slot = bucket->firstSlot + i;
                const std::string_view text = slotText(*bucket, slot);
                std::size_t shared = shared_[slot];
                if (shared == kSharedCap) shared = sharedLowered(text, slotText(*bucket, slot - 1));
                return Candidate{text, positions_[slot], shared};
            };
            const auto pastShared = [&](std::size_t i, std::size_t column) {
                if (column + 1 >= kSharedCap) {
                    while (i < bucket->count && at(i).shared > column) ++i;
                    return i;
                }
                // A capped count is above any column below the cap.
                const std::uint16_t* shared = shared_.data() + bucket->firstSlot;
                while (i < bucket->count && shared[i] > column) ++i;
                return i;
            };
            ranking::scoreBucket(scorer, best, bucket->count, at, pastShared, false, offered);
            return true;
        });
    }

    std::vector<Ranked> result;
    result.reserve(count);
    for (const auto& [distance, position] : std::move(best).sorted()) result.push_back(Ranked{distance, position});
    return result;
}

}  // namespace qorn
