// The chains of cheap pairs and the edit distances in AVX-512. A register's eight 64-bit
// lanes hold two texts' four thresholds (or four texts' two, counting edits): of one
// word of rows (33 to 64), of the low word of two (65 to 128, a second register the
// high words), or of two words of 32-row fields (17 to 32 rows: four texts' four
// thresholds). Twice the texts of an AVX2 register, and twice the registers to keep
// in flight: each column's operations wait 2 cycles on the one before. The low word's
// addition carries into the high word by an unsigned comparison into a mask and an
// addition under it; three-input logic takes the or-and-not combinations of the
// bit-vector forms in one operation each, and the shifts that move a bit from the low
// word into the high take one (VBMI2). Fields of 16 rows stay with AVX2: eight texts a
// register would take eight loads for each. Under a ceiling, a batch's chains end once
// every text's floor lies above it even if each column left joined its chains: on
// lines of text under a tight bound, after about a third of the columns.

#include "cheap_pairs_widths.hpp"
#include "cpu.hpp"

#if QORN_VECTOR_KERNELS

#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace qorn::cheap_pairs_avx512 {

namespace {
constexpr std::size_t kLanesPerRegister = 8;
// The edit distances' words, and so the words of a symbol's masks for them: CheapPairs
// keeps masks by symbol, then word, then threshold.
constexpr std::size_t kWords = 2;
constexpr std::size_t kSymbolStride = kWords * CheapPairs::kMostThresholds;
// Edit matrices' registers of each word computed at once: enough for the processor to
// overlap their columns' chains of dependent operations (the chains compute a whole
// batch at once).
constexpr std::size_t kEditRegisters = 4;
}  // namespace


#define QORN_AVX512 __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl,avx512vbmi2,avx512vpopcntdq")))

namespace {

// Three-input logic, by the truth table over (a, b, c): a | (b & ~c), a | ~(b | c).
constexpr int kAOrBAndNotC = 0xF4;
constexpr int kAOrNotBOrC = 0xF1;

// kPieceWords words from each of the register's texts' symbols at column k, a symbol's
// words `stride` apart from masks: 8 / kPieceWords texts from texts[0], side by side.
template <std::size_t kPieceWords, class Symbol>
QORN_AVX512 inline __m512i piecesOf(const std::uint64_t* masks, std::size_t stride, const Symbol* const* texts,
                                    std::size_t k) {
    const auto at = [&](std::size_t text) { return masks + lockstep::indexOf(texts[text][k]) * stride; };
    // Each text's words broadcast into their place, a load under a mask rather than a
    // shuffle; together they cover the whole register.
    if constexpr (kPieceWords == 4) {
        const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at(0)));
        const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at(1)));
        return _mm512_mask_broadcast_i64x4(_mm512_castsi256_si512(first), 0xF0, second);
    } else {
        static_assert(kPieceWords == 2);
        __m512i all = _mm512_castsi128_si512(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at(0))));
        for (std::size_t text = 1; text < 4; ++text)
            all = _mm512_mask_broadcast_i64x2(all, static_cast<__mmask8>(3u << (2 * text)),
                                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(at(text))));
        return all;
    }
}

// Field by field: fields of 32 rows carry nothing into one another.
template <std::size_t kFieldRows>
QORN_AVX512 inline __m512i addFields(__m512i a, __m512i b) {
    if constexpr (kFieldRows == 32) return _mm512_add_epi32(a, b);
    else return _mm512_add_epi64(a, b);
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

// Columns at least between two looks at whether a batch's chains may end.
constexpr std::size_t kEndCheckColumns = 4;

// The largest over the texts of 64-bit fields (two a register, four lanes each) of
// their chains weighed by `steps` (a lane's threshold's step): the rows the chains hold
// in the low words and, of kWords 2, in the high words within `lastRows`.
template <std::size_t kWords, std::size_t kRegisters>
QORN_AVX512 inline std::int64_t heaviestChains(const __m512i* low, const __m512i* high, __m512i lastRows,
                                               __m512i steps) {
    std::int64_t heaviest = 0;
    for (std::size_t r = 0; r < kRegisters; ++r) {
        // Not a, and b (with c as b): the rows the chain holds within those given.
        constexpr int kNotAAndB = 0x0C;
        const __m512i firstRows = kWords == 2 ? _mm512_set1_epi64(-1) : lastRows;
        __m512i rows = _mm512_popcnt_epi64(_mm512_ternarylogic_epi64(low[r], firstRows, firstRows, kNotAAndB));
        if constexpr (kWords == 2)
            rows = _mm512_add_epi64(
                rows, _mm512_popcnt_epi64(_mm512_ternarylogic_epi64(high[r], lastRows, lastRows, kNotAAndB)));
        // Under full masks: the unmasked forms leave GCC 12 warning of an undefined input.
        constexpr __mmask8 kAll = 0xFF;
        const __m512i weighed = _mm512_maskz_mul_epu32(kAll, rows, steps);
        // Each lane the sum of its text's four: over neighbours, then over pairs of them.
        const __m512i pairs =
            _mm512_add_epi64(weighed, _mm512_maskz_shuffle_epi32(static_cast<__mmask16>(0xFFFF), weighed, _MM_PERM_BADC));
        alignas(64) std::int64_t sums[kLanesPerRegister];
        _mm512_store_si512(sums, _mm512_add_epi64(pairs, _mm512_maskz_permutex_epi64(kAll, pairs, 0x4E)));
        heaviest = std::max({heaviest, sums[0], sums[4]});
    }
    return heaviest;
}

// The chains of CheapPairs::kBatch texts under the four thresholds, in fields of
// kFieldRows rows (32, or 64 for whole words) of kWords words each (two for 65 to 128
// rows, in 64-bit fields). A symbol's masks lie `stride` words apart: the first word's
// four fields from `masks`, the second's (kWords of 2) from masks + 4. The field of
// text d under threshold t is field 4 d + t across the registers, as counted.
template <std::size_t kFieldRows, std::size_t kWords, class Symbol>
QORN_AVX512 void chainsOf(const std::uint64_t* masks, std::size_t stride, std::uint64_t lastWord,
                          const Symbol* const* texts, std::size_t q, std::size_t* chains,
                          const CheapPairs::EarlyEnd* end) {
    static_assert(kFieldRows == 64 || kWords == 1);
    constexpr std::size_t kPieceWords = kFieldRows * CheapPairs::kMostThresholds / 64;
    constexpr std::size_t kTextsPerRegister = kLanesPerRegister / kPieceWords;
    constexpr std::size_t kRegisters = CheapPairs::kBatch / kTextsPerRegister;
    const __m512i ones = _mm512_set1_epi64(-1);
    __m512i low[kRegisters], high[kRegisters];
    for (std::size_t r = 0; r < kRegisters; ++r) low[r] = high[r] = ones;
    // The first look comes where a text that chained none of the columns so far would
    // have its floor above the ceiling. Fields of 32 rows (short readings) never end early.
    std::size_t nextCheck = q;
    __m512i steps = _mm512_setzero_si512();
    if (kFieldRows == 64 && end != nullptr && end->highest > 0) {
        // (q - k) highest < room: at most this many columns left.
        const auto mostLeft = static_cast<std::size_t>((end->room - 1) / end->highest);
        nextCheck = mostLeft >= q ? 0 : q - mostLeft;
        steps = _mm512_set_epi64(end->steps[3], end->steps[2], end->steps[1], end->steps[0], end->steps[3],
                                 end->steps[2], end->steps[1], end->steps[0]);
    }
    const __m512i lastRows = _mm512_set1_epi64(static_cast<long long>(lastWord));
    std::size_t columnsLeft = 0;
    for (std::size_t k = 0; k < q;) {
        if (k == nextCheck) {
            // The heaviest chains grow by the highest threshold a column at most, so
            // with `slack` left they end no sooner than when fewer columns than
            // slack / highest remain.
            const std::int64_t slack = end->room - heaviestChains<kWords, kRegisters>(low, high, lastRows, steps);
            if (slack > 0 && static_cast<std::int64_t>(q - k) * end->highest < slack) {
                columnsLeft = q - k;
                break;
            }
            const auto mostLeft = slack > 0 ? static_cast<std::size_t>((slack - 1) / end->highest) : 0;
            nextCheck = std::max(k + kEndCheckColumns, mostLeft >= q ? 0 : q - mostLeft);
        }
        const std::size_t until = nextCheck > k && nextCheck < q ? nextCheck : q;
        for (; k < until; ++k) {
            // Unrolled, so that the chains stay in registers.
#pragma GCC unroll 8
            for (std::size_t r = 0; r < kRegisters; ++r) {
                const Symbol* const* these = texts + r * kTextsPerRegister;
                const __m512i maskLow = piecesOf<kPieceWords>(masks, stride, these, k);
                const __m512i uLow = _mm512_and_si512(low[r], maskLow);
                const __m512i sumLow = addFields<kFieldRows>(low[r], uLow);
                // v - u is v without the masked rows: the sum, or v and not the mask.
                low[r] = _mm512_ternarylogic_epi64(sumLow, low[r], maskLow, kAOrBAndNotC);
                if constexpr (kWords == 2) {
                    const __m512i maskHigh = piecesOf<kPieceWords>(masks + CheapPairs::kMostThresholds, stride, these, k);
                    const __m512i uHigh = _mm512_and_si512(high[r], maskHigh);
                    // The low word carries where its sum wrapped below an addend.
                    const __mmask8 carry = _mm512_cmplt_epu64_mask(sumLow, uLow);
                    __m512i sumHigh = _mm512_add_epi64(high[r], uHigh);
                    sumHigh = _mm512_mask_sub_epi64(sumHigh, carry, sumHigh, ones);
                    high[r] = _mm512_ternarylogic_epi64(sumHigh, high[r], maskHigh, kAOrBAndNotC);
                }
            }
        }
    }
    // The rows in a chain are those its vector leaves clear.
    using Field = std::conditional_t<kFieldRows == 32, std::uint32_t, std::uint64_t>;
    constexpr std::size_t kFields = CheapPairs::kBatch * CheapPairs::kMostThresholds;
    alignas(64) Field lows[kFields], highs[kFields];
    for (std::size_t r = 0; r < kRegisters; ++r) {
        _mm512_store_si512(lows + r * 64 / sizeof(Field), low[r]);
        _mm512_store_si512(highs + r * 64 / sizeof(Field), high[r]);
    }
    for (std::size_t f = 0; f < kFields; ++f) {
        // One word: its rows are lastWord's; two: all of the first and lastWord's of the second.
        const std::uint64_t firstRows = kWords == 2 ? ~std::uint64_t{0} : lastWord;
        const std::uint64_t secondRows = kWords == 2 ? lastWord : 0;
        chains[f] = columnsLeft + static_cast<std::size_t>(__builtin_popcountll(~std::uint64_t{lows[f]} & firstRows) +
                                                           __builtin_popcountll(~std::uint64_t{highs[f]} & secondRows));
    }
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
            const __m512i eqLow = piecesOf<kThresholds>(masks, kSymbolStride, these, k);
            const __m512i eqHigh = piecesOf<kThresholds>(masks + CheapPairs::kMostThresholds, kSymbolStride, these, k);
            const __m512i xLow = _mm512_or_si512(eqLow, downLow[r]);
            const __m512i xHigh = _mm512_or_si512(eqHigh, downHigh[r]);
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
void chains(const std::uint64_t* masks, std::size_t fieldRows, std::size_t words, std::uint64_t lastWord,
            const Symbol* const* texts, std::size_t q, std::size_t* chains, const CheapPairs::EarlyEnd* end) {
    constexpr std::size_t kStride = CheapPairs::kMostThresholds;
    if (fieldRows == 32) chainsOf<32, 1>(masks, 2, lastWord, texts, q, chains, end);
    else if (words == 1) chainsOf<64, 1>(masks, kStride, lastWord, texts, q, chains, end);
    else chainsOf<64, 2>(masks, 2 * kStride, lastWord, texts, q, chains, end);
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

template void chains(const std::uint64_t*, std::size_t, std::size_t, std::uint64_t, const char* const*, std::size_t,
                     std::size_t*, const CheapPairs::EarlyEnd*);
template void chains(const std::uint64_t*, std::size_t, std::size_t, std::uint64_t, const char16_t* const*,
                     std::size_t, std::size_t*, const CheapPairs::EarlyEnd*);
template void twoWordEdits(const std::uint64_t*, std::size_t, std::uint64_t, const char* const*, std::size_t, std::size_t,
                    std::size_t*);
template void twoWordEdits(const std::uint64_t*, std::size_t, std::uint64_t, const char16_t* const*, std::size_t,
                    std::size_t, std::size_t*);

}  // namespace qorn::cheap_pairs_avx512

#endif
