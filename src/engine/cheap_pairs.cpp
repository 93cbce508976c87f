#include "cheap_pairs.hpp"

#include <algorithm>

#include "cheap_pairs_widths.hpp"
#include "cpu.hpp"

namespace qorn {

namespace {

// Which kernel counts a batch's chains or edit distances (countAll), for an extracted
// string of `words` words of rows, its masks packed in fields of `fieldRows` rows (16 or
// 32; 0 where they are not):
//
//   condition                     kernel                           why it wins there
//   more than two words, or no    oneByOne: each text and          a carry through any number of
//   AVX2 (the masks are then      threshold alone, a word at a     words, on any processor
//   neither built nor packed      time
//   by it)
//   edits, two words, AVX-512     avx512Edits: 2 or 4 texts a      twice the texts of an AVX2
//   allowed (cpu::Set::           register, low and high words     register, and three-input logic
//   avx512Bits)                                                    and double shifts (VBMI2) take
//                                                                  the bit-vector steps in one each
//   edits otherwise               avx2Edits: fields of 16, 32 or   the fields' additions and shifts
//                                 64 rows, or two words            carry nothing between them
//   chains, AVX-512 allowed, not  avx512Chains: fields of 32       twice the texts a register, and
//   fields of 16 rows             rows or whole words, with the    the chains may end early under a
//                                 early end (EarlyEnd)             ceiling; eight texts of 16-row
//                                                                  fields a register would take a
//                                                                  load each
//   chains in fields              avx2PackedChains: 16- or 32-bit  four or two texts a 64-bit lane
//                                 fields
//   chains otherwise              avx2Chains: a register a word    the four thresholds side by side
//                                 of rows                          in a register's lanes
//
// The masks themselves are built by AVX2 where it is allowed (32 rows a comparison),
// and packed in fields where the rows fit 32 (the constructor).
enum class Counter { oneByOne, avx512Edits, avx2Edits, avx512Chains, avx2PackedChains, avx2Chains };

[[maybe_unused]] Counter chooseCounter(CheapPairs::Measure measure, std::size_t words, std::size_t fieldRows) {
    if (words > cheap_pairs_avx2::kMostWords || !cpu::allows(cpu::Set::avx2)) return Counter::oneByOne;
    const bool wide = cpu::allows(cpu::Set::avx512Bits);
    if (measure == CheapPairs::Measure::edits) return wide && words == 2 ? Counter::avx512Edits : Counter::avx2Edits;
    if (wide && fieldRows != 16) return Counter::avx512Chains;
    return fieldRows != 0 ? Counter::avx2PackedChains : Counter::avx2Chains;
}

}  // namespace

CheapPairs::CheapPairs(const std::uint8_t* const* profileOf, std::size_t alphabetSize, std::size_t p,
                       const std::vector<std::uint8_t>& thresholds)
    : words_(p == 0 ? 1 : (p + 63) / 64),
      lastWord_(p == 0 ? 0 : p % 64 == 0 ? ~std::uint64_t{0} : (std::uint64_t{1} << (p % 64)) - 1),
      thresholds_(thresholds.begin(),
                  thresholds.begin() + static_cast<std::ptrdiff_t>(std::min(thresholds.size(), kMostThresholds))),
      masks_(alphabetSize * words_ * kMostThresholds, 0),
      scratch_(2 * words_, 0) {
    std::uint8_t before = 0;
    for (std::size_t t = 0; t < thresholds_.size(); ++t) {
        steps_[t] = static_cast<std::uint8_t>(thresholds_[t] - before);
        before = thresholds_[t];
    }
#if QORN_VECTOR_KERNELS
    if (cpu::allows(cpu::Set::avx2)) {
        cheap_pairs_avx2::buildMasks(profileOf, alphabetSize, p, words_, thresholds_.data(), thresholds_.size(),
                                     masks_.data());
        // The padding's rows pair nothing.
        for (std::size_t symbol = 0; symbol < alphabetSize; ++symbol)
            for (std::size_t t = 0; t < kMostThresholds; ++t)
                masks_[(symbol * words_ + words_ - 1) * kMostThresholds + t] &= lastWord_;
        fieldRows_ = p <= 16 ? 16 : p <= 32 ? 32 : 0;
        if (fieldRows_ != 0) {
            // Field t of a symbol's words holds its mask under threshold t.
            const std::size_t fieldsPerWord = 64 / fieldRows_, wordsPerSymbol = kMostThresholds / fieldsPerWord;
            packed_.assign(alphabetSize * wordsPerSymbol, 0);
            for (std::size_t symbol = 0; symbol < alphabetSize; ++symbol)
                for (std::size_t t = 0; t < kMostThresholds; ++t)
                    packed_[symbol * wordsPerSymbol + t / fieldsPerWord] |= masks_[symbol * kMostThresholds + t]
                                                                             << (fieldRows_ * (t % fieldsPerWord));
        }
        return;
    }
#endif
    for (std::size_t symbol = 0; symbol < alphabetSize; ++symbol) {
        const std::uint8_t* costs = profileOf[symbol];
        std::uint64_t* masks = masks_.data() + symbol * words_ * kMostThresholds;
        for (std::size_t i = 0; i < p; ++i)
            for (std::size_t t = 0; t < thresholds_.size(); ++t)
                if (costs[i] < thresholds_[t]) masks[i / 64 * kMostThresholds + t] |= std::uint64_t{1} << (i % 64);
    }
}

void CheapPairs::costRange(const std::uint8_t* const* profileOf, std::size_t alphabetSize, std::size_t p,
                           std::uint8_t& least, std::uint8_t& dearest) {
#if QORN_VECTOR_KERNELS
    if (cpu::allows(cpu::Set::avx2)) {
        cheap_pairs_avx2::costRange(profileOf, alphabetSize, p, least, dearest);
        return;
    }
#endif
    least = 255;
    dearest = 0;
    for (std::size_t symbol = 0; symbol < alphabetSize; ++symbol)
        for (std::size_t i = 0; i < p; ++i) {
            const std::uint8_t cost = profileOf[symbol][i];
            if (cost != 0 && cost < least) least = cost;
            if (cost > dearest) dearest = cost;
        }
}

// The longest common subsequence, with a pair under the threshold taken as a match. A zero bit in
// v marks a row where the chain grows by one, so the zeros are counted at the end. The working
// words are the object's scratch_, so calls on one object must not overlap.
template <class Symbol>
void CheapPairs::chainsOneByOne(const Symbol* symbols, std::size_t q, std::size_t* chains) const {
    const std::size_t stride = words_ * kMostThresholds;
    for (std::size_t t = 0; t < thresholds_.size(); ++t) {
        std::uint64_t* v = scratch_.data();
        std::fill(v, v + words_, ~std::uint64_t{0});
        for (std::size_t k = 0; k < q; ++k) {
            const std::uint64_t* masks = masks_.data() + lockstep::indexOf(symbols[k]) * stride + t;
            std::uint64_t carry = 0;
            for (std::size_t w = 0; w < words_; ++w) {
                // With three rows, v = 111 and a mask of 010 leave 101, a chain of 1; a mask of
                // 101 next leaves 010, a chain of 2. Subtracting u never borrows, since its bits
                // all come from v.
                const std::uint64_t u = v[w] & masks[w * kMostThresholds];
                const std::uint64_t partial = v[w] + u;
                const std::uint64_t sum = partial + carry;
                // Either addition can overflow, and the carry must reach the next word for a chain
                // to continue across row 64.
                carry = static_cast<std::uint64_t>(partial < u) | static_cast<std::uint64_t>(sum < partial);
                v[w] = sum | (v[w] - u);
            }
        }
        std::size_t chain = 0;
        for (std::size_t w = 0; w + 1 < words_; ++w) chain += static_cast<std::size_t>(__builtin_popcountll(~v[w]));
        chains[t] = chain + static_cast<std::size_t>(__builtin_popcountll(~v[words_ - 1] & lastWord_));
    }
    std::fill(chains + thresholds_.size(), chains + kMostThresholds, std::size_t{0});
}

// The edit matrix column by column as its vertical differences: `up` and `down` hold
// the rows that lie one above or one below the row before them.
template <class Symbol>
void CheapPairs::editsOneByOne(const Symbol* symbols, std::size_t q, std::size_t* edits) const {
    const std::size_t stride = words_ * kMostThresholds;
    for (std::size_t t = 0; t < thresholds_.size(); ++t) {
        std::uint64_t* up = scratch_.data();
        std::uint64_t* down = scratch_.data() + words_;
        std::fill(up, up + words_, ~std::uint64_t{0});
        std::fill(down, down + words_, std::uint64_t{0});
        for (std::size_t k = 0; k < q; ++k) {
            const std::uint64_t* masks = masks_.data() + lockstep::indexOf(symbols[k]) * stride + t;
            // Along the top row the matrix rises by one a column.
            std::uint64_t carry = 0, riseIn = 1, fallIn = 0;
            for (std::size_t w = 0; w < words_; ++w) {
                // A row below its predecessor by one makes the diagonal step free just as a cheap
                // pair does. The sum then carries such free steps down through runs of rising
                // rows.
                const std::uint64_t x = masks[w * kMostThresholds] | down[w];
                const std::uint64_t addend = x & up[w];
                const std::uint64_t partial = addend + up[w];
                const std::uint64_t sum = partial + carry;
                carry = static_cast<std::uint64_t>(partial < addend) | static_cast<std::uint64_t>(sum < partial);
                const std::uint64_t diagonal = (sum ^ up[w]) | x;
                const std::uint64_t risesFromLeft = down[w] | ~(diagonal | up[w]);
                const std::uint64_t fallsFromLeft = diagonal & up[w];
                // Differences between columns move down one row to meet the next row's, so each
                // word's top bit enters the next word at the bottom.
                const std::uint64_t rises = risesFromLeft << 1 | riseIn;
                const std::uint64_t falls = fallsFromLeft << 1 | fallIn;
                riseIn = risesFromLeft >> 63;
                fallIn = fallsFromLeft >> 63;
                up[w] = falls | ~(diagonal | rises);
                down[w] = rises & diagonal;
            }
        }
        std::size_t rises = 0, falls = 0;
        for (std::size_t w = 0; w < words_; ++w) {
            const std::uint64_t rows = w + 1 < words_ ? ~std::uint64_t{0} : lastWord_;
            rises += static_cast<std::size_t>(__builtin_popcountll(up[w] & rows));
            falls += static_cast<std::size_t>(__builtin_popcountll(down[w] & rows));
        }
        // The top row ends at q, and the vertical differences lead from there to the last row. For
        // one character against one, a cheap pair leaves a fall, 1 + 0 - 1 = 0; a dear one leaves
        // neither, so 1.
        edits[t] = q + rises - falls;
    }
    std::fill(edits + thresholds_.size(), edits + kMostThresholds, std::size_t{0});
}

template <class Symbol>
void CheapPairs::countAll(Measure measure, const Symbol* const* texts, std::size_t count, std::size_t q,
                          std::size_t* counted, std::int64_t room) const {
    const std::size_t thresholds = thresholds_.size();
#if QORN_VECTOR_KERNELS
    const Counter counter = chooseCounter(measure, words_, fieldRows_);
    if (counter != Counter::oneByOne) {
        // A batch short of kBatch repeats its first text.
        const Symbol* batch[kBatch];
        for (std::size_t d = 0; d < kBatch; ++d) batch[d] = texts[d < count ? d : 0];
        const std::uint64_t* masks = fieldRows_ != 0 ? packed_.data() : masks_.data();
        const EarlyEnd end{room, highestThreshold(), steps_.data()};
        switch (counter) {
            case Counter::avx512Edits:
                cheap_pairs_avx512::twoWordEdits(masks, thresholds, lastWord_, batch, count, q, counted);
                break;
            case Counter::avx2Edits:
                cheap_pairs_avx2::edits(masks, fieldRows_, words_, thresholds, lastWord_, batch, count, q, counted);
                break;
            case Counter::avx512Chains:
                cheap_pairs_avx512::chains(masks, fieldRows_, words_, lastWord_, batch, q, counted,
                                           room > 0 ? &end : nullptr);
                break;
            case Counter::avx2PackedChains:
                cheap_pairs_avx2::packedChains(masks, fieldRows_, lastWord_, batch, count, q, counted);
                break;
            default: cheap_pairs_avx2::wideChains(masks, words_, lastWord_, batch, count, q, counted); break;
        }
        // Over all kMostThresholds, so that the compiler writes the zeros in place rather
        // than calling memset for each text.
        for (std::size_t d = 0; d < kBatch; ++d)
            for (std::size_t t = 0; t < kMostThresholds; ++t)
                if (t >= thresholds) counted[d * kMostThresholds + t] = 0;
        return;
    }
#endif
    for (std::size_t d = 0; d < count; ++d) {
        if (measure == Measure::edits) editsOneByOne(texts[d], q, counted + d * kMostThresholds);
        else chainsOneByOne(texts[d], q, counted + d * kMostThresholds);
    }
}

void CheapPairs::counts(Measure measure, const char* const* texts, std::size_t count, std::size_t q,
                        std::size_t* counted, std::int64_t room) const {
    countAll(measure, texts, count, q, counted, room);
}

void CheapPairs::counts(Measure measure, const char16_t* const* texts, std::size_t count, std::size_t q,
                        std::size_t* counted, std::int64_t room) const {
    countAll(measure, texts, count, q, counted, room);
}

}  // namespace qorn
