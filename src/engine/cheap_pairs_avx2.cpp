// The chains of cheap pairs in AVX2: the four thresholds' chains side by side in the
// four 64-bit lanes of a register, one register a word of rows; the carry of the
// addition runs from the first word to the second by an unsigned comparison.

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "cheap_pairs.hpp"

namespace qorn::cheap_pairs_avx2 {

namespace {
constexpr std::size_t kBatch = CheapPairs::kBatch;
}  // namespace

#if defined(__x86_64__) || defined(__i386__)

#define QORN_AVX2 __attribute__((target("avx2")))

namespace {

QORN_AVX2 inline void countChains(__m256i notInChain, std::uint64_t lastWord, std::size_t* chains, bool add) {
    alignas(32) std::uint64_t words[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(words), notInChain);
    for (int t = 0; t < 4; ++t) {
        const auto count = static_cast<std::size_t>(__builtin_popcountll(~words[t] & lastWord));
        chains[t] = add ? chains[t] + count : count;
    }
}

// Four desired strings at once: their chains do not depend on one another, so the
// processor overlaps them, where one alone would wait on each addition.
// kRepeated: a desired position may pair with several extracted ones (see the header).
template <class Symbol, bool kRepeated>
QORN_AVX2 void oneWord(const std::uint64_t* masks, std::uint64_t lastWord, const Symbol* const* texts,
                       std::size_t q, std::size_t* chains) {
    __m256i v[kBatch];
    for (std::size_t b = 0; b < kBatch; ++b) v[b] = _mm256_set1_epi64x(-1);
    for (std::size_t k = 0; k < q; ++k) {
        for (std::size_t b = 0; b < kBatch; ++b) {
            const __m256i mask =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(masks + lockstep::indexOf(texts[b][k]) * 4));
            for (int addition = 0; addition < (kRepeated ? CheapPairs::kRepeatedAdditions : 1); ++addition) {
                const __m256i u = _mm256_and_si256(v[b], mask);
                v[b] = _mm256_or_si256(_mm256_add_epi64(v[b], u), _mm256_sub_epi64(v[b], u));
            }
            if (kRepeated) v[b] = _mm256_andnot_si256(mask, v[b]);
        }
    }
    for (std::size_t b = 0; b < kBatch; ++b) countChains(v[b], lastWord, chains + 4 * b, false);
}

template <class Symbol, bool kRepeated>
QORN_AVX2 void twoWords(const std::uint64_t* masks, std::uint64_t lastWord, const Symbol* const* texts,
                        std::size_t q, std::size_t* chains) {
    const __m256i sign = _mm256_set1_epi64x(static_cast<long long>(std::uint64_t{1} << 63));
    __m256i low[kBatch], high[kBatch];
    for (std::size_t b = 0; b < kBatch; ++b) low[b] = high[b] = _mm256_set1_epi64x(-1);
    for (std::size_t k = 0; k < q; ++k) {
        for (std::size_t b = 0; b < kBatch; ++b) {
            const std::uint64_t* symbolMasks = masks + lockstep::indexOf(texts[b][k]) * 8;
            const __m256i maskLow = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(symbolMasks));
            const __m256i maskHigh = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(symbolMasks + 4));
            for (int addition = 0; addition < (kRepeated ? CheapPairs::kRepeatedAdditions : 1); ++addition) {
                const __m256i uLow = _mm256_and_si256(low[b], maskLow);
                const __m256i uHigh = _mm256_and_si256(high[b], maskHigh);
                const __m256i sumLow = _mm256_add_epi64(low[b], uLow);
                // The low word carries when its sum wrapped below an addend: compared
                // unsigned, as signed numbers with the sign bit flipped; -1 where it does.
                const __m256i carry =
                    _mm256_cmpgt_epi64(_mm256_xor_si256(uLow, sign), _mm256_xor_si256(sumLow, sign));
                const __m256i sumHigh = _mm256_sub_epi64(_mm256_add_epi64(high[b], uHigh), carry);
                low[b] = _mm256_or_si256(sumLow, _mm256_sub_epi64(low[b], uLow));
                high[b] = _mm256_or_si256(sumHigh, _mm256_sub_epi64(high[b], uHigh));
            }
            if (kRepeated) {
                low[b] = _mm256_andnot_si256(maskLow, low[b]);
                high[b] = _mm256_andnot_si256(maskHigh, high[b]);
            }
        }
    }
    for (std::size_t b = 0; b < kBatch; ++b) {
        countChains(low[b], ~std::uint64_t{0}, chains + 4 * b, false);
        countChains(high[b], lastWord, chains + 4 * b, true);
    }
}

}  // namespace

// Profiles are padded to whole blocks of 32 bytes, with zeros: 32 rows a comparison.
QORN_AVX2 void buildMasks(const std::uint8_t* const* profileOf, std::size_t alphabetSize, std::size_t p,
                          std::size_t words, const std::uint8_t* thresholds, std::size_t count, std::uint64_t* masks) {
    const std::size_t blocks = (p + 31) / 32;
    for (std::size_t symbol = 0; symbol < alphabetSize; ++symbol) {
        std::uint64_t* symbolMasks = masks + symbol * words * CheapPairs::kMostThresholds;
        for (std::size_t block = 0; block < blocks; ++block) {
            const __m256i costs = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(profileOf[symbol] + 32 * block));
            for (std::size_t t = 0; t < count; ++t) {
                // Below t: no more than t - 1, so that the least of the two is the cost.
                const __m256i most = _mm256_set1_epi8(static_cast<char>(thresholds[t] - 1));
                const auto below = static_cast<std::uint32_t>(
                    _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(costs, most), costs)));
                symbolMasks[block / 2 * CheapPairs::kMostThresholds + t] |= std::uint64_t{below} << (32 * (block % 2));
            }
        }
    }
}

QORN_AVX2 void costRange(const std::uint8_t* const* profileOf, std::size_t alphabetSize, std::size_t p,
                         std::uint8_t& least, std::uint8_t& dearest) {
    const std::size_t blocks = (p + 31) / 32;
    const __m256i zero = _mm256_setzero_si256(), full = _mm256_set1_epi8(-1);
    __m256i lowest = full, highest = zero;
    for (std::size_t symbol = 0; symbol < alphabetSize; ++symbol)
        for (std::size_t block = 0; block < blocks; ++block) {
            const __m256i costs = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(profileOf[symbol] + 32 * block));
            // Free pairs and the padding count as the dearest cost for the least.
            lowest = _mm256_min_epu8(lowest, _mm256_or_si256(costs, _mm256_cmpeq_epi8(costs, zero)));
            highest = _mm256_max_epu8(highest, costs);
        }
    alignas(32) std::uint8_t lows[32], highs[32];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lows), lowest);
    _mm256_store_si256(reinterpret_cast<__m256i*>(highs), highest);
    least = 255;
    dearest = 0;
    for (int lane = 0; lane < 32; ++lane) {
        least = lows[lane] < least ? lows[lane] : least;
        dearest = highs[lane] > dearest ? highs[lane] : dearest;
    }
}

template <class Symbol>
void longestRepeatingChains(const std::uint64_t* masks, std::size_t words, std::uint64_t lastWord,
                            const Symbol* const* texts, std::size_t q, std::size_t* chains) {
    if (words == 1) oneWord<Symbol, true>(masks, lastWord, texts, q, chains);
    else twoWords<Symbol, true>(masks, lastWord, texts, q, chains);
}

template <class Symbol>
void longestChains(const std::uint64_t* masks, std::size_t words, std::uint64_t lastWord, const Symbol* const* texts,
                   std::size_t q, std::size_t* chains) {
    if (words == 1) oneWord<Symbol, false>(masks, lastWord, texts, q, chains);
    else twoWords<Symbol, false>(masks, lastWord, texts, q, chains);
}

#else

void buildMasks(const std::uint8_t* const*, std::size_t, std::size_t, std::size_t, const std::uint8_t*, std::size_t,
                std::uint64_t*) {}
void costRange(const std::uint8_t* const*, std::size_t, std::size_t, std::uint8_t&, std::uint8_t&) {}

template <class Symbol>
void longestRepeatingChains(const std::uint64_t*, std::size_t, std::uint64_t, const Symbol* const*, std::size_t,
                            std::size_t*) {}

template <class Symbol>
void longestChains(const std::uint64_t*, std::size_t, std::uint64_t, const Symbol* const*, std::size_t, std::size_t*) {}

#endif

template void longestChains(const std::uint64_t*, std::size_t, std::uint64_t, const char* const*, std::size_t,
                            std::size_t*);
template void longestChains(const std::uint64_t*, std::size_t, std::uint64_t, const char16_t* const*, std::size_t,
                            std::size_t*);
template void longestRepeatingChains(const std::uint64_t*, std::size_t, std::uint64_t, const char* const*, std::size_t,
                                     std::size_t*);
template void longestRepeatingChains(const std::uint64_t*, std::size_t, std::uint64_t, const char16_t* const*,
                                     std::size_t, std::size_t*);

}  // namespace qorn::cheap_pairs_avx2
