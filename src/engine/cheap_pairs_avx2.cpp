// The chains of cheap pairs in AVX2: the four thresholds' chains side by side in the
// four 64-bit lanes of a register, one register a word of rows; the carry of the
// addition runs from the first word to the second by an unsigned comparison. Up to 32
// rows, the four chains of a text fill 16- or 32-bit fields of one lane, and a register
// carries four or two texts.

#include "cheap_pairs_widths.hpp"
#include "cpu.hpp"

#if QORN_VECTOR_KERNELS

#include <immintrin.h>

#include <type_traits>

namespace qorn::cheap_pairs_avx2 {

namespace {
// Chains come in groups of eight texts, as many groups as a call's texts fill: the
// one-word form carries a group at once, their eight chains overlapping; the two-word
// form, two registers a text, four at once, as many as the registers hold besides the
// masks without spilling.
constexpr std::size_t kChainsBatch = 8;
constexpr std::size_t kWideBatch = 4;
static_assert(CheapPairs::kBatch % kChainsBatch == 0 && kChainsBatch % kWideBatch == 0);
// Edit distances: a call of this many texts or fewer fills half the registers, where
// the whole batch would compute its first text again. Sixteen texts keep two registers
// of 16-bit fields and four of 32-bit ones in flight, enough for their chains of
// dependent operations to overlap.
constexpr std::size_t kSmallEditsBatch = CheapPairs::kBatch / 2;
}  // namespace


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

// A group of desired strings at once: their chains do not depend on one another, so
// the processor overlaps them, where one alone would wait on each addition.
template <class Symbol>
QORN_AVX2 void oneWord(const std::uint64_t* masks, std::uint64_t lastWord, const Symbol* const* texts,
                       std::size_t q, std::size_t* chains) {
    __m256i v[kChainsBatch];
    for (std::size_t b = 0; b < kChainsBatch; ++b) v[b] = _mm256_set1_epi64x(-1);
    for (std::size_t k = 0; k < q; ++k) {
        for (std::size_t b = 0; b < kChainsBatch; ++b) {
            const __m256i mask =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(masks + lockstep::indexOf(texts[b][k]) * 4));
            const __m256i u = _mm256_and_si256(v[b], mask);
            v[b] = _mm256_or_si256(_mm256_add_epi64(v[b], u), _mm256_sub_epi64(v[b], u));
        }
    }
    for (std::size_t b = 0; b < kChainsBatch; ++b) countChains(v[b], lastWord, chains + 4 * b, false);
}

template <class Symbol>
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
            const __m256i uLow = _mm256_and_si256(low[b], maskLow);
            const __m256i uHigh = _mm256_and_si256(high[b], maskHigh);
            const __m256i sumLow = _mm256_add_epi64(low[b], uLow);
            // The low word carries when its sum wrapped below an addend: compared
            // unsigned, as signed numbers with the sign bit flipped; -1 where it does.
            const __m256i carry = _mm256_cmpgt_epi64(_mm256_xor_si256(uLow, sign), _mm256_xor_si256(sumLow, sign));
            const __m256i sumHigh = _mm256_sub_epi64(_mm256_add_epi64(high[b], uHigh), carry);
            low[b] = _mm256_or_si256(sumLow, _mm256_sub_epi64(low[b], uLow));
            high[b] = _mm256_or_si256(sumHigh, _mm256_sub_epi64(high[b], uHigh));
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

// A group of desired strings, kFieldRows rows a field: each register holds 64 /
// kFieldRows texts' four thresholds, and the registers' chains overlap.
template <class Symbol, std::size_t kFieldRows>
QORN_AVX2 void packed(const std::uint64_t* masks, std::uint64_t lastWord, const Symbol* const* texts,
                      std::size_t q, std::size_t* chains) {
    constexpr std::size_t kTextsPerRegister = 256 / (kFieldRows * CheapPairs::kMostThresholds);
    constexpr std::size_t kRegisters = kChainsBatch / kTextsPerRegister;
    __m256i v[kRegisters];
    for (std::size_t r = 0; r < kRegisters; ++r) v[r] = _mm256_set1_epi64x(-1);
    for (std::size_t k = 0; k < q; ++k) {
        for (std::size_t r = 0; r < kRegisters; ++r) {
            const Symbol* const* these = texts + r * kTextsPerRegister;
            __m256i mask;
            if constexpr (kFieldRows == 16) mask = packedMasks16(masks, these, k);
            else mask = packedMasks32(masks, these, k);
            const __m256i u = _mm256_and_si256(v[r], mask);
            if constexpr (kFieldRows == 16)
                v[r] = _mm256_or_si256(_mm256_add_epi16(v[r], u), _mm256_sub_epi16(v[r], u));
            else
                v[r] = _mm256_or_si256(_mm256_add_epi32(v[r], u), _mm256_sub_epi32(v[r], u));
        }
    }
    // Field t of text d lies at field d * kMostThresholds + t across the registers.
    using Field = std::conditional_t<kFieldRows == 16, std::uint16_t, std::uint32_t>;
    alignas(32) Field fields[kRegisters * 256 / kFieldRows];
    for (std::size_t r = 0; r < kRegisters; ++r)
        _mm256_store_si256(reinterpret_cast<__m256i*>(fields) + r, v[r]);
    for (std::size_t f = 0; f < kChainsBatch * CheapPairs::kMostThresholds; ++f)
        chains[f] = static_cast<std::size_t>(__builtin_popcountll(~std::uint64_t{fields[f]} & lastWord));
}


// Unit-cost edit distances between the rows and a desired string, a pair being free
// under the threshold, in bit-vector form: `up` and `down` hold the rows where the
// matrix's last column rises or falls by one from the row above. Each field (of
// kFieldRows bits) is a text's threshold; fields carry and shift nothing between them.
// The distance is then q plus the rises less the falls over the field's rows.
template <std::size_t kFieldRows>
QORN_AVX2 inline __m256i addFields(__m256i a, __m256i b) {
    if constexpr (kFieldRows == 16) return _mm256_add_epi16(a, b);
    else if constexpr (kFieldRows == 32) return _mm256_add_epi32(a, b);
    else return _mm256_add_epi64(a, b);
}
template <std::size_t kFieldRows>
QORN_AVX2 inline __m256i shiftFieldsUp(__m256i a) {
    if constexpr (kFieldRows == 16) return _mm256_slli_epi16(a, 1);
    else if constexpr (kFieldRows == 32) return _mm256_slli_epi32(a, 1);
    else return _mm256_slli_epi64(a, 1);
}
template <std::size_t kFieldRows>
QORN_AVX2 inline __m256i fieldsOfOne() {
    if constexpr (kFieldRows == 16) return _mm256_set1_epi16(1);
    else if constexpr (kFieldRows == 32) return _mm256_set1_epi32(1);
    else return _mm256_set1_epi64x(1);
}

// One column of the edit matrix for `eq`, the rows whose pair with the column's symbol
// is free.
template <std::size_t kFieldRows>
QORN_AVX2 inline void editsColumn(__m256i eq, __m256i& up, __m256i& down) {
    const __m256i ones = _mm256_set1_epi64x(-1);
    const __m256i x = _mm256_or_si256(eq, down);
    const __m256i diagonal =
        _mm256_or_si256(_mm256_xor_si256(addFields<kFieldRows>(_mm256_and_si256(x, up), up), up), x);
    const __m256i risesFromLeft = _mm256_or_si256(down, _mm256_xor_si256(_mm256_or_si256(diagonal, up), ones));
    const __m256i fallsFromLeft = _mm256_and_si256(diagonal, up);
    // Along the top row the matrix rises by one a column.
    const __m256i rises = _mm256_or_si256(shiftFieldsUp<kFieldRows>(risesFromLeft), fieldsOfOne<kFieldRows>());
    const __m256i falls = shiftFieldsUp<kFieldRows>(fallsFromLeft);
    up = _mm256_or_si256(falls, _mm256_xor_si256(_mm256_or_si256(diagonal, rises), ones));
    down = _mm256_and_si256(rises, diagonal);
}

// The first kBits bits of a symbol's group of masks (`stride` words a symbol), for as
// many texts as fill a register side by side, from texts[0]: the fields of a text's
// thresholds.
template <std::size_t kBits, class Symbol>
QORN_AVX2 inline __m256i leadingBits(const std::uint64_t* masks, std::size_t stride, const Symbol* const* texts,
                                     std::size_t k) {
    const auto group = [&](std::size_t text) { return masks + lockstep::indexOf(texts[text][k]) * stride; };
    if constexpr (kBits == 256) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(group(0)));
    } else if constexpr (kBits == 128) {
        return _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(group(0)))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(group(1))), 1);
    } else if constexpr (kBits == 64) {
        return _mm256_set_epi64x(static_cast<long long>(*group(3)), static_cast<long long>(*group(2)),
                                 static_cast<long long>(*group(1)), static_cast<long long>(*group(0)));
    } else {
        static_assert(kBits == 32);
        const auto low = [&](std::size_t text) { return static_cast<int>(static_cast<std::uint32_t>(*group(text))); };
        return _mm256_set_epi32(low(7), low(6), low(5), low(4), low(3), low(2), low(1), low(0));
    }
}

// The edit distances of the texts of kRegisters registers of kThresholds fields each
// (Field wide), from the rows where the last column rises (`up`) and falls (`down`): q
// plus the rises less the falls, the last word's rows within lastWord. With `upHigh`
// and `downHigh` a text's fields take a low word (all its rows) and a high one.
template <class Field, std::size_t kThresholds, std::size_t kRegisters>
QORN_AVX2 inline void editsOfFields(const __m256i* up, const __m256i* down, const __m256i* upHigh,
                                    const __m256i* downHigh, std::uint64_t lastWord, std::size_t q,
                                    std::size_t* edits) {
    constexpr std::size_t kFields = kRegisters * 32 / sizeof(Field);
    alignas(32) Field rises[kFields], falls[kFields], risesHigh[kFields], fallsHigh[kFields];
    for (std::size_t r = 0; r < kRegisters; ++r) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(rises) + r, up[r]);
        _mm256_store_si256(reinterpret_cast<__m256i*>(falls) + r, down[r]);
        if (upHigh != nullptr) {
            _mm256_store_si256(reinterpret_cast<__m256i*>(risesHigh) + r, upHigh[r]);
            _mm256_store_si256(reinterpret_cast<__m256i*>(fallsHigh) + r, downHigh[r]);
        }
    }
    const std::uint64_t lowRows = upHigh != nullptr ? ~std::uint64_t{0} : lastWord;
    // Field t of the d-th text here lies at field d * kThresholds + t.
    for (std::size_t d = 0; d < kFields / kThresholds; ++d)
        for (std::size_t t = 0; t < kThresholds; ++t) {
            const std::size_t f = d * kThresholds + t;
            std::size_t count = q + static_cast<std::size_t>(__builtin_popcountll(std::uint64_t{rises[f]} & lowRows)) -
                                static_cast<std::size_t>(__builtin_popcountll(std::uint64_t{falls[f]} & lowRows));
            if (upHigh != nullptr)
                count = count + static_cast<std::size_t>(__builtin_popcountll(risesHigh[f] & lastWord)) -
                        static_cast<std::size_t>(__builtin_popcountll(fallsHigh[f] & lastWord));
            edits[d * CheapPairs::kMostThresholds + t] = count;
        }
}

// The edit distances of kTexts texts under kThresholds thresholds, each in a field of
// kFieldRows rows (all the rows): 256 / (kFieldRows * kThresholds) texts a register, at
// most four registers at once for want of more.
template <class Symbol, std::size_t kFieldRows, std::size_t kThresholds, std::size_t kTexts>
QORN_AVX2 void editsInFields(const std::uint64_t* masks, std::size_t stride, std::uint64_t lastWord,
                             const Symbol* const* texts, std::size_t q, std::size_t* edits) {
    constexpr std::size_t kTextsPerRegister = 256 / (kFieldRows * kThresholds);
    constexpr std::size_t kRegisters = kTexts / kTextsPerRegister < 4 ? kTexts / kTextsPerRegister : 4;
    using Field = std::conditional_t<kFieldRows == 16, std::uint16_t,
                                     std::conditional_t<kFieldRows == 32, std::uint32_t, std::uint64_t>>;
    for (std::size_t firstText = 0; firstText < kTexts; firstText += kRegisters * kTextsPerRegister) {
        __m256i up[kRegisters], down[kRegisters];
        for (std::size_t r = 0; r < kRegisters; ++r) {
            up[r] = _mm256_set1_epi64x(-1);
            down[r] = _mm256_setzero_si256();
        }
        for (std::size_t k = 0; k < q; ++k)
            for (std::size_t r = 0; r < kRegisters; ++r)
                editsColumn<kFieldRows>(leadingBits<kFieldRows * kThresholds>(
                                            masks, stride, texts + firstText + r * kTextsPerRegister, k),
                                        up[r], down[r]);
        editsOfFields<Field, kThresholds, kRegisters>(up, down, nullptr, nullptr, lastWord, q,
                                                      edits + firstText * CheapPairs::kMostThresholds);
    }
}

// Up to 128 rows: each text a low and a high word of kThresholds fields, 256 / (64 *
// kThresholds) texts a register, two registers at once; the addition carries and the
// shifts move a bit from the low word to the high.
template <class Symbol, std::size_t kThresholds, std::size_t kTexts>
QORN_AVX2 void editsTwoWords(const std::uint64_t* masks, std::uint64_t lastWord, const Symbol* const* texts,
                             std::size_t q, std::size_t* edits) {
    constexpr std::size_t kTextsPerRegister = 256 / (64 * kThresholds), kRegisters = 2;
    constexpr std::size_t kStride = 2 * CheapPairs::kMostThresholds, kBits = 64 * kThresholds;
    const __m256i ones = _mm256_set1_epi64x(-1), one = _mm256_set1_epi64x(1);
    const __m256i sign = _mm256_set1_epi64x(static_cast<long long>(std::uint64_t{1} << 63));
    for (std::size_t firstText = 0; firstText < kTexts; firstText += kRegisters * kTextsPerRegister) {
        __m256i upLow[kRegisters], upHigh[kRegisters], downLow[kRegisters], downHigh[kRegisters];
        for (std::size_t r = 0; r < kRegisters; ++r) {
            upLow[r] = upHigh[r] = ones;
            downLow[r] = downHigh[r] = _mm256_setzero_si256();
        }
        for (std::size_t k = 0; k < q; ++k) {
            for (std::size_t r = 0; r < kRegisters; ++r) {
                const Symbol* const* these = texts + firstText + r * kTextsPerRegister;
                const __m256i eqLow = leadingBits<kBits>(masks, kStride, these, k);
                const __m256i eqHigh = leadingBits<kBits>(masks + CheapPairs::kMostThresholds, kStride, these, k);
                const __m256i xLow = _mm256_or_si256(eqLow, downLow[r]);
                const __m256i xHigh = _mm256_or_si256(eqHigh, downHigh[r]);
                const __m256i sumLow = _mm256_add_epi64(_mm256_and_si256(xLow, upLow[r]), upLow[r]);
                // -1 where the low word's sum wrapped (compared unsigned, the sign bits flipped).
                const __m256i carry =
                    _mm256_cmpgt_epi64(_mm256_xor_si256(upLow[r], sign), _mm256_xor_si256(sumLow, sign));
                const __m256i sumHigh =
                    _mm256_sub_epi64(_mm256_add_epi64(_mm256_and_si256(xHigh, upHigh[r]), upHigh[r]), carry);
                const __m256i diagonalLow = _mm256_or_si256(_mm256_xor_si256(sumLow, upLow[r]), xLow);
                const __m256i diagonalHigh = _mm256_or_si256(_mm256_xor_si256(sumHigh, upHigh[r]), xHigh);
                const __m256i risesFromLeftLow =
                    _mm256_or_si256(downLow[r], _mm256_xor_si256(_mm256_or_si256(diagonalLow, upLow[r]), ones));
                const __m256i risesFromLeftHigh =
                    _mm256_or_si256(downHigh[r], _mm256_xor_si256(_mm256_or_si256(diagonalHigh, upHigh[r]), ones));
                const __m256i fallsFromLeftLow = _mm256_and_si256(diagonalLow, upLow[r]);
                const __m256i fallsFromLeftHigh = _mm256_and_si256(diagonalHigh, upHigh[r]);
                const __m256i risesHigh =
                    _mm256_or_si256(_mm256_slli_epi64(risesFromLeftHigh, 1), _mm256_srli_epi64(risesFromLeftLow, 63));
                const __m256i risesLow = _mm256_or_si256(_mm256_slli_epi64(risesFromLeftLow, 1), one);
                const __m256i fallsHigh =
                    _mm256_or_si256(_mm256_slli_epi64(fallsFromLeftHigh, 1), _mm256_srli_epi64(fallsFromLeftLow, 63));
                const __m256i fallsLow = _mm256_slli_epi64(fallsFromLeftLow, 1);
                upLow[r] = _mm256_or_si256(fallsLow, _mm256_xor_si256(_mm256_or_si256(diagonalLow, risesLow), ones));
                upHigh[r] =
                    _mm256_or_si256(fallsHigh, _mm256_xor_si256(_mm256_or_si256(diagonalHigh, risesHigh), ones));
                downLow[r] = _mm256_and_si256(risesLow, diagonalLow);
                downHigh[r] = _mm256_and_si256(risesHigh, diagonalHigh);
            }
        }
        editsOfFields<std::uint64_t, kThresholds, kRegisters>(upLow, downLow, upHigh, downHigh, lastWord, q,
                                                              edits + firstText * CheapPairs::kMostThresholds);
    }
}

}  // namespace

template <class Symbol>
void packedChains(const std::uint64_t* masks, std::size_t fieldRows, std::uint64_t lastWord,
                  const Symbol* const* texts, std::size_t count, std::size_t q, std::size_t* chains) {
    for (std::size_t first = 0; first < count; first += kChainsBatch) {
        std::size_t* theirs = chains + first * CheapPairs::kMostThresholds;
        if (fieldRows == 16) packed<Symbol, 16>(masks, lastWord, texts + first, q, theirs);
        else packed<Symbol, 32>(masks, lastWord, texts + first, q, theirs);
    }
}

template <class Symbol, std::size_t kTexts>
void editsOf(const std::uint64_t* masks, std::size_t fieldRows, std::size_t words, std::size_t thresholds,
             std::uint64_t lastWord, const Symbol* const* texts, std::size_t q, std::size_t* edits) {
    // Two thresholds or fewer take the layouts of two: twice the texts a register.
    const bool two = thresholds <= 2;
    // A symbol's packed masks take one word (16-bit fields) or two (32-bit fields).
    if (fieldRows == 16) {
        if (two) editsInFields<Symbol, 16, 2, kTexts>(masks, 1, lastWord, texts, q, edits);
        else editsInFields<Symbol, 16, 4, kTexts>(masks, 1, lastWord, texts, q, edits);
    } else if (fieldRows == 32) {
        if (two) editsInFields<Symbol, 32, 2, kTexts>(masks, 2, lastWord, texts, q, edits);
        else editsInFields<Symbol, 32, 4, kTexts>(masks, 2, lastWord, texts, q, edits);
    } else if (words == 1) {
        constexpr std::size_t kStride = CheapPairs::kMostThresholds;
        if (two) editsInFields<Symbol, 64, 2, kTexts>(masks, kStride, lastWord, texts, q, edits);
        else editsInFields<Symbol, 64, 4, kTexts>(masks, kStride, lastWord, texts, q, edits);
    } else {
        if (two) editsTwoWords<Symbol, 2, kTexts>(masks, lastWord, texts, q, edits);
        else editsTwoWords<Symbol, 4, kTexts>(masks, lastWord, texts, q, edits);
    }
}

template <class Symbol>
void edits(const std::uint64_t* masks, std::size_t fieldRows, std::size_t words, std::size_t thresholds,
           std::uint64_t lastWord, const Symbol* const* texts, std::size_t count, std::size_t q, std::size_t* edits) {
    if (count <= kSmallEditsBatch)
        editsOf<Symbol, kSmallEditsBatch>(masks, fieldRows, words, thresholds, lastWord, texts, q, edits);
    else editsOf<Symbol, CheapPairs::kBatch>(masks, fieldRows, words, thresholds, lastWord, texts, q, edits);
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
void wideChains(const std::uint64_t* masks, std::size_t words, std::uint64_t lastWord, const Symbol* const* texts,
                std::size_t count, std::size_t q, std::size_t* chains) {
    for (std::size_t group = 0; group < count; group += kChainsBatch) {
        if (words == 1) {
            oneWord<Symbol>(masks, lastWord, texts + group, q, chains + group * CheapPairs::kMostThresholds);
            continue;
        }
        for (std::size_t first = group; first < group + kChainsBatch; first += kWideBatch)
            twoWords<Symbol>(masks, lastWord, texts + first, q, chains + first * CheapPairs::kMostThresholds);
    }
}

template void wideChains(const std::uint64_t*, std::size_t, std::uint64_t, const char* const*, std::size_t,
                         std::size_t, std::size_t*);
template void wideChains(const std::uint64_t*, std::size_t, std::uint64_t, const char16_t* const*, std::size_t,
                         std::size_t, std::size_t*);
template void packedChains(const std::uint64_t*, std::size_t, std::uint64_t, const char* const*, std::size_t,
                           std::size_t, std::size_t*);
template void packedChains(const std::uint64_t*, std::size_t, std::uint64_t, const char16_t* const*, std::size_t,
                           std::size_t, std::size_t*);

template void edits(const std::uint64_t*, std::size_t, std::size_t, std::size_t, std::uint64_t, const char* const*,
                    std::size_t, std::size_t, std::size_t*);
template void edits(const std::uint64_t*, std::size_t, std::size_t, std::size_t, std::uint64_t,
                    const char16_t* const*, std::size_t, std::size_t, std::size_t*);

}  // namespace qorn::cheap_pairs_avx2

#endif
