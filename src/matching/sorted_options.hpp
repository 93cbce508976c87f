// What the prepared indexes of both comparisons share: the options grouped by length
// and, within a length, sorted by what they are compared as, so that options that
// begin alike lie side by side and share the columns of their common beginning; the
// bytes (or symbols) each shares with the one before it; a signature of its pairs of
// neighbouring symbols; and the seeds worth scoring first.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "best_matches.hpp"
#include "bucket_scan.hpp"
#include "cpu.hpp"
#include "nearest_lengths.hpp"
#include "seeds.hpp"

namespace qorn::ranking {

// How the bytes of the byte comparison are ordered and told apart: lowered.
struct LoweredBytes {
    using Symbol = char;
    static unsigned char key(char c) { return lowered(c); }
};
// The text comparison's symbols are lowered already.
struct PlainSymbols {
    using Symbol = char16_t;
    static char16_t key(char16_t s) { return s; }
};

template <class Scheme>
class SortedOptions {
public:
    using Symbol = typename Scheme::Symbol;
    using Text = std::basic_string_view<Symbol>;

    struct Bucket {
        std::size_t length = 0;
        std::size_t firstSlot = 0;  // slots firstSlot .. firstSlot + count - 1, sorted
        std::size_t count = 0;
        std::size_t firstSymbol = 0;  // the bucket's symbols, length apiece, in slot order
    };

    // A count of shared symbols this high is the cap; the true one is counted again.
    static constexpr std::size_t kSharedCap = std::numeric_limits<std::uint16_t>::max();

    // `texts`: what each option is compared as, by position.
    explicit SortedOptions(const std::vector<Text>& texts) {
        if (texts.size() > std::numeric_limits<std::uint32_t>::max())
            throw std::length_error("too many options for one index");
        const std::vector<std::uint32_t> order = sortedOrder(texts);
        std::size_t total = 0;
        for (const Text text : texts) total += text.size();
        symbols_.reserve(total);
        positions_ = order;
        slots_.resize(texts.size());
        shared_.resize(texts.size());
        signatures_.resize(order.size() * kSignatureWords);
        // The one pass in sorted order over the texts themselves copies them; the rest
        // reads the copy, which lies in that order.
        for (std::size_t slot = 0; slot < order.size(); ++slot) {
            slots_[order[slot]] = static_cast<std::uint32_t>(slot);
            const std::size_t length = texts[order[slot]].size();
            if (buckets_.empty() || buckets_.back().length != length)
                buckets_.push_back(Bucket{length, slot, 0, symbols_.size()});
            ++buckets_.back().count;
            symbols_.append(texts[order[slot]]);
        }
        for (const Bucket& bucket : buckets_) {
            for (std::size_t slot = bucket.firstSlot; slot < bucket.firstSlot + bucket.count; ++slot) {
                const Text text = slotText(bucket, slot);
                shared_[slot] = slot == bucket.firstSlot ? 0
                    : static_cast<std::uint16_t>(std::min(sharedKeys(text, slotText(bucket, slot - 1)), kSharedCap));
                signature(text, &signatures_[slot * kSignatureWords]);
            }
        }
    }

    std::size_t size() const { return positions_.size(); }

    Text slotText(const Bucket& bucket, std::size_t slot) const {
        return Text(symbols_.data() + bucket.firstSymbol + (slot - bucket.firstSlot) * bucket.length, bucket.length);
    }
    std::size_t position(std::size_t slot) const { return positions_[slot]; }

    // The text of the option at `position`.
    Text text(std::size_t position) const {
        const std::size_t slot = slots_[position];
        const auto bucket = std::upper_bound(buckets_.begin(), buckets_.end(), slot,
                                             [](std::size_t s, const Bucket& b) { return s < b.firstSlot; });
        return slotText(*(bucket - 1), slot);
    }

    // Calls visit(bucket, gap) for each bucket, the lengths nearest to p first, until it
    // returns false (byNearestLength).
    template <class Visit>
    void byNearestBucket(std::size_t p, Visit&& visit) const {
        byNearestLength(
            p, buckets_.size(), [&](std::size_t i) { return buckets_[i].length; },
            [&](std::size_t i, std::size_t gap) { return visit(&buckets_[i], gap); });
    }

    // The candidate in slot firstSlot + i of `bucket`.
    CandidateOf<Text> candidate(const Bucket& bucket, std::size_t i) const {
        const std::size_t slot = bucket.firstSlot + i;
        return CandidateOf<Text>{slotText(bucket, slot), positions_[slot]};
    }

    // What the candidate in slot firstSlot + i of `bucket` shares with the one before it.
    std::size_t shared(const Bucket& bucket, std::size_t i) const {
        const std::size_t slot = bucket.firstSlot + i;
        const std::size_t shared = shared_[slot];
        return shared == kSharedCap ? sharedKeys(slotText(bucket, slot), slotText(bucket, slot - 1)) : shared;
    }

    // The first index from i on whose candidate shares no more than `column` symbols
    // with the one before it.
    std::size_t pastShared(const Bucket& bucket, std::size_t i, std::size_t column) const {
        if (column + 1 >= kSharedCap)
            return firstSharingAtMost([&](std::size_t j) { return shared(bucket, j); }, i, bucket.count, column);
        // A capped count is above any column below the cap.
        const std::uint16_t* shared = shared_.data() + bucket.firstSlot;
        while (i < bucket.count && shared[i] > column) ++i;
        return i;
    }

    // Slots worth scoring first for an extracted string whose compared form is
    // `extracted`: the options next to it in sorted order in the nearest lengths (up
    // to `reach` away), and for a long extracted string the options of those lengths
    // whose pair signatures overlap its own most; with `signaturesAlone`, a long one
    // takes those only. No slot twice.
    std::vector<std::size_t> seeds(Text extracted, std::size_t wanted, std::size_t reach, bool signaturesAlone) const {
        const std::size_t p = extracted.size();
        std::vector<std::size_t> slots;
        if (buckets_.empty()) return slots;
        if (p >= kPairSeedsFrom) {
            std::uint64_t query[kSignatureWords];
            signature(extracted, query);
            TopScores top(wanted);
            for (const Bucket& bucket : buckets_) {
                if (bucket.length + reach < p || bucket.length > p + reach) continue;
                offerOverlaps(query, signatures_.data(), bucket.firstSlot, bucket.firstSlot + bucket.count, top);
            }
            slots = std::move(top).items();
            if (signaturesAlone) return slots;
        }
        byNearestBucket(p, [&](const Bucket* bucket, std::size_t gap) {
            if (gap > reach) return false;
            std::size_t low = 0, high = bucket->count;
            while (low < high) {
                const std::size_t middle = low + (high - low) / 2;
                if (keysLess(slotText(*bucket, bucket->firstSlot + middle), extracted))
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

    std::size_t symbolCount() const { return symbols_.size(); }
    std::size_t overheadBytes() const {
        return buckets_.capacity() * sizeof(Bucket) + positions_.capacity() * sizeof(std::uint32_t) +
               slots_.capacity() * sizeof(std::uint32_t) + shared_.capacity() * sizeof(std::uint16_t) +
               signatures_.capacity() * sizeof(std::uint64_t);
    }

    // Leading symbols two texts share, compared as keys: the columns they have in common.
    static std::size_t sharedKeys(Text a, Text b) {
        const std::size_t length = std::min(a.size(), b.size());
        std::size_t i = 0;
        while (i < length && Scheme::key(a[i]) == Scheme::key(b[i])) ++i;
        return i;
    }

private:
    // Which pairs of neighbouring symbols an option holds, hashed into 128 bits: the
    // overlap with the extracted string's pairs, a likely nearest option, for the price
    // of two AND and two population counts.
    static constexpr std::size_t kSignatureWords = 2;
    static constexpr unsigned kKeyBits = 8 * sizeof(Symbol);

    static void signature(Text text, std::uint64_t* words) {
        words[0] = words[1] = 0;
        for (std::size_t i = 1; i < text.size(); ++i) {
            const std::uint32_t pair =
                (static_cast<std::uint32_t>(Scheme::key(text[i - 1])) << kKeyBits) | Scheme::key(text[i]);
            const std::uint32_t bit = (pair * 2654435761u) >> 25;  // 0..127
            words[bit >> 6] |= std::uint64_t{1} << (bit & 63);
        }
    }

    // Offers each slot from `first` to `last` with the overlap of its signature and the
    // query's. Most processors count bits in one instruction; the others go through a
    // library call.
    static void offerOverlaps(const std::uint64_t* query, const std::uint64_t* signatures, std::size_t first,
                              std::size_t last, TopScores& top) {
#if defined(__x86_64__) || defined(__i386__)
        if (cpu::has(cpu::Set::popcnt)) {
            offerOverlapsCountingBits(query, signatures, first, last, top);
            return;
        }
#endif
        for (std::size_t slot = first; slot < last; ++slot) {
            const std::uint64_t* words = signatures + slot * kSignatureWords;
            top.offer(__builtin_popcountll(query[0] & words[0]) + __builtin_popcountll(query[1] & words[1]), slot);
        }
    }
#if defined(__x86_64__) || defined(__i386__)
    __attribute__((target("popcnt"))) static void offerOverlapsCountingBits(const std::uint64_t* query,
                                                                           const std::uint64_t* signatures,
                                                                           std::size_t first, std::size_t last,
                                                                           TopScores& top) {
        for (std::size_t slot = first; slot < last; ++slot) {
            const std::uint64_t* words = signatures + slot * kSignatureWords;
            top.offer(__builtin_popcountll(query[0] & words[0]) + __builtin_popcountll(query[1] & words[1]), slot);
        }
    }
#endif

    // Key order, a shorter text before a longer one it begins.
    static bool keysLess(Text a, Text b) {
        const std::size_t length = std::min(a.size(), b.size());
        for (std::size_t i = 0; i < length; ++i) {
            const auto x = Scheme::key(a[i]), y = Scheme::key(b[i]);
            if (x != y) return x < y;
        }
        return a.size() < b.size();
    }

    // Symbols of a text from `from` on, as keys, in one number that orders as they do.
    static std::uint64_t keyWord(Text text, std::size_t from) {
        std::uint64_t word = 0;
        for (std::size_t i = from; i < from + kPerWord; ++i)
            word = word << kKeyBits | (i < text.size() ? Scheme::key(text[i]) : 0);
        return word;
    }
    static constexpr std::size_t kPerWord = 64 / kKeyBits;

    // Positions by length, then by keys, then by position. The texts lie all over
    // memory, so what the sort compares is gathered first, in the texts' own order:
    // lengths, and numbers that hold the first two words of keys. Those settle most
    // comparisons; only runs that agree on them look at the texts again.
    static std::vector<std::uint32_t> sortedOrder(const std::vector<Text>& texts) {
        constexpr std::size_t kKeySymbols = 2 * kPerWord;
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
        std::vector<Key> keys(texts.size());
        for (std::size_t i = 0; i < texts.size(); ++i)
            keys[i] = Key{texts[i].size(), keyWord(texts[i], 0), keyWord(texts[i], kPerWord),
                          static_cast<std::uint32_t>(i)};
        std::sort(keys.begin(), keys.end());
        for (std::size_t run = 0; run < keys.size();) {
            std::size_t end = run + 1;
            while (end < keys.size() && keys[end].samePrefix(keys[run])) ++end;
            if (keys[run].length > kKeySymbols && end - run > 1)
                std::sort(keys.begin() + static_cast<std::ptrdiff_t>(run), keys.begin() + static_cast<std::ptrdiff_t>(end),
                          [&](const Key& a, const Key& b) {
                              const Text x = texts[a.position].substr(kKeySymbols),
                                         y = texts[b.position].substr(kKeySymbols);
                              if (keysLess(x, y)) return true;
                              if (keysLess(y, x)) return false;
                              return a.position < b.position;
                          });
            run = end;
        }
        std::vector<std::uint32_t> order(texts.size());
        for (std::size_t i = 0; i < keys.size(); ++i) order[i] = keys[i].position;
        return order;
    }

    std::basic_string<Symbol> symbols_;
    std::vector<Bucket> buckets_;                 // by length, shortest first
    std::vector<std::uint32_t> positions_;        // slot -> position
    std::vector<std::uint32_t> slots_;            // position -> slot
    std::vector<std::uint16_t> shared_;           // slot -> symbols shared with the slot before
    std::vector<std::uint64_t> signatures_;       // slot -> kSignatureWords words
};

}  // namespace qorn::ranking
