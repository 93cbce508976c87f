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
inline std::size_t index(char symbol) { return static_cast<unsigned char>(symbol); }
inline std::size_t index(char16_t symbol) { return symbol; }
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
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(masks + index(texts[b][k]) * 4));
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
            const std::uint64_t* symbolMasks = masks + index(texts[b][k]) * 8;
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
