// Lane L of the vectors holds row firstRow + L. Rows are skewed by one column per
// lane: at step t lane L fills column t - L, so every lane's neighbours above and
// above-left are cells the lane before made in the last two steps, and one step
// fills eight cells whose chains of dependencies run side by side. Lanes outside
// the matrix compute numbers nobody reads.
//
// The values are those of the plain fill: the minimum of three doubles plus a cost
// is exact in any order, and no value is negative, so there is no -0.0 to tell apart.
#include "fill_lanes.hpp"

#if QORN_VECTOR_KERNELS

#include <immintrin.h>

namespace qorn::lanes {

using fill::kLanes;

#define QORN_AVX2 __attribute__((target("avx2")))

namespace {

struct Cells {
    __m256d value;
    __m256i penalty;
};

// One cell per lane from its neighbours above, to the left and above-left. The walk
// leaves a cell upwards when the cell above is strictly below both others, leftwards
// on the same terms, else diagonally (no penalty).
QORN_AVX2 inline Cells step(__m256d up, __m256d left, __m256d diagonal, __m256i upPenalty,
                            __m256i leftPenalty, __m256i diagonalPenalty, __m256d cost) {
    const __m256d upOrDiagonal = _mm256_min_pd(up, diagonal);
    const __m256d leftOrDiagonal = _mm256_min_pd(left, diagonal);
    const __m256d value = _mm256_add_pd(_mm256_min_pd(upOrDiagonal, left), cost);
    const __m256i upWins = _mm256_castpd_si256(_mm256_cmp_pd(up, leftOrDiagonal, _CMP_LT_OQ));
    const __m256i leftWins = _mm256_castpd_si256(_mm256_cmp_pd(left, upOrDiagonal, _CMP_LT_OQ));
    const __m256i one = _mm256_set1_epi64x(1);
    const __m256i viaUp = _mm256_sub_epi64(_mm256_add_epi64(upPenalty, one), diagonalPenalty);
    const __m256i viaLeft = _mm256_sub_epi64(_mm256_add_epi64(leftPenalty, one), diagonalPenalty);
    const __m256i penalty = _mm256_add_epi64(
        diagonalPenalty,
        _mm256_add_epi64(_mm256_and_si256(upWins, viaUp), _mm256_and_si256(leftWins, viaLeft)));
    return {value, penalty};
}

// Lanes moved up by one; lane 0 takes `first`.
QORN_AVX2 inline __m256d shiftIn(__m256d lanes, __m256d first) {
    return _mm256_blend_pd(_mm256_permute4x64_pd(lanes, _MM_SHUFFLE(2, 1, 0, 0)), first, 0b0001);
}
QORN_AVX2 inline __m256i shiftIn(__m256i lanes, __m256i first) {
    return _mm256_blend_epi32(_mm256_permute4x64_epi64(lanes, _MM_SHUFFLE(2, 1, 0, 0)), first,
                              0b00000011);
}
QORN_AVX2 inline __m256d lastLane(__m256d lanes) {
    return _mm256_permute4x64_pd(lanes, _MM_SHUFFLE(3, 3, 3, 3));
}
QORN_AVX2 inline __m256i lastLane(__m256i lanes) {
    return _mm256_permute4x64_epi64(lanes, _MM_SHUFFLE(3, 3, 3, 3));
}

}  // namespace

QORN_AVX2 void fillRows(double* top, std::size_t* topPenalty, const double* profile,
                        std::size_t firstRow, std::size_t rows, std::size_t q) {
    // Lanes 0-3 in the first vector of each pair, lanes 4-7 in the second.
    __m256d last0 = _mm256_setzero_pd(), last1 = _mm256_setzero_pd();
    __m256i lastPenalty0 = _mm256_setzero_si256(), lastPenalty1 = _mm256_setzero_si256();
    // What was "up" one step ago is "above-left" now.
    __m256d diagonal0 = _mm256_setzero_pd(), diagonal1 = _mm256_setzero_pd();
    __m256i diagonalPenalty0 = _mm256_setzero_si256(), diagonalPenalty1 = _mm256_setzero_si256();

    alignas(32) double values[kLanes];
    alignas(32) std::size_t penalties[kLanes];
    const std::size_t lastRow = rows - 1;
    const std::size_t steps = q + lastRow;

    for (std::size_t t = 0; t < steps; ++t) {
        const __m256d up0 = shiftIn(last0, _mm256_broadcast_sd(top + t));
        const __m256d up1 = shiftIn(last1, lastLane(last0));
        const __m256i upPenalty0 =
            shiftIn(lastPenalty0, _mm256_set1_epi64x(static_cast<long long>(topPenalty[t])));
        const __m256i upPenalty1 = shiftIn(lastPenalty1, lastLane(lastPenalty0));
        const __m256d cost0 = _mm256_loadu_pd(profile + kLanes * t);
        const __m256d cost1 = _mm256_loadu_pd(profile + kLanes * t + 4);

        Cells cells0 = step(up0, last0, diagonal0, upPenalty0, lastPenalty0, diagonalPenalty0, cost0);
        Cells cells1 = step(up1, last1, diagonal1, upPenalty1, lastPenalty1, diagonalPenalty1, cost1);

        if (t < kLanes) {
            // Lane t stands in column 0, whose cells build on the cell above alone and
            // from where the walk runs up the column.
            _mm256_store_pd(values, cells0.value);
            _mm256_store_pd(values + 4, cells1.value);
            _mm256_store_si256(reinterpret_cast<__m256i*>(penalties), cells0.penalty);
            _mm256_store_si256(reinterpret_cast<__m256i*>(penalties + 4), cells1.penalty);
            alignas(32) double above[kLanes];
            _mm256_store_pd(above, up0);
            _mm256_store_pd(above + 4, up1);
            values[t] = above[t] + profile[kLanes * t + t];
            penalties[t] = firstRow + t;
            cells0.value = _mm256_load_pd(values);
            cells1.value = _mm256_load_pd(values + 4);
            cells0.penalty = _mm256_load_si256(reinterpret_cast<const __m256i*>(penalties));
            cells1.penalty = _mm256_load_si256(reinterpret_cast<const __m256i*>(penalties + 4));
        }

        // The last row's cell of this step goes back into `top`, behind every cell of
        // it still to be read.
        if (t >= lastRow) {
            _mm256_store_pd(values, cells0.value);
            _mm256_store_pd(values + 4, cells1.value);
            _mm256_store_si256(reinterpret_cast<__m256i*>(penalties), cells0.penalty);
            _mm256_store_si256(reinterpret_cast<__m256i*>(penalties + 4), cells1.penalty);
            top[t - lastRow] = values[lastRow];
            topPenalty[t - lastRow] = penalties[lastRow];
        }

        diagonal0 = up0;
        diagonal1 = up1;
        diagonalPenalty0 = upPenalty0;
        diagonalPenalty1 = upPenalty1;
        last0 = cells0.value;
        last1 = cells1.value;
        lastPenalty0 = cells0.penalty;
        lastPenalty1 = cells1.penalty;
    }
}

}  // namespace qorn::lanes

#else  // other processors take the portable fill

#include <cstdlib>

namespace qorn::lanes {

void fillRows(double*, std::size_t*, const double*, std::size_t, std::size_t, std::size_t) {
    std::abort();
}

}  // namespace qorn::lanes

#endif
