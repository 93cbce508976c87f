// A prepared index over candidate strings: the table and the options prepared once,
// many extracted strings ranked against them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qorn/transitions.hpp"

namespace qorn {

// One ranked option: its distance and its position among the options.
struct Ranked {
    double distance;
    std::size_t position;
};

// The options grouped by length and, within a length, sorted by their lowered bytes,
// so that options that begin alike lie side by side and share the columns of their
// common beginning. Immutable once built: any number of threads may rank at once.
class CandidateIndex {
public:
    // Copies the options' bytes; positions are their order here.
    CandidateIndex(const std::vector<std::string_view>& options, PairCosts costs);

    std::size_t size() const { return positions_.size(); }
    const PairCosts& costs() const { return costs_; }

    // The option at `position`, as given.
    std::string_view option(std::size_t position) const;

    // The n options nearest to `extracted`, smallest distance first, equal distances in
    // the order of their positions: exactly what ranking the options as a list gives.
    // With `within`, only those no farther than that from the nearest one: the search
    // then passes over every option beyond, which makes a far runner-up cheap to rule out.
    std::vector<Ranked> best(std::string_view extracted, std::size_t n,
                             double within = std::numeric_limits<double>::infinity()) const;

    // The options' own bytes, held once, and what this index holds besides them.
    std::size_t optionBytes() const { return bytes_.size(); }
    std::size_t overheadBytes() const;

private:
    struct Bucket {
        std::size_t length = 0;
        std::size_t firstSlot = 0;  // slots firstSlot .. firstSlot + count - 1, sorted
        std::size_t count = 0;
        std::size_t firstByte = 0;  // the bucket's bytes, length apiece, in slot order
    };

    std::string_view slotText(const Bucket& bucket, std::size_t slot) const {
        return std::string_view(bytes_.data() + bucket.firstByte + (slot - bucket.firstSlot) * bucket.length,
                                bucket.length);
    }
    const Bucket* bucketOf(std::size_t length) const;
    std::vector<std::size_t> seeds(std::string_view extracted, std::size_t count) const;

    PairCosts costs_;
    std::string bytes_;
    std::vector<Bucket> buckets_;                   // by length, shortest first
    std::vector<std::uint32_t> positions_;          // slot -> position
    std::vector<std::uint32_t> slots_;              // position -> slot
    std::vector<std::uint16_t> shared_;             // slot -> bytes shared with the slot before
    std::vector<std::uint64_t> pairSignatures_;     // slot -> kSignatureWords words
};

}  // namespace qorn
