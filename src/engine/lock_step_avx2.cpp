// The lock-step fill in AVX2: sixteen lanes of 16-bit cells, half of a group. A column's costs come in
// blocks of sixteen rows: the sixteen lanes' profiles are loaded at those rows and
// transposed, so that each row's costs for all lanes lie side by side. The shuffles of
// a transposition all run on one port of the processor, which bounds the fill; taking
// two rows' bytes of a lane as one 16-bit word halves them, and the word splits into
// the two rows' costs by a mask and a shift, which run on the other ports.
#include "cpu.hpp"
#include "lock_step.hpp"
#include "lock_step_widths.hpp"

#if QORN_VECTOR_KERNELS

#include <immintrin.h>

#include <cstddef>
#include <limits>
#include <utility>

#define QORN_AVX2 __attribute__((target("avx2")))
#define QORN_KERNEL_TARGET QORN_AVX2
#include "lock_step_vector.hpp"

namespace qorn::lockstep::avx2 {

namespace {

// Lanes of 16-bit cells in a register: a group of kLanes is filled half at a time.
constexpr std::size_t kRegisterLanes = 16;
static_assert(kLanes == 2 * kRegisterLanes);

// The costs of rows first .. first + 15 of every lane into `rows`, row first + r's
// sixteen lanes in rows[r] as 16-bit words. Vector L holds lane L's sixteen bytes in its
// lower half and lane L + 8's in its upper one, eight words of two rows each; an 8 x 8
// transposition of words in each half brings word m of lanes 0..7 (8..15 above) side
// by side, rows first + 2m (the low bytes) and first + 2m + 1 (the high ones).
QORN_AVX2 inline void gatherBlock(const std::uint8_t* const* lanes, std::size_t first, __m256i* rows) {
    __m256i v[8];
    for (int lane = 0; lane < 8; ++lane)
        v[lane] = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes[lane] + first))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes[lane + 8] + first)), 1);
    __m256i a[8], b[8];
    for (int i = 0; i < 8; i += 2) {
        a[i] = _mm256_unpacklo_epi16(v[i], v[i + 1]);
        a[i + 1] = _mm256_unpackhi_epi16(v[i], v[i + 1]);
    }
    for (int i = 0; i < 8; i += 4) {
        b[i] = _mm256_unpacklo_epi32(a[i], a[i + 2]);
        b[i + 1] = _mm256_unpackhi_epi32(a[i], a[i + 2]);
        b[i + 2] = _mm256_unpacklo_epi32(a[i + 1], a[i + 3]);
        b[i + 3] = _mm256_unpackhi_epi32(a[i + 1], a[i + 3]);
    }
    const __m256i lowBytes = _mm256_set1_epi16(0x00FF);
    // Unaligned stores: a column's entries live in a vector of the workspace.
    for (int j = 0; j < 4; ++j) {
        const __m256i even = _mm256_unpacklo_epi64(b[j], b[j + 4]), odd = _mm256_unpackhi_epi64(b[j], b[j + 4]);
        _mm256_storeu_si256(rows + 4 * j, _mm256_and_si256(even, lowBytes));
        _mm256_storeu_si256(rows + 4 * j + 1, _mm256_srli_epi16(even, 8));
        _mm256_storeu_si256(rows + 4 * j + 2, _mm256_and_si256(odd, lowBytes));
        _mm256_storeu_si256(rows + 4 * j + 3, _mm256_srli_epi16(odd, 8));
    }
}

// Sixteen lanes of 16-bit cells, one column a pass (a register's chain of minima down
// a column runs beside the transpositions of the next block's costs).
struct Avx2 {
    using Cells = __m256i;
    static constexpr std::size_t kLanes = kRegisterLanes;
    static constexpr int kColumns = 1;
    static constexpr std::size_t kCheckEvery = 4;

    QORN_AVX2 static Cells all(std::uint16_t value) { return _mm256_set1_epi16(static_cast<short>(value)); }
    QORN_AVX2 static Cells plus(Cells a, Cells b) { return _mm256_adds_epu16(a, b); }
    QORN_AVX2 static Cells least(Cells a, Cells b) { return _mm256_min_epu16(a, b); }
    QORN_AVX2 static bool anyAtMost(Cells f, Cells limits) {
        return _mm256_movemask_epi8(_mm256_cmpeq_epi16(_mm256_min_epu16(f, limits), f)) != 0;
    }
    QORN_AVX2 static void store(std::uint16_t* last, Cells cells) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(last), cells);
    }
};

// A column's costs by transposition of the lanes' profiles, a block of kBlockRows rows
// (or entries) at a time.
template <class Symbol>
class TransposedCosts {
public:
    template <int kColumns>
    static constexpr std::size_t kStride = 1;
    static constexpr std::size_t kRows = kBlockRows - 1;

    TransposedCosts(const Symbol* const* texts, const std::uint8_t* const* profileOf, const Entries&, std::size_t)
        : texts_(texts), profileOf_(profileOf) {}

    template <int kColumns>
    QORN_AVX2 void start(std::size_t k) {
        static_assert(kColumns == 1);
        for (std::size_t lane = 0; lane < kRegisterLanes; ++lane) lanes_[lane] = profileOf_[indexOf(texts_[lane][k])];
    }
    template <int kColumns>
    QORN_AVX2 void gather(std::size_t from, std::size_t to, std::size_t base, __m256i* costs) const {
        for (std::size_t first = from; first < to; first += kBlockRows) gatherBlock(lanes_, first, costs + (first - base));
    }

private:
    const Symbol* const* texts_;
    const std::uint8_t* const* profileOf_;
    const std::uint8_t* lanes_[kRegisterLanes];
};

// Columns between two checks of the walk's floors, less one.
constexpr std::size_t kCheckEvery = 4;

// The costs of rows first .. first + 3 of four lanes: rows[r] holds row first + r.
QORN_AVX2 inline void gatherWalkRows(const double* const* lanes, std::size_t first, __m256d* rows) {
    const __m256d a0 = _mm256_loadu_pd(lanes[0] + first), a1 = _mm256_loadu_pd(lanes[1] + first);
    const __m256d a2 = _mm256_loadu_pd(lanes[2] + first), a3 = _mm256_loadu_pd(lanes[3] + first);
    const __m256d t0 = _mm256_unpacklo_pd(a0, a1), t1 = _mm256_unpackhi_pd(a0, a1);
    const __m256d t2 = _mm256_unpacklo_pd(a2, a3), t3 = _mm256_unpackhi_pd(a2, a3);
    rows[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
    rows[1] = _mm256_permute2f128_pd(t1, t3, 0x20);
    rows[2] = _mm256_permute2f128_pd(t0, t2, 0x31);
    rows[3] = _mm256_permute2f128_pd(t1, t3, 0x31);
}

// One cell of four lanes from its neighbours: the plain minimum plus the cost, and the
// walk's step: up or left only towards a value strictly below both others.
struct WalkCells {
    __m256d value, penalty;
};
QORN_AVX2 inline WalkCells walkCell(__m256d up, __m256d left, __m256d diagonal, __m256d upPenalty,
                                    __m256d leftPenalty, __m256d diagonalPenalty, __m256d cost) {
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d upOrDiagonal = _mm256_min_pd(up, diagonal);
    const __m256d value = _mm256_add_pd(_mm256_min_pd(upOrDiagonal, left), cost);
    const __m256d upWins = _mm256_cmp_pd(up, _mm256_min_pd(left, diagonal), _CMP_LT_OQ);
    const __m256d leftWins = _mm256_cmp_pd(left, upOrDiagonal, _CMP_LT_OQ);
    __m256d penalty = _mm256_blendv_pd(diagonalPenalty, _mm256_add_pd(upPenalty, one), upWins);
    penalty = _mm256_blendv_pd(penalty, _mm256_add_pd(leftPenalty, one), leftWins);
    return {value, penalty};
}

// Cell i of a column of four lanes.
QORN_AVX2 inline __m256d load(const double* cells, std::size_t i) { return _mm256_loadu_pd(cells + 4 * i); }
QORN_AVX2 inline void store(double* cells, std::size_t i, __m256d x) { _mm256_storeu_pd(cells + 4 * i, x); }

// Eight lanes as two halves of four. Column by column; in each, row 0 builds on its left
// neighbour and column 0 on the cell above, with the walk running along them.
QORN_AVX2 void fillWalkWith(const char* const* texts, const double* const* profileOf, std::size_t p, std::size_t q,
                            double threshold, double* last, double* penalties, WalkWorkspace& workspace) {
    constexpr std::size_t kHalf = 4;
    const std::size_t stride = (p + 4) * kHalf;  // doubles a column of one half takes
    workspace.columns.resize(8 * stride);
    // Per half: values and penalties of the left column and of the new one.
    double* base = workspace.columns.data();
    double* leftValue[2] = {base, base + stride};
    double* leftPenalty[2] = {base + 2 * stride, base + 3 * stride};
    double* value[2] = {base + 4 * stride, base + 5 * stride};
    double* penalty[2] = {base + 6 * stride, base + 7 * stride};
    const __m256d limit = _mm256_set1_pd(threshold);
    const __m256d one = _mm256_set1_pd(1.0);
    const double* lanes[kWalkLanes];
    __m256d rows[2][4];
    for (std::size_t k = 0; k < q; ++k) {
        for (std::size_t lane = 0; lane < kWalkLanes; ++lane)
            lanes[lane] = profileOf[indexOf(texts[lane][k])];
        __m256d up[2], upPenalty[2], diagonal[2], diagonalPenalty[2];
        // Row 0 sets the lowest cells (p is at least 1).
        __m256d lowest[2] = {_mm256_set1_pd(std::numeric_limits<double>::infinity()),
                             _mm256_set1_pd(std::numeric_limits<double>::infinity())};
        for (std::size_t first = 0; first < p; first += 4) {
            for (int half = 0; half < 2; ++half) gatherWalkRows(lanes + kHalf * half, first, rows[half]);
            std::size_t i = first;
            if (first == 0) {
                // Row 0 builds on its left neighbour, and the walk runs left along it.
                for (int half = 0; half < 2; ++half) {
                    up[half] = _mm256_add_pd(k == 0 ? _mm256_setzero_pd() : load(leftValue[half], 0), rows[half][0]);
                    upPenalty[half] = _mm256_set1_pd(static_cast<double>(k));
                    diagonal[half] = load(leftValue[half], 0);
                    diagonalPenalty[half] = load(leftPenalty[half], 0);
                    lowest[half] = up[half];
                    store(value[half], 0, up[half]);
                    store(penalty[half], 0, upPenalty[half]);
                }
                ++i;
            }
            const std::size_t end = first + 4 < p ? first + 4 : p;
            for (; i < end; ++i) {
                for (int half = 0; half < 2; ++half) {
                    const __m256d cost = rows[half][i - first];
                    if (k == 0) {
                        // Column 0 builds on the cell above, and the walk runs up along it.
                        up[half] = _mm256_add_pd(up[half], cost);
                        upPenalty[half] = _mm256_add_pd(upPenalty[half], one);
                    } else {
                        const __m256d left = load(leftValue[half], i), leftStep = load(leftPenalty[half], i);
                        const WalkCells cell =
                            walkCell(up[half], left, diagonal[half], upPenalty[half], leftStep, diagonalPenalty[half], cost);
                        diagonal[half] = left;
                        diagonalPenalty[half] = leftStep;
                        up[half] = cell.value;
                        upPenalty[half] = cell.penalty;
                    }
                    store(value[half], i, up[half]);
                    store(penalty[half], i, upPenalty[half]);
                    lowest[half] = _mm256_min_pd(lowest[half], up[half]);
                }
            }
        }
        // Every lane whose lowest cell lies above the threshold is out: when all are, so is
        // the group.
        const int within = _mm256_movemask_pd(_mm256_cmp_pd(lowest[0], limit, _CMP_LE_OQ)) |
                           _mm256_movemask_pd(_mm256_cmp_pd(lowest[1], limit, _CMP_LE_OQ));
        if (within == 0) {
            for (std::size_t lane = 0; lane < kWalkLanes; ++lane) {
                last[lane] = std::numeric_limits<double>::infinity();
                penalties[lane] = 0.0;
            }
            return;
        }
        for (int half = 0; half < 2; ++half) {
            std::swap(leftValue[half], value[half]);
            std::swap(leftPenalty[half], penalty[half]);
        }
    }
    for (int half = 0; half < 2; ++half) {
        _mm256_storeu_pd(last + kHalf * half, load(leftValue[half], p - 1));
        _mm256_storeu_pd(penalties + kHalf * half, load(leftPenalty[half], p - 1));
    }
}

// Column k of the walk's floors, sixteen lanes of 16-bit cells: `sums` and `diagonals`
// hold column k - 1 and take column k. A cell keeps, instead of its steps, twice the
// diagonal moves of the way they are counted on: a way to row i and column k makes
// i + k moves of a row or a column each, a diagonal move two, so its steps are i + k
// less that. Taking the most of those is one addition a cell (to the diagonal), where
// the fewest steps took two. `rows`: as for fillColumn. Returns whether some lane's
// walk may still end within `limit`: the walk back from the last cell crosses this
// column, so its sum is at least the column's least, and its steps at least the least
// of a cell's steps and those on to the last cell. reach[i] holds row i's diagonal
// d = i - k + q plus its steps on, so that a cell's steps and steps on are its reach
// less its doubled diagonal moves, plus 2k - q. A walk's floor
// seldom lies far enough above the limit to end a group before its last columns, so
// the check (a sixth of a cell's work) runs with kCheck only; without it the result
// is true.
template <bool kCheck, bool kShared>
QORN_AVX2 inline bool floorsColumn(const std::uint8_t* const* lanes, std::size_t p, std::size_t q, std::size_t k,
                                   __m256i* sums, __m256i* diagonals, const __m256i* reach, __m256i* rows,
                                   const std::uint16_t* entryOf, std::size_t entryBlocks, std::uint32_t stepUnits,
                                   std::uint32_t limit) {
    const __m256i two = _mm256_set1_epi16(2);
    __m256i up = _mm256_setzero_si256(), upDiagonals = up, diagonal = up, diagonalDiagonals = up;
    __m256i leastSum = _mm256_set1_epi16(0x7FFF), leastSteps = leastSum;
    if constexpr (kShared) {
        for (std::size_t entries = 0; entries < entryBlocks; ++entries)
            gatherBlock(lanes, kBlockRows * entries, rows + kBlockRows * entries);
    }
    for (std::size_t first = 0; first < p; first += kBlockRows) {
        if constexpr (!kShared) gatherBlock(lanes, first, rows);
        const std::size_t end = first + kBlockRows < p ? first + kBlockRows : p;
        for (std::size_t i = first; i < end; ++i) {
            const __m256i cost = kShared ? _mm256_loadu_si256(rows + entryOf[i]) : rows[i - first];
            const __m256i left = _mm256_loadu_si256(sums + i), leftDiagonals = _mm256_loadu_si256(diagonals + i);
            __m256i sum, diagonalsHere;
            if (k == 0 || i == 0) {
                // Column 0 and row 0 run along themselves to the first cell, no move diagonal.
                sum = k == 0 ? (i == 0 ? cost : _mm256_adds_epi16(up, cost)) : _mm256_adds_epi16(left, cost);
                diagonalsHere = _mm256_setzero_si256();
            } else {
                const __m256i least = _mm256_min_epi16(up, _mm256_min_epi16(left, diagonal));
                sum = _mm256_adds_epi16(least, cost);
                // The walk goes up or left only to the least, and diagonally where that is
                // the least or where up and left tie below it; ties in hundredths may be
                // none in doubles, so every way out of one counts. A way barred takes 0,
                // below every other.
                const __m256i upLeast = _mm256_cmpeq_epi16(up, least), leftLeast = _mm256_cmpeq_epi16(left, least);
                const __m256i diagonalTaken = _mm256_or_si256(_mm256_cmpeq_epi16(diagonal, least),
                                                              _mm256_and_si256(upLeast, leftLeast));
                // What does not hang on the cell above comes first.
                const __m256i notUp = _mm256_max_epi16(
                    _mm256_and_si256(_mm256_add_epi16(diagonalDiagonals, two), diagonalTaken),
                    _mm256_and_si256(leftDiagonals, leftLeast));
                diagonalsHere = _mm256_max_epi16(notUp, _mm256_and_si256(upDiagonals, upLeast));
            }
            diagonal = left;
            diagonalDiagonals = leftDiagonals;
            up = sum;
            upDiagonals = diagonalsHere;
            _mm256_storeu_si256(sums + i, sum);
            _mm256_storeu_si256(diagonals + i, diagonalsHere);
            if (kCheck) {
                leastSum = _mm256_min_epi16(leastSum, sum);
                leastSteps =
                    _mm256_min_epi16(leastSteps, _mm256_sub_epi16(_mm256_loadu_si256(reach + i), diagonalsHere));
            }
        }
    }
    if (!kCheck) return true;
    alignas(32) std::int16_t sumsHere[kRegisterLanes], stepsHere[kRegisterLanes];
    _mm256_store_si256(reinterpret_cast<__m256i*>(sumsHere), leastSum);
    _mm256_store_si256(reinterpret_cast<__m256i*>(stepsHere), leastSteps);
    const long shift = 2 * static_cast<long>(k) - static_cast<long>(q);
    for (std::size_t lane = 0; lane < kRegisterLanes; ++lane)
        if (sumsHere[lane] + static_cast<long>(stepUnits) * (stepsHere[lane] + shift) <= static_cast<long>(limit))
            return true;
    return false;
}

// Sixteen lanes of the walk's floors: sums in hundredths, signed 16-bit saturating at
// kWalkFloorSumCap (above every limit they are held to, and the signed comparisons
// need nothing more), and doubled diagonal moves, from which the steps follow.
template <bool kShared>
QORN_AVX2 void fillWalkFloorsWith(const char* const* texts, const std::uint8_t* const* profileOf, std::size_t p,
                                  std::size_t q, std::uint32_t stepUnits, std::uint32_t limit, std::uint32_t* floors,
                                  WalkWorkspace& workspace, const Entries& entries) {
    // A row of sixteen 16-bit cells takes eight 32-bit words.
    workspace.sums.resize(8 * p);
    workspace.steps.resize(8 * p);
    auto* sums = reinterpret_cast<__m256i*>(workspace.sums.data());
    auto* diagonals = reinterpret_cast<__m256i*>(workspace.steps.data());
    // Diagonal d plus the steps the walk takes at least from a cell on it to the last
    // cell, whose diagonal is p: one for each diagonal between them.
    workspace.offDiagonal.resize(8 * (p + q + 1));
    auto* reach = reinterpret_cast<__m256i*>(workspace.offDiagonal.data());
    for (std::size_t d = 0; d <= p + q; ++d)
        _mm256_storeu_si256(reach + d, _mm256_set1_epi16(static_cast<short>(d + (d < p ? p - d : d - p))));
    __m256i blockRows[kBlockRows];
    const std::size_t entryBlocks = kShared ? (entries.count + kBlockRows - 1) / kBlockRows : 0;
    if (kShared) workspace.entries.resize(entryBlocks * kBlockRows * kRegisterLanes);
    __m256i* rows = kShared ? reinterpret_cast<__m256i*>(workspace.entries.data()) : blockRows;
    const std::uint8_t* lanes[kRegisterLanes];
    for (std::size_t k = 0; k < q; ++k) {
        for (std::size_t lane = 0; lane < kRegisterLanes; ++lane) lanes[lane] = profileOf[indexOf(texts[lane][k])];
        const bool within =
            k % kCheckEvery == kCheckEvery - 1
                ? floorsColumn<true, kShared>(lanes, p, q, k, sums, diagonals, reach + q - k, rows, entries.of,
                                              entryBlocks, stepUnits, limit)
                : floorsColumn<false, kShared>(lanes, p, q, k, sums, diagonals, reach + q - k, rows, entries.of,
                                               entryBlocks, stepUnits, limit);
        if (!within) {
            for (std::size_t lane = 0; lane < kRegisterLanes; ++lane) floors[lane] = limit + 1;
            return;
        }
    }
    // The last cell lies p + q - 2 moves from the first.
    alignas(32) std::uint16_t lastSums[kRegisterLanes], lastDiagonals[kRegisterLanes];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lastSums), _mm256_loadu_si256(sums + (p - 1)));
    _mm256_store_si256(reinterpret_cast<__m256i*>(lastDiagonals), _mm256_loadu_si256(diagonals + (p - 1)));
    for (std::size_t lane = 0; lane < kRegisterLanes; ++lane)
        floors[lane] = lastSums[lane] + stepUnits * static_cast<std::uint32_t>(p + q - 2 - lastDiagonals[lane]);
}

// The walk of a group of up to kWalkLanes lanes (a WalkKernel).
void walk(const char* const* texts, const double* const* profileOf, std::size_t lanes, std::size_t p, std::size_t q,
          double threshold, double* last, double* penalties, WalkWorkspace& workspace) {
    double values[kWalkLanes], steps[kWalkLanes];
    fillWalkWith(texts, profileOf, p, q, threshold, values, steps, workspace);
    for (std::size_t lane = 0; lane < lanes; ++lane) {
        last[lane] = values[lane];
        penalties[lane] = steps[lane];
    }
}

// The walk's floors of a group, a register at a time (a WalkFloorsKernel); every step
// off the diagonal is counted.
void walkFloors(const char* const* texts, const std::uint8_t* const* profileOf, std::size_t lanes, std::size_t p,
                std::size_t q, std::uint32_t stepUnits, std::uint32_t limit, std::uint32_t* floors,
                WalkWorkspace& workspace, const Entries& entries, std::uint32_t) {
    std::uint32_t all[kLanes];
    for (std::size_t first = 0; first < lanes; first += kRegisterLanes) {
        if (entries.of != nullptr)
            fillWalkFloorsWith<true>(texts + first, profileOf, p, q, stepUnits, limit, all + first, workspace, entries);
        else
            fillWalkFloorsWith<false>(texts + first, profileOf, p, q, stepUnits, limit, all + first, workspace, entries);
    }
    for (std::size_t lane = 0; lane < lanes; ++lane) floors[lane] = all[lane];
}

}  // namespace

const Kernels kernels{&fillGroup<Avx2, TransposedCosts, char>, &fillGroup<Avx2, TransposedCosts, char16_t>,
                      &walkFloors, &walk};

}  // namespace qorn::lockstep::avx2

#else

// Never chosen: the processor has no AVX2.
const qorn::lockstep::Kernels qorn::lockstep::avx2::kernels{};

#endif
