// The lock-step fill in AVX-512: thirty-two lanes of 16-bit cells a register, a whole
// group. A row's costs for every lane are looked up by the lanes' symbols in that row's
// table of costs: one permutation of bytes gives two columns' thirty-two lanes, where a
// transposition spent a dozen shuffles on a block of rows. Two columns are filled in
// one pass over the rows: each cell of the first column waits on the cell above it,
// and so does each of the second, so the two chains of minima run beside each other
// instead of one after the other, and the column between them never leaves a register.
#include "cpu.hpp"
#include "lock_step.hpp"
#include "lock_step_widths.hpp"

#if QORN_VECTOR_KERNELS

// GCC 12's own AVX-512 headers start some operations from an undefined register and
// then warn that it is, or may be, used uninitialized where they are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#include <immintrin.h>
#endif

#include <cstddef>
#include <cstdint>
#include <type_traits>

#define QORN_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi")))
#define QORN_KERNEL_TARGET QORN_AVX512
#include "lock_step_vector.hpp"

namespace qorn::lockstep::avx512 {

namespace {

constexpr std::size_t kRegisterBytes = 64;
static_assert(kLanes * sizeof(std::uint16_t) == kRegisterBytes);
// The lanes' symbols, a register for each two columns: in each 128-bit quarter c, bytes
// 0..7 hold lanes 8c..8c+7 at the first column, bytes 8..15 the same lanes at the
// second. A table lookup by this register, widened by unpacking its low and its high
// bytes, gives the two columns' costs with the lanes in order. They are made sixteen
// columns at a time, as the fill reaches them: a group seldom runs to its last column.
class LaneSymbols {
public:
    static constexpr std::size_t kColumns = 16;

    // The register of columns k and k + 1 (k even; a column past q holds 0).
    template <class Symbol>
    QORN_AVX512 __m512i pairAt(const Symbol* const* texts, std::size_t q, std::size_t k) {
        if (k / kColumns != made_) {
            made_ = k / kColumns;
            make(texts, q, made_ * kColumns);
        }
        return pairs_[(k % kColumns) / 2];
    }

private:
    // The sixteen bytes of a text from column `first` on, those past q as 0: a masked
    // load reads nothing past them.
    QORN_AVX512 static __m128i columnsOf(const char* text, std::size_t first, __mmask16 within) {
        return _mm_maskz_loadu_epi8(within, text + first);
    }
    QORN_AVX512 static __m128i columnsOf(const char16_t* text, std::size_t first, __mmask16 within) {
        // Symbols that have tables lie below 256.
        return _mm256_cvtepi16_epi8(_mm256_maskz_loadu_epi16(within, text + first));
    }

    // Columns first .. first + 15 of every lane, transposed in each quarter: lanes
    // 8c + m of the quarters in register m, then bytes of two lanes, words of four and
    // double words of eight interleaved, which leaves each pair of columns' eight
    // lanes side by side.
    template <class Symbol>
    QORN_AVX512 void make(const Symbol* const* texts, std::size_t q, std::size_t first) {
        const std::size_t left = q - first;
        const auto within = static_cast<__mmask16>(left >= kColumns ? 0xFFFF : (1u << left) - 1);
        __m512i rows[8];
        for (int m = 0; m < 8; ++m) {
            __m512i row = _mm512_castsi128_si512(columnsOf(texts[m], first, within));
            row = _mm512_inserti32x4(row, columnsOf(texts[8 + m], first, within), 1);
            row = _mm512_inserti32x4(row, columnsOf(texts[16 + m], first, within), 2);
            rows[m] = _mm512_inserti32x4(row, columnsOf(texts[24 + m], first, within), 3);
        }
        __m512i bytes[8], words[2][4];
        for (int m = 0; m < 8; m += 2) {
            bytes[m] = _mm512_unpacklo_epi8(rows[m], rows[m + 1]);      // columns 0..7
            bytes[m + 1] = _mm512_unpackhi_epi8(rows[m], rows[m + 1]);  // columns 8..15
        }
        for (int half = 0; half < 2; ++half) {
            words[half][0] = _mm512_unpacklo_epi16(bytes[half], bytes[2 + half]);
            words[half][1] = _mm512_unpackhi_epi16(bytes[half], bytes[2 + half]);
            words[half][2] = _mm512_unpacklo_epi16(bytes[4 + half], bytes[6 + half]);
            words[half][3] = _mm512_unpackhi_epi16(bytes[4 + half], bytes[6 + half]);
        }
        for (int half = 0; half < 2; ++half)
            for (int g = 0; g < 2; ++g) {
                pairs_[4 * half + 2 * g] = _mm512_unpacklo_epi32(words[half][g], words[half][g + 2]);
                pairs_[4 * half + 2 * g + 1] = _mm512_unpackhi_epi32(words[half][g], words[half][g + 2]);
            }
    }

    __m512i pairs_[kColumns / 2];
    std::size_t made_ = static_cast<std::size_t>(-1);
};

// The costs of entries [from, to) at two columns into costs[2 (e - base)] (the first
// column) and costs[2 (e - base) + 1], looked up by `symbols`; `high` marks the symbols
// of 128 and above, which take the upper half of each table.
QORN_AVX512 inline __m512i quarterOf(const std::uint8_t* tables, std::size_t entry, std::size_t quarter) {
    return _mm512_loadu_si512(tables + kTableSize * entry + kRegisterBytes * quarter);
}
QORN_AVX512 inline void lookUp(const std::uint8_t* tables, __m512i symbols, __mmask64 high, std::size_t from,
                               std::size_t to, std::size_t base, __m512i* costs, std::size_t stride = 2,
                               std::size_t offset = 0) {
    costs += offset;
    const __m512i zero = _mm512_setzero_si512();
    if (high == 0) {
        for (std::size_t e = from; e < to; ++e) {
            const __m512i both = _mm512_permutex2var_epi8(quarterOf(tables, e, 0), symbols, quarterOf(tables, e, 1));
            costs[stride * (e - base)] = _mm512_unpacklo_epi8(both, zero);
            costs[stride * (e - base) + 1] = _mm512_unpackhi_epi8(both, zero);
        }
        return;
    }
    for (std::size_t e = from; e < to; ++e) {
        const __m512i low = _mm512_permutex2var_epi8(quarterOf(tables, e, 0), symbols, quarterOf(tables, e, 1));
        const __m512i upper = _mm512_permutex2var_epi8(quarterOf(tables, e, 2), symbols, quarterOf(tables, e, 3));
        const __m512i both = _mm512_mask_blend_epi8(high, low, upper);
        costs[stride * (e - base)] = _mm512_unpacklo_epi8(both, zero);
        costs[stride * (e - base) + 1] = _mm512_unpackhi_epi8(both, zero);
    }
}

// The costs of entries [from, to) at kColumns columns, looked up by their symbols (two
// columns a register in `symbols`): column c's at costs[w (e - base) + c], w being
// kColumns rounded up to even.
template <int kColumns>
QORN_AVX512 inline __attribute__((always_inline)) void lookUpColumns(const std::uint8_t* tables, const __m512i* symbols, std::size_t from,
                                      std::size_t to, std::size_t base, __m512i* costs) {
    constexpr int kPairs = (kColumns + 1) / 2;
    for (int pair = 0; pair < kPairs; ++pair)
        lookUp(tables, symbols[pair], _mm512_movepi8_mask(symbols[pair]), from, to, base, costs, 2 * kPairs, 2 * pair);
}

// Thirty-two lanes of 16-bit cells, four columns a pass: each column's chain of minima
// waits two cycles an operation on processors of late, so four run beside each other.
struct Avx512 {
    using Cells = __m512i;
    static constexpr std::size_t kLanes = lockstep::kLanes;
    static constexpr int kColumns = 4;
    // The check runs where the last column of a pass is the eighth.
    static constexpr std::size_t kCheckEvery = 8;

    QORN_AVX512 static Cells all(std::uint16_t value) { return _mm512_set1_epi16(static_cast<short>(value)); }
    QORN_AVX512 static Cells plus(Cells a, Cells b) { return _mm512_adds_epu16(a, b); }
    QORN_AVX512 static Cells least(Cells a, Cells b) { return _mm512_min_epu16(a, b); }
    QORN_AVX512 static bool anyAtMost(Cells f, Cells limits) { return _mm512_cmple_epu16_mask(f, limits) != 0; }
    QORN_AVX512 static void store(std::uint16_t* last, Cells cells) { _mm512_storeu_si512(last, cells); }
};

// A pass's costs looked up by the lanes' symbols in the entries' tables.
template <class Symbol>
class TableCosts {
public:
    template <int kColumns>
    static constexpr std::size_t kStride = 2 * ((kColumns + 1) / 2);
    static constexpr std::size_t kRows = 0;

    TableCosts(const Symbol* const* texts, const std::uint8_t* const*, const Entries& entries, std::size_t q)
        : texts_(texts), tables_(entries.tables), q_(q) {}

    template <int kColumns>
    QORN_AVX512 void start(std::size_t k) {
        pairs_[0] = symbols_.pairAt(texts_, q_, k);
        pairs_[1] = symbols_.pairAt(texts_, q_, k + 2);
    }
    template <int kColumns>
    QORN_AVX512 void gather(std::size_t from, std::size_t to, std::size_t base, __m512i* costs) const {
        lookUpColumns<kColumns>(tables_, pairs_, from, to, base, costs);
    }

private:
    const Symbol* const* texts_;
    const std::uint8_t* tables_;
    std::size_t q_;
    LaneSymbols symbols_;
    __m512i pairs_[2];
};

// One cell of the walk's floors from its neighbours, as the AVX2 form counts it: the
// least sum plus the cost, and the most doubled diagonal moves of the ways the walk
// may take, a way barred taking none.
struct FloorCell {
    __m512i sum, diagonals;
};
QORN_AVX512 inline FloorCell floorCellOf(__m512i up, __m512i upDiagonals, __m512i left, __m512i leftDiagonals,
                                         __m512i diagonal, __m512i diagonalDiagonals, __m512i cost) {
    const __m512i leftOrDiagonal = _mm512_min_epi16(left, diagonal);
    const __m512i least = _mm512_min_epi16(up, leftOrDiagonal);
    const __mmask32 upLeast = _mm512_cmpeq_epi16_mask(up, least), leftLeast = _mm512_cmpeq_epi16_mask(left, least);
    const __mmask32 diagonalTaken = _mm512_mask_cmpge_epi16_mask(_mm512_cmpge_epi16_mask(up, leftOrDiagonal), left,
                                                                 _mm512_min_epi16(up, diagonal));
    __m512i diagonals = _mm512_maskz_add_epi16(diagonalTaken, diagonalDiagonals, _mm512_set1_epi16(2));
    diagonals = _mm512_mask_max_epi16(diagonals, leftLeast, diagonals, leftDiagonals);
    diagonals = _mm512_mask_max_epi16(diagonals, upLeast, diagonals, upDiagonals);
    return {_mm512_adds_epi16(least, cost), diagonals};
}

// What the columns of the walk's floors share.
struct FloorsGroup {
    const std::uint8_t* tables;
    const std::uint16_t* entryOf;
    std::size_t entryCount;
    std::size_t p, q;
    const __m512i* reach;  // each diagonal plus its steps on to the last cell
    __m512i* costs;
};

// Columns k .. k + kColumns - 1 of the walk's floors, in place in `sums` and
// `diagonals` (p cells each, column k - 1 in, the last column out), their symbols two
// columns a register in `symbols`; kFirst: column k is column 0, which runs up along
// itself to the first cell. Row 0 runs left along itself. The doubled diagonal moves
// are counted on rows [reachedFrom, reachedTo) only: the other rows lie on diagonals
// that no walk within the limit reaches, and keep what they held, no more than their
// own count and no less than none. With kCheck, whether some lane's walk may still end
// within `limit`, as the AVX2 form tells it from the last column.
template <bool kCheck, bool kShared, int kColumns, bool kFirst>
QORN_AVX512 inline bool floorsColumns(const FloorsGroup& group, const __m512i* symbols, std::size_t k, __m512i* sums,
                                      __m512i* diagonals, std::size_t reachedFrom, std::size_t reachedTo,
                                      std::uint32_t stepUnits, std::uint32_t limit) {
    const std::size_t p = group.p, q = group.q;
    constexpr int kPairs = (kColumns + 1) / 2;
    if constexpr (kShared) lookUpColumns<kColumns>(group.tables, symbols, 0, group.entryCount, 0, group.costs);
    const __m512i zero = _mm512_setzero_si512();
    const std::size_t kLast = k + kColumns - 1;
    const __m512i* reach = group.reach + q - kLast;
    __m512i leastSum = _mm512_set1_epi16(0x7FFF), leastSteps = leastSum;
    // Each column's cell above and above-left, with their doubled diagonal moves.
    __m512i up[kColumns], upDiagonals[kColumns], diagonal[kColumns], diagonalDiagonals[kColumns];
    // Read once: the stores to the columns could otherwise be taken to change them.
    const __m512i* const costs = group.costs;
    const std::uint16_t* const entryOf = group.entryOf;
    // Rows [first, end) of a block from `from` on, with their moves counted or not.
    const auto fillRows = [&](std::size_t first, std::size_t end, std::size_t from, auto counted) QORN_AVX512 {
        constexpr bool kCounted = decltype(counted)::value;
        for (std::size_t i = first; i < end; ++i) {
            const __m512i* cost = costs + 2 * kPairs * (kShared ? entryOf[i] : i - from);
            // Uncounted, the old column's moves still serve the counted row below as its
            // diagonal's, which lies on a diagonal counted.
            __m512i left = sums[i], leftDiagonals = diagonals[i];
#pragma GCC unroll 4
            for (int c = 0; c < kColumns; ++c) {
                __m512i sum, diagonalsHere = zero;
                if (i == 0) {
                    // Row 0 runs left along itself to the first cell, no move diagonal;
                    // so does column 0, up.
                    sum = kFirst && c == 0 ? cost[0] : _mm512_adds_epi16(left, cost[c]);
                } else if (kFirst && c == 0) {
                    sum = _mm512_adds_epi16(up[0], cost[0]);
                } else if (kCounted) {
                    const FloorCell cell = floorCellOf(up[c], upDiagonals[c], left, leftDiagonals, diagonal[c],
                                                       diagonalDiagonals[c], cost[c]);
                    sum = cell.sum;
                    diagonalsHere = cell.diagonals;
                } else {
                    sum = _mm512_adds_epi16(_mm512_min_epi16(up[c], _mm512_min_epi16(left, diagonal[c])), cost[c]);
                }
                diagonal[c] = left;
                diagonalDiagonals[c] = leftDiagonals;
                up[c] = sum;
                upDiagonals[c] = diagonalsHere;
                left = sum;
                leftDiagonals = diagonalsHere;
            }
            sums[i] = left;
            if (kCounted) diagonals[i] = leftDiagonals;
            if (kCheck) {
                // The walk crosses the column on a row whose moves are counted; what it
                // adds to its sum may come from any row.
                leastSum = _mm512_min_epi16(leastSum, left);
                if (kCounted) leastSteps = _mm512_min_epi16(leastSteps, _mm512_sub_epi16(reach[i], leftDiagonals));
            }
        }
    };
    for (std::size_t from = 0; from < p; from += kBlockRows) {
        const std::size_t to = p < from + kBlockRows ? p : from + kBlockRows;
        if constexpr (!kShared) lookUpColumns<kColumns>(group.tables, symbols, from, to, from, group.costs);
        const std::size_t countedFrom = reachedFrom < from ? from : reachedFrom > to ? to : reachedFrom;
        const std::size_t countedTo = reachedTo < countedFrom ? countedFrom : reachedTo > to ? to : reachedTo;
        fillRows(from, countedFrom, from, std::false_type{});
        fillRows(countedFrom, countedTo, from, std::true_type{});
        fillRows(countedTo, to, from, std::false_type{});
    }
    if (!kCheck) return true;
    alignas(64) std::int16_t sumsHere[kLanes], stepsHere[kLanes];
    _mm512_store_si512(sumsHere, leastSum);
    _mm512_store_si512(stepsHere, leastSteps);
    const long shift = 2 * static_cast<long>(kLast) - static_cast<long>(q);
    for (std::size_t lane = 0; lane < kLanes; ++lane)
        if (sumsHere[lane] + static_cast<long>(stepUnits) * (stepsHere[lane] + shift) <= static_cast<long>(limit))
            return true;
    return false;
}

// Columns the walk's floors fill in one pass over the rows.
constexpr int kFloorColumns = 4;
// Columns from one check of the floors to the next.
constexpr std::size_t kFloorsCheckEvery = 4;

template <bool kShared>
QORN_AVX512 void fillWalkFloorsWith(const char* const* texts, std::size_t p, std::size_t q, std::uint32_t stepUnits,
                                    std::uint32_t limit, std::uint32_t* floors, WalkWorkspace& workspace,
                                    const Entries& entries, std::uint32_t mostSteps) {
    // A walk that reaches diagonal d (rows less columns) takes at least |d - gap| + |d|
    // steps off the diagonal, gap being the last cell's: within mostSteps, it keeps to
    // the diagonals from (gap - mostSteps) / 2 up to (gap + mostSteps) / 2.
    const long gap = static_cast<long>(p) - static_cast<long>(q);
    const long most = static_cast<long>(mostSteps < p + q ? mostSteps : p + q);
    if (most < (gap < 0 ? -gap : gap)) {
        for (std::size_t lane = 0; lane < kLanes; ++lane) floors[lane] = limit + 1;
        return;
    }
    const long lowestDiagonal = -((most - gap) / 2), highestDiagonal = (gap + most) / 2;
    __m512i* sums = registersOf<__m512i>(workspace.sums, p);
    __m512i* diagonals = registersOf<__m512i>(workspace.steps, p);
    // Rows never counted yet hold no diagonal move.
    for (std::size_t i = 0; i < p; ++i) diagonals[i] = _mm512_setzero_si512();
    __m512i* reach = registersOf<__m512i>(workspace.offDiagonal, p + q + 1);
    for (std::size_t d = 0; d <= p + q; ++d)
        reach[d] = _mm512_set1_epi16(static_cast<short>(d + (d < p ? p - d : d - p)));
    LaneSymbols symbols;
    const FloorsGroup group{entries.tables, entries.of, entries.count, p, q, reach,
                            registersOf<__m512i>(workspace.entries, kFloorColumns * (kShared ? entries.count : kBlockRows))};
    const auto rowOf = [p](long row) { return row < 0 ? std::size_t{0} : row > static_cast<long>(p) ? p : static_cast<std::size_t>(row); };
    for (std::size_t k = 0; k < q; k += kFloorColumns) {
        const __m512i pairs[] = {symbols.pairAt(texts, q, k), symbols.pairAt(texts, q, k + 2)};
        const std::size_t columns = q - k < kFloorColumns ? q - k : kFloorColumns;
        const bool check = (k + columns) % kFloorsCheckEvery == 0;
        // The rows of these columns on the diagonals a walk within the limit reaches.
        const std::size_t reachedFrom = rowOf(static_cast<long>(k) + lowestDiagonal);
        const std::size_t reachedTo = rowOf(static_cast<long>(k + columns - 1) + highestDiagonal + 1);
        const auto run = [&](auto columnsHere, auto first) QORN_AVX512 {
            constexpr int kColumns = decltype(columnsHere)::value;
            constexpr bool kFirst = decltype(first)::value;
            return check ? floorsColumns<true, kShared, kColumns, kFirst>(group, pairs, k, sums, diagonals, reachedFrom,
                                                                         reachedTo, stepUnits, limit)
                         : floorsColumns<false, kShared, kColumns, kFirst>(group, pairs, k, sums, diagonals,
                                                                          reachedFrom, reachedTo, stepUnits, limit);
        };
        const bool within = k == 0 ? withColumns<kFloorColumns>(columns, [&](auto c) QORN_AVX512 { return run(c, std::true_type{}); })
                                   : withColumns<kFloorColumns>(columns, [&](auto c) QORN_AVX512 { return run(c, std::false_type{}); });
        if (!within) {
            for (std::size_t lane = 0; lane < kLanes; ++lane) floors[lane] = limit + 1;
            return;
        }
    }
    // The last cell lies p + q - 2 moves from the first.
    alignas(64) std::uint16_t lastSums[kLanes], lastDiagonals[kLanes];
    _mm512_store_si512(lastSums, sums[p - 1]);
    _mm512_store_si512(lastDiagonals, diagonals[p - 1]);
    for (std::size_t lane = 0; lane < kLanes; ++lane)
        floors[lane] = lastSums[lane] + stepUnits * static_cast<std::uint32_t>(p + q - 2 - lastDiagonals[lane]);
}

// The walk's floors of a group (a WalkFloorsKernel).
void walkFloors(const char* const* texts, const std::uint8_t* const*, std::size_t lanes, std::size_t p,
                std::size_t q, std::uint32_t stepUnits, std::uint32_t limit, std::uint32_t* floors,
                WalkWorkspace& workspace, const Entries& entries, std::uint32_t mostSteps) {
    std::uint32_t all[kLanes];
    if (entries.of != nullptr)
        fillWalkFloorsWith<true>(texts, p, q, stepUnits, limit, all, workspace, entries, mostSteps);
    else
        fillWalkFloorsWith<false>(texts, p, q, stepUnits, limit, all, workspace, entries, mostSteps);
    for (std::size_t lane = 0; lane < lanes; ++lane) floors[lane] = all[lane];
}

}  // namespace

const Kernels kernels{&fillGroup<Avx512, TableCosts, char>, &fillGroup<Avx512, TableCosts, char16_t>, &walkFloors,
                      nullptr};

}  // namespace qorn::lockstep::avx512

#else

// Never chosen: the processor has no AVX-512.
const qorn::lockstep::Kernels qorn::lockstep::avx512::kernels{};

#endif
