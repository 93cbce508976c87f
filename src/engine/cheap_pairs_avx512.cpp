// The chains of cheap pairs and the edit distances in AVX-512, for extracted strings of
// two words of rows (65 to 128): a register's eight 64-bit lanes hold the low words of
// two texts' four thresholds (or of four texts' two, counting edits), a second register
// the high words. Twice the texts of an AVX2 register, and twice the registers to keep
// in flight: each column's operations wait 2 cycles on the one before, so the form
// before waited on them. The low word's addition carries into the high word by an
// unsigned comparison into a mask and an addition under it; three-input logic takes
// the or-and-not combinations of the bit-vector forms in one operation each, and the
// shifts that move a bit from the low word into the high take one (VBMI2).

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "cheap_pairs.hpp"

#include <cstddef>
#include <cstdint>

namespace qorn::cheap_pairs_avx512 {

namespace {
constexpr std::size_t kLanesPerRegister = 8;
// Rows of a word, and the words of a symbol's masks: CheapPairs keeps them by symbol,
// then word, then threshold.
constexpr std::size_t kWords = 2;
constexpr std::size_t kSymbolStride = kWords * CheapPairs::kMostThresholds;
// Registers of each word computed at once: enough for the processor to overlap their
// columns' chains of dependent operations.
constexpr std::size_t kChainRegisters = 8;
constexpr std::size_t kEditRegisters = 4;
}  // namespace

#if defined(__x86_64__) || defined(__i386__)

#define QORN_AVX512 __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl,avx512vbmi2")))

bool available() {
    static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq") &&
                            __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi2");
    return has;
}

namespace {

// Three-input logic, by the truth table over (a, b, c): a | (b & ~c), a | ~(b | c).
constexpr int kAOrBAndNotC = 0xF4;
constexpr int kAOrNotBOrC = 0xF1;

// The first kThresholds masks of word `word` of each of the register's texts' symbols
// at column k: kLanesPerRegister / kThresholds texts from texts[0], side by side.
template <std::size_t kThresholds, class Symbol>
QORN_AVX512 inline __m512i masksOf(const std::uint64_t* masks, const Symbol* const* texts, std::size_t k,
                                   std::size_t word) {
    const auto at = [&](std::size_t text) {
        return masks + lockstep::indexOf(texts[text][k]) * kSymbolStride + word * CheapPairs::kMostThresholds;
    };
    // Each text's masks broadcast into their place, a load under a mask rather than a
    // shuffle; together they cover the whole register.
    if constexpr (kThresholds == 4) {
        const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at(0)));
        const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at(1)));
        return _mm512_mask_broadcast_i64x4(_mm512_castsi256_si512(first), 0xF0, second);
    } else {
        static_assert(kThresholds == 2);
        __m512i all = _mm512_castsi128_si512(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at(0))));
        for (std::size_t text = 1; text < 4; ++text)
            all = _mm512_mask_broadcast_i64x2(all, static_cast<__mmask8>(3u << (2 * text)),
                                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(at(text))));
        return all;
    }
}

// The rows of each lane: those of `low` and those of `high` within lastWord, each
// word's bits flipped by `flip` first.
template <std::size_t kRegisters>
QORN_AVX512 inline void rowsOf(const __m512i* low, const __m512i* high, std::uint64_t lastWord, std::uint64_t flip,
                               std::size_t* rows) {
    alignas(64) std::uint64_t lows[kRegisters * kLanesPerRegister], highs[kRegisters * kLanesPerRegister];
    for (std::size_t r = 0; r < kRegisters; ++r) {
        _mm512_store_si512(lows + r * kLanesPerRegister, low[r]);
        _mm512_store_si512(highs + r * kLanesPerRegister, high[r]);
    }
    for (std::size_t lane = 0; lane < kRegisters * kLanesPerRegister; ++lane)
        rows[lane] = static_cast<std::size_t>(__builtin_popcountll(lows[lane] ^ flip) +
                                              __builtin_popcountll((highs[lane] ^ flip) & lastWord));
}

// Where lane `lane` of texts of kThresholds lanes each counts: its text's threshold.
template <std::size_t kThresholds>
constexpr std::size_t countedAt(std::size_t lane) {
    return lane / kThresholds * CheapPairs::kMostThresholds + lane % kThresholds;
}

// The chains of 2 * kChainRegisters texts under the four thresholds.
template <class Symbol>
QORN_AVX512 void chainsOf(const std::uint64_t* masks, std::uint64_t lastWord, const Symbol* const* texts,
                          std::size_t q, std::size_t* chains) {
    constexpr std::size_t kTextsPerRegister = kLanesPerRegister / CheapPairs::kMostThresholds;
    const __m512i ones = _mm512_set1_epi64(-1);
    __m512i low[kChainRegisters], high[kChainRegisters];
    for (std::size_t r = 0; r < kChainRegisters; ++r) low[r] = high[r] = ones;
    for (std::size_t k = 0; k < q; ++k) {
        // Unrolled, so that the chains stay in registers.
#pragma GCC unroll 8
        for (std::size_t r = 0; r < kChainRegisters; ++r) {
            const Symbol* const* these = texts + r * kTextsPerRegister;
            const __m512i maskLow = masksOf<CheapPairs::kMostThresholds>(masks, these, k, 0);
            const __m512i maskHigh = masksOf<CheapPairs::kMostThresholds>(masks, these, k, 1);
            const __m512i uLow = _mm512_and_si512(low[r], maskLow);
            const __m512i uHigh = _mm512_and_si512(high[r], maskHigh);
            const __m512i sumLow = _mm512_add_epi64(low[r], uLow);
            // The low word carries where its sum wrapped below an addend.
            const __mmask8 carry = _mm512_cmplt_epu64_mask(sumLow, uLow);
            __m512i sumHigh = _mm512_add_epi64(high[r], uHigh);
            sumHigh = _mm512_mask_sub_epi64(sumHigh, carry, sumHigh, ones);
            // v - u is v without the masked rows: the sum, or v and not the mask.
            low[r] = _mm512_ternarylogic_epi64(sumLow, low[r], maskLow, kAOrBAndNotC);
            high[r] = _mm512_ternarylogic_epi64(sumHigh, high[r], maskHigh, kAOrBAndNotC);
        }
    }
    // The rows in a chain are those its vector leaves clear.
    std::size_t rows[kChainRegisters * kLanesPerRegister];
    rowsOf<kChainRegisters>(low, high, lastWord, ~std::uint64_t{0}, rows);
    for (std::size_t lane = 0; lane < kChainRegisters * kLanesPerRegister; ++lane)
        chains[countedAt<CheapPairs::kMostThresholds>(lane)] = rows[lane];
}

// The edit distances of kRegisters * 8 / kThresholds texts under kThresholds
// thresholds: the bit-vector form of the one-by-one count, a low and a high word.
template <class Symbol, std::size_t kThresholds, std::size_t kRegisters>
QORN_AVX512 void editsOf(const std::uint64_t* masks, std::uint64_t lastWord, const Symbol* const* texts,
                         std::size_t q, std::size_t* edits) {
    constexpr std::size_t kTextsPerRegister = kLanesPerRegister / kThresholds;
    const __m512i ones = _mm512_set1_epi64(-1), zeros = _mm512_setzero_si512();
    __m512i upLow[kRegisters], upHigh[kRegisters], downLow[kRegisters], downHigh[kRegisters];
    for (std::size_t r = 0; r < kRegisters; ++r) {
        upLow[r] = upHigh[r] = ones;
        downLow[r] = downHigh[r] = zeros;
    }
    for (std::size_t k = 0; k < q; ++k) {
#pragma GCC unroll 8
        for (std::size_t r = 0; r < kRegisters; ++r) {
            const Symbol* const* these = texts + r * kTextsPerRegister;
            const __m512i xLow = _mm512_or_si512(masksOf<kThresholds>(masks, these, k, 0), downLow[r]);
            const __m512i xHigh = _mm512_or_si512(masksOf<kThresholds>(masks, these, k, 1), downHigh[r]);
            const __m512i sumLow = _mm512_add_epi64(_mm512_and_si512(xLow, upLow[r]), upLow[r]);
            const __mmask8 carry = _mm512_cmplt_epu64_mask(sumLow, upLow[r]);
            __m512i sumHigh = _mm512_add_epi64(_mm512_and_si512(xHigh, upHigh[r]), upHigh[r]);
            sumHigh = _mm512_mask_sub_epi64(sumHigh, carry, sumHigh, ones);
            // (sum ^ up) | x
            const __m512i diagonalLow = _mm512_ternarylogic_epi64(sumLow, upLow[r], xLow, 0xBE);
            const __m512i diagonalHigh = _mm512_ternarylogic_epi64(sumHigh, upHigh[r], xHigh, 0xBE);
            const __m512i risesFromLeftLow = _mm512_ternarylogic_epi64(downLow[r], diagonalLow, upLow[r], kAOrNotBOrC);
            const __m512i risesFromLeftHigh =
                _mm512_ternarylogic_epi64(downHigh[r], diagonalHigh, upHigh[r], kAOrNotBOrC);
            const __m512i fallsFromLeftLow = _mm512_and_si512(diagonalLow, upLow[r]);
            const __m512i fallsFromLeftHigh = _mm512_and_si512(diagonalHigh, upHigh[r]);
            // Shifted up a row; along the top row the matrix rises by one a column.
            const __m512i risesLow = _mm512_shldi_epi64(risesFromLeftLow, ones, 1);
            const __m512i risesHigh = _mm512_shldi_epi64(risesFromLeftHigh, risesFromLeftLow, 1);
            const __m512i fallsLow = _mm512_add_epi64(fallsFromLeftLow, fallsFromLeftLow);
            const __m512i fallsHigh = _mm512_shldi_epi64(fallsFromLeftHigh, fallsFromLeftLow, 1);
            upLow[r] = _mm512_ternarylogic_epi64(fallsLow, diagonalLow, risesLow, kAOrNotBOrC);
            upHigh[r] = _mm512_ternarylogic_epi64(fallsHigh, diagonalHigh, risesHigh, kAOrNotBOrC);
            downLow[r] = _mm512_and_si512(risesLow, diagonalLow);
            downHigh[r] = _mm512_and_si512(risesHigh, diagonalHigh);
        }
    }
    // q plus the rises less the falls down the last column.
    std::size_t rises[kRegisters * kLanesPerRegister], falls[kRegisters * kLanesPerRegister];
    rowsOf<kRegisters>(upLow, upHigh, lastWord, 0, rises);
    rowsOf<kRegisters>(downLow, downHigh, lastWord, 0, falls);
    for (std::size_t lane = 0; lane < kRegisters * kLanesPerRegister; ++lane)
        edits[countedAt<kThresholds>(lane)] = q + rises[lane] - falls[lane];
}

// kTexts texts at a time, kRegisters registers of each word at once.
template <class Symbol, std::size_t kThresholds, std::size_t kTexts>
void editsInBatches(const std::uint64_t* masks, std::uint64_t lastWord, const Symbol* const* texts, std::size_t q,
                    std::size_t* edits) {
    constexpr std::size_t kTextsPerRegister = kLanesPerRegister / kThresholds;
    constexpr std::size_t kRegisters =
        kTexts / kTextsPerRegister < kEditRegisters ? kTexts / kTextsPerRegister : kEditRegisters;
    static_assert(kTexts % (kRegisters * kTextsPerRegister) == 0);
    for (std::size_t first = 0; first < kTexts; first += kRegisters * kTextsPerRegister)
        editsOf<Symbol, kThresholds, kRegisters>(masks, lastWord, texts + first, q,
                                                 edits + first * CheapPairs::kMostThresholds);
}

}  // namespace

template <class Symbol>
void twoWordChains(const std::uint64_t* masks, std::uint64_t lastWord, const Symbol* const* texts, std::size_t count,
            std::size_t q, std::size_t* chains) {
    constexpr std::size_t kGroup = kChainRegisters * (kLanesPerRegister / CheapPairs::kMostThresholds);
    static_assert(CheapPairs::kBatch % kGroup == 0);
    for (std::size_t first = 0; first < count; first += kGroup)
        chainsOf<Symbol>(masks, lastWord, texts + first, q, chains + first * CheapPairs::kMostThresholds);
}

template <class Symbol>
void twoWordEdits(const std::uint64_t* masks, std::size_t thresholds, std::uint64_t lastWord, const Symbol* const* texts,
           std::size_t count, std::size_t q, std::size_t* edits) {
    constexpr std::size_t kHalf = CheapPairs::kBatch / 2;
    // Two thresholds or fewer take the layout of two: twice the texts a register.
    const bool two = thresholds <= 2;
    if (count <= kHalf) {
        if (two) editsInBatches<Symbol, 2, kHalf>(masks, lastWord, texts, q, edits);
        else editsInBatches<Symbol, 4, kHalf>(masks, lastWord, texts, q, edits);
    } else {
        if (two) editsInBatches<Symbol, 2, CheapPairs::kBatch>(masks, lastWord, texts, q, edits);
        else editsInBatches<Symbol, 4, CheapPairs::kBatch>(masks, lastWord, texts, q, edits);
    }
}

#else

bool available() { return false; }
template <class Symbol>
void twoWordChains(const std::uint64_t*, std::uint64_t, const Symbol* const*, std::size_t, std::size_t, std::size_t*) {}
template <class Symbol>
void twoWordEdits(const std::uint64_t*, std::size_t, std::uint64_t, const Symbol* const*, std::size_t, std::size_t,
           std::size_t*) {}

#endif

template void twoWordChains(const std::uint64_t*, std::uint64_t, const char* const*, std::size_t, std::size_t,
                     std::size_t*);
template void twoWordChains(const std::uint64_t*, std::uint64_t, const char16_t* const*, std::size_t, std::size_t,
                     std::size_t*);
template void twoWordEdits(const std::uint64_t*, std::size_t, std::uint64_t, const char* const*, std::size_t, std::size_t,
                    std::size_t*);
template void twoWordEdits(const std::uint64_t*, std::size_t, std::uint64_t, const char16_t* const*, std::size_t,
                    std::size_t, std::size_t*);

}  // namespace qorn::cheap_pairs_avx512
