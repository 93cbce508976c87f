// The lock-step fill in AVX2: sixteen lanes of 16-bit cells. A column's costs come
// sixteen rows at a time: the sixteen lanes' profiles are loaded at those rows and
// transposed, so that each row's costs for all lanes lie in one vector.
#include "lock_step.hpp"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#define QORN_AVX2 __attribute__((target("avx2")))

namespace qorn::lockstep::avx2 {

bool available() {
    static const bool hasAvx2 = __builtin_cpu_supports("avx2");
    return hasAvx2;
}

namespace {

// rows[j] (the bytes of one lane's profile at sixteen rows) become rows[j]: the bytes
// of row j for each of the sixteen lanes.
QORN_AVX2 inline void transpose(__m128i* rows) {
    __m128i a[16], b[16], c[16];
    for (int i = 0; i < 16; i += 2) {
        a[i] = _mm_unpacklo_epi8(rows[i], rows[i + 1]);
        a[i + 1] = _mm_unpackhi_epi8(rows[i], rows[i + 1]);
    }
    for (int i = 0; i < 16; i += 4) {
        b[i] = _mm_unpacklo_epi16(a[i], a[i + 2]);
        b[i + 1] = _mm_unpackhi_epi16(a[i], a[i + 2]);
        b[i + 2] = _mm_unpacklo_epi16(a[i + 1], a[i + 3]);
        b[i + 3] = _mm_unpackhi_epi16(a[i + 1], a[i + 3]);
    }
    for (int i = 0; i < 16; i += 8) {
        for (int j = 0; j < 4; ++j) {
            c[i + 2 * j] = _mm_unpacklo_epi32(b[i + j], b[i + j + 4]);
            c[i + 2 * j + 1] = _mm_unpackhi_epi32(b[i + j], b[i + j + 4]);
        }
    }
    for (int j = 0; j < 8; ++j) {
        rows[2 * j] = _mm_unpacklo_epi64(c[j], c[j + 8]);
        rows[2 * j + 1] = _mm_unpackhi_epi64(c[j], c[j + 8]);
    }
}

template <Recurrence kRecurrence, bool kRepeated>
QORN_AVX2 void fillWith(const std::uint8_t* const* profiles, std::size_t p, std::size_t q, const Moves& moves,
                        std::uint16_t limit, std::uint16_t* last, Workspace& workspace) {
    workspace.columns.resize(2 * (p + 1) * kLanes);
    auto* left = reinterpret_cast<__m256i*>(workspace.columns.data());
    auto* column = left + (p + 1);
    const __m256i above = _mm256_set1_epi16(static_cast<short>(kAbove));
    const __m256i dropped = _mm256_set1_epi16(static_cast<short>(moves.dropped));
    const __m256i extra = _mm256_set1_epi16(static_cast<short>(moves.extra));
    const __m256i repeated = _mm256_set1_epi16(static_cast<short>(moves.repeated));
    const __m256i limits = _mm256_set1_epi16(static_cast<short>(limit));

    // Column -1.
    _mm256_storeu_si256(left, _mm256_setzero_si256());
    for (std::size_t i = 1; i <= p; ++i)
        _mm256_storeu_si256(left + i, kRecurrence == Recurrence::edits
                                          ? _mm256_adds_epu16(_mm256_loadu_si256(left + i - 1), extra)
                                          : above);

    for (std::size_t k = 0; k < q; ++k) {
        const std::uint8_t* const* lanes = profiles + k * kLanes;
        __m256i up = kRecurrence == Recurrence::edits ? _mm256_adds_epu16(_mm256_loadu_si256(left), dropped) : above;
        _mm256_storeu_si256(column, up);
        __m256i lowest = up;
        __m256i diagonal = _mm256_loadu_si256(left);
        for (std::size_t first = 0; first < p; first += kLanes) {
            __m128i rows[kLanes];
            for (std::size_t lane = 0; lane < kLanes; ++lane)
                rows[lane] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes[lane] + first));
            transpose(rows);
            const std::size_t end = first + kLanes < p ? first + kLanes : p;
            for (std::size_t i = first; i < end; ++i) {
                const __m256i cost = _mm256_cvtepu8_epi16(rows[i - first]);
                const __m256i beside = _mm256_loadu_si256(left + i + 1);
                __m256i value;
                if (kRecurrence == Recurrence::edits) {
                    __m256i vertical = extra, horizontal = dropped;
                    if (kRepeated) {
                        const __m256i again = _mm256_adds_epu16(cost, repeated);
                        vertical = _mm256_min_epu16(vertical, again);
                        horizontal = _mm256_min_epu16(horizontal, again);
                    }
                    value = _mm256_min_epu16(_mm256_adds_epu16(diagonal, cost), _mm256_adds_epu16(up, vertical));
                    value = _mm256_min_epu16(value, _mm256_adds_epu16(beside, horizontal));
                } else {
                    value = _mm256_adds_epu16(_mm256_min_epu16(_mm256_min_epu16(diagonal, up), beside), cost);
                }
                _mm256_storeu_si256(column + i + 1, value);
                lowest = _mm256_min_epu16(lowest, value);
                diagonal = beside;
                up = value;
            }
        }
        // Every lane whose lowest cell lies above the limit is out: when all are, so is
        // the group.
        const __m256i within = _mm256_cmpeq_epi16(_mm256_min_epu16(lowest, limits), lowest);
        if (_mm256_movemask_epi8(within) == 0) {
            for (std::size_t lane = 0; lane < kLanes; ++lane) last[lane] = kAbove;
            return;
        }
        __m256i* swapped = left;
        left = column;
        column = swapped;
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(last), _mm256_loadu_si256(left + p));
}

}  // namespace

void fill(Recurrence recurrence, const std::uint8_t* const* profiles, std::size_t p, std::size_t q,
          const Moves& moves, std::uint16_t limit, std::uint16_t* last, Workspace& workspace) {
    if (recurrence == Recurrence::warp)
        fillWith<Recurrence::warp, false>(profiles, p, q, moves, limit, last, workspace);
    else if (moves.repeated == kAbove)
        fillWith<Recurrence::edits, false>(profiles, p, q, moves, limit, last, workspace);
    else
        fillWith<Recurrence::edits, true>(profiles, p, q, moves, limit, last, workspace);
}

}  // namespace qorn::lockstep::avx2

#else

namespace qorn::lockstep::avx2 {
bool available() { return false; }
void fill(Recurrence, const std::uint8_t* const*, std::size_t, std::size_t, const Moves&, std::uint16_t,
          std::uint16_t*, Workspace&) {}
}  // namespace qorn::lockstep::avx2

#endif
