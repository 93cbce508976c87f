// The chains of cheap pairs in AVX2: the four thresholds' chains side by side in the
// four 64-bit lanes of a register, one register a word of rows; the carry of the
// addition runs from the first word to the second by an unsigned comparison. Up to 32
// rows, the four chains of a text fill 16- or 32-bit fields of one lane, and a register
// carries four or two texts.

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "cheap_pairs.hpp"

#include <type_traits>

namespace qorn::cheap_pairs_avx2 {

namespace {
constexpr std::size_t kBatch = CheapPairs::kBatch;
// Texts whose chains the wide forms carry at once: one register a text and word.
constexpr std::size_t kWideBatch = 4;
static_assert(kBatch % kWideBatch == 0);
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
    __m256i v[kWideBatch];
    for (std::size_t b = 0; b < kWideBatch; ++b) v[b] = _mm256_set1_epi64x(-1);
    for (std::size_t k = 0; k < q; ++k) {
        for (std::size_t b = 0; b < kWideBatch; ++b) {
            const __m256i mask =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(masks + lockstep::indexOf(texts[b][k]) * 4));
            for (int addition = 0; addition < (kRepeated ? CheapPairs::kRepeatedAdditions : 1); ++addition) {
                const __m256i u = _mm256_and_si256(v[b], mask);
                v[b] = _mm256_or_si256(_mm256_add_epi64(v[b], u), _mm256_sub_epi64(v[b], u));
            }
            if (kRepeated) v[b] = _mm256_andnot_si256(mask, v[b]);
        }
    }
    for (std::size_t b = 0; b < kWideBatch; ++b) countChains(v[b], lastWord, chains + 4 * b, false);
}

template <class Symbol, bool kRepeated>
QORN_AVX2 void twoWords(const std::uint64_t* masks, std::uint64_t lastWord, const Symbol* const* texts,
                        std::size_t q, std::size_t* chains) {
    const __m256i sign = _mm256_set1_epi64x(static_cast<long long>(std::uint64_t{1} << 63));
    __m256i low[kWideBatch], high[kWideBatch];
    for (std::size_t b = 0; b < kWideBatch; ++b) low[b] = high[b] = _mm256_set1_epi64x(-1);
    for (std::size_t k = 0; k < q; ++k) {
        for (std::size_t b = 0; b < kWideBatch; ++b) {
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
    for (std::size_t b = 0; b < kWideBatch; ++b) {
        countChains(low[b], ~std::uint64_t{0}, chains + 4 * b, false);
        countChains(high[b], lastWord, chains + 4 * b, true);
    }
}

// A symbol's packed masks as a register's 64-bit lane (16-bit fields) or 128-bit lane
// (32-bit fields).
template <class Symbol>
QORN_AVX2 inline __m256i packedMasks16(const std::uint64_t* packed, const Symbol* const* texts, std::size_t k) {
    return _mm256_set_epi64x(static_cast<long long>(packed[lockstep::indexOf(texts[3][k])]),
                             static_cast<long long>(packed[lockstep::indexOf(texts[2][k])]),
                             static_cast<long long>(packed[lockstep::indexOf(texts[1][k])]),
                             static_cast<long long>(packed[lockstep::indexOf(texts[0][k])]));
}
template <class Symbol>
QORN_AVX2 inline __m256i packedMasks32(const std::uint64_t* packed, const Symbol* const* texts, std::size_t k) {
    const auto* first = reinterpret_cast<const __m128i*>(packed + 2 * lockstep::indexOf(texts[0][k]));
    const auto* second = reinterpret_cast<const __m128i*>(packed + 2 * lockstep::indexOf(texts[1][k]));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(first)), _mm_loadu_si128(second), 1);
}

// kBatch desired strings, kFieldRows rows a field: each register holds 64 / kFieldRows
// texts' four thresholds, and the registers' chains overlap.
template <class Symbol, bool kRepeated, std::size_t kFieldRows>
QORN_AVX2 void packed(const std::uint64_t* masks, std::uint64_t lastWord, const Symbol* const* texts,
                      std::size_t q, std::size_t* chains) {
    constexpr std::size_t kTextsPerRegister = 256 / (kFieldRows * CheapPairs::kMostThresholds);
    constexpr std::size_t kRegisters = kBatch / kTextsPerRegister;
    __m256i v[kRegisters];
    for (std::size_t r = 0; r < kRegisters; ++r) v[r] = _mm256_set1_epi64x(-1);
    for (std::size_t k = 0; k < q; ++k) {
        for (std::size_t r = 0; r < kRegisters; ++r) {
            const Symbol* const* these = texts + r * kTextsPerRegister;
            __m256i mask;
            if constexpr (kFieldRows == 16) mask = packedMasks16(masks, these, k);
            else mask = packedMasks32(masks, these, k);
            for (int addition = 0; addition < (kRepeated ? CheapPairs::kRepeatedAdditions : 1); ++addition) {
                const __m256i u = _mm256_and_si256(v[r], mask);
                if constexpr (kFieldRows == 16)
                    v[r] = _mm256_or_si256(_mm256_add_epi16(v[r], u), _mm256_sub_epi16(v[r], u));
                else
                    v[r] = _mm256_or_si256(_mm256_add_epi32(v[r], u), _mm256_sub_epi32(v[r], u));
            }
            if (kRepeated) v[r] = _mm256_andnot_si256(mask, v[r]);
        }
    }
    // Field t of text d lies at field d * kMostThresholds + t across the registers.
    using Field = std::conditional_t<kFieldRows == 16, std::uint16_t, std::uint32_t>;
    alignas(32) Field fields[kRegisters * 256 / kFieldRows];
    for (std::size_t r = 0; r < kRegisters; ++r)
        _mm256_store_si256(reinterpret_cast<__m256i*>(fields) + r, v[r]);
    for (std::size_t f = 0; f < kBatch * CheapPairs::kMostThresholds; ++f)
        chains[f] = static_cast<std::size_t>(__builtin_popcountll(~std::uint64_t{fields[f]} & lastWord));
}

}  // namespace

template <class Symbol>
void packedChains(const std::uint64_t* masks, std::size_t fieldRows, std::uint64_t lastWord, bool repeated,
                  const Symbol* const* texts, std::size_t q, std::size_t* chains) {
    if (fieldRows == 16) {
        if (repeated) packed<Symbol, true, 16>(masks, lastWord, texts, q, chains);
        else packed<Symbol, false, 16>(masks, lastWord, texts, q, chains);
    } else {
        if (repeated) packed<Symbol, true, 32>(masks, lastWord, texts, q, chains);
        else packed<Symbol, false, 32>(masks, lastWord, texts, q, chains);
    }
}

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
void wideChains(const std::uint64_t* masks, std::size_t words, std::uint64_t lastWord, bool repeated,
                const Symbol* const* texts, std::size_t q, std::size_t* chains) {
    for (std::size_t first = 0; first < kBatch; first += kWideBatch) {
        const Symbol* const* these = texts + first;
        std::size_t* theirs = chains + first * CheapPairs::kMostThresholds;
        if (words == 1) {
            if (repeated) oneWord<Symbol, true>(masks, lastWord, these, q, theirs);
            else oneWord<Symbol, false>(masks, lastWord, these, q, theirs);
        } else {
            if (repeated) twoWords<Symbol, true>(masks, lastWord, these, q, theirs);
            else twoWords<Symbol, false>(masks, lastWord, these, q, theirs);
        }
    }
}

#else

void buildMasks(const std::uint8_t* const*, std::size_t, std::size_t, std::size_t, const std::uint8_t*, std::size_t,
                std::uint64_t*) {}
void costRange(const std::uint8_t* const*, std::size_t, std::size_t, std::uint8_t&, std::uint8_t&) {}

template <class Symbol>
void wideChains(const std::uint64_t*, std::size_t, std::uint64_t, bool, const Symbol* const*, std::size_t,
                std::size_t*) {}

template <class Symbol>
void packedChains(const std::uint64_t*, std::size_t, std::uint64_t, bool, const Symbol* const*, std::size_t,
                  std::size_t*) {}

#endif

template void wideChains(const std::uint64_t*, std::size_t, std::uint64_t, bool, const char* const*, std::size_t,
                         std::size_t*);
template void wideChains(const std::uint64_t*, std::size_t, std::uint64_t, bool, const char16_t* const*, std::size_t,
                         std::size_t*);
template void packedChains(const std::uint64_t*, std::size_t, std::uint64_t, bool, const char* const*, std::size_t,
                           std::size_t*);
template void packedChains(const std::uint64_t*, std::size_t, std::uint64_t, bool, const char16_t* const*,
                           std::size_t, std::size_t*);

}  // namespace qorn::cheap_pairs_avx2
