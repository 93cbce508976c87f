// The lock-step fill's recurrence, written once for every vector width. A width gives
// V, its register of 16-bit cells:
//   Cells                     the register type
//   kLanes                    lanes a register (a group takes kLanes / V::kLanes of them)
//   kColumns                  columns filled in one pass over the rows
//   kCheckEvery               columns from one check of the lanes to the next
//   all, plus, least          a value in every lane, saturating sums, minima
//   anyAtMost(f, limits)      whether some lane of f lies within its limit
//   store(last, cells)        the lanes out, in order
// and Costs, how a pass's costs are gathered: Costs(texts, profileOf, entries, q),
// start<kColumns>(k) before the pass of columns k .., gather<kColumns>(from, to, base,
// costs) for the entries (or rows) [from, to), column c's costs of entry e at
// costs[kStride * (e - base) + c], and kRows, the rows a gather may write past `to`
// (it rounds up to whole blocks). Here is the rest: what the rest of a path adds at
// least, the blocks of rows a column fills and how a check narrows them, the cells,
// and the passes over the columns.
//
// Each width's file defines QORN_KERNEL_TARGET as its instruction sets and includes
// this once: the templates are compiled for those sets, in an unnamed namespace, so
// that each width's file has its own.
#pragma once

#ifndef QORN_KERNEL_TARGET
#error "a width's file defines QORN_KERNEL_TARGET before it includes lock_step_vector.hpp"
#endif

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "lock_step.hpp"
#include "lock_step_spans.hpp"
#include "lock_step_widths.hpp"

namespace qorn::lockstep {
namespace {

// Rows a block holds: the rows filled, and the rows gathered at once where every row
// has its own entry.
constexpr std::size_t kBlockRows = kEntryBlock;

// Room for `registers` registers of `Cells` in `buffer`, from its first 64-byte boundary
// on: a register that straddles two cache lines costs two loads.
template <class Cells, class Cell>
QORN_KERNEL_TARGET Cells* registersOf(std::vector<Cell>& buffer, std::size_t registers) {
    constexpr std::size_t kAlign = 64, kCellsPerRegister = sizeof(Cells) / sizeof(Cell);
    buffer.resize(registers * kCellsPerRegister + kAlign / sizeof(Cell));
    const auto address = reinterpret_cast<std::uintptr_t>(buffer.data());
    return reinterpret_cast<Cells*>((address + kAlign - 1) & ~std::uintptr_t{kAlign - 1});
}

// A cell's value plus what the rest of a path adds at least from row `at` (`rest` being
// the band from the column's row 0).
template <class V>
QORN_KERNEL_TARGET inline typename V::Cells measureOf(typename V::Cells value, const typename V::Cells* rest,
                                                      std::ptrdiff_t at) {
    return V::plus(value, rest[at]);
}

// What every column of a group's fill shares.
template <class V>
struct ColumnMoves {
    typename V::Cells dropped, extra, repeated, limits;
};

template <class V, Steps kSteps, class Cells = typename V::Cells>
QORN_KERNEL_TARGET inline Cells cellOf(Cells diagonal, Cells beside, Cells up, Cells cost, const ColumnMoves<V>& moves) {
    if constexpr (kSteps == Steps::pairsOnly) {
        // Saturating sums keep their order, so the cost is added once; the cell above,
        // on the chain, comes last.
        return V::plus(V::least(V::least(diagonal, beside), up), cost);
    } else {
        Cells vertical = moves.extra, horizontal = moves.dropped;
        if constexpr (kSteps == Steps::either) {
            const Cells again = V::plus(cost, moves.repeated);
            vertical = V::least(vertical, again);
            horizontal = V::least(horizontal, again);
        }
        const Cells value = V::least(V::plus(diagonal, cost), V::plus(beside, horizontal));
        return V::least(value, V::plus(up, vertical));
    }
}

// Sets rows of blocks [from, to) of a column to kAbove.
template <class V>
QORN_KERNEL_TARGET inline void clearBlocks(typename V::Cells* column, std::size_t p, const Span& blocks) {
    const typename V::Cells above = V::all(kAbove);
    for (std::size_t i = kBlockRows * blocks.first; i < p && i < kBlockRows * blocks.end; ++i) column[i + 1] = above;
}

// What the columns of a group's fill share.
template <class V>
struct Group {
    const std::uint16_t* entryOf;  // nullptr: every position its own entry
    std::size_t entryCount;
    std::size_t p, q;
    const typename V::Cells* band;  // the least the rest of a path adds, by diagonal
    ColumnMoves<V> moves;
    typename V::Cells* costs;
};

// Columns k .. k + kColumns - 1 of every lane from column k - 1, in place in `column`
// ((p + 1) cells from row -1), over the blocks of `span`; rows past them are filled
// too while the row before lies within the limit in some lane of some column, since a
// path can carry on down from it. A cell's measure is its value plus what the rest of
// a path from it adds at least: it never decreases along a path, so a cell whose
// measure lies above the limit leads nowhere within it. With kCheck the span then
// narrows to the blocks where the last column has a cell within the limit, and the
// result tells whether it has any; without it the span only grows and the result is
// true. Measuring every cell costs two operations a cell of a dozen, and a lane out on
// one column is out for good, so the check runs on some columns only. `held`: the
// blocks the column's buffer holds values of, from an older column before the call
// and from this one after it.
template <class V, class Costs, Steps kSteps, bool kCheck, bool kShared, int kColumns>
QORN_KERNEL_TARGET inline bool fillColumns(const Group<V>& group, Costs& gathered, std::size_t k,
                                           typename V::Cells* column, Span& span, Span& held) {
    using Cells = typename V::Cells;
    const std::size_t p = group.p, q = group.q;
    const ColumnMoves<V>& moves = group.moves;
    const Cells above = V::all(kAbove);
    const std::size_t blocks = (p + kBlockRows - 1) / kBlockRows;
    constexpr std::size_t kStride = Costs::template kStride<kColumns>;
    gathered.template start<kColumns>(k);
    // With shared entries, every entry's costs.
    if constexpr (kShared) gathered.template gather<kColumns>(0, group.entryCount, 0, group.costs);
    // Row -1 of each column, and each column's cells above and above-left; above the
    // span every row is out, in each column.
    std::size_t block = span.first;
    Cells top[kColumns], up[kColumns], diagonal[kColumns];
    const Cells* rest[kColumns];  // row i of column k + c at index i - (k + c) + q of the band
    for (int c = 0; c < kColumns; ++c) {
        top[c] = V::plus(c == 0 ? column[0] : top[c - 1], moves.dropped);
        up[c] = block > 0 ? above : top[c];
        diagonal[c] = c == 0 ? column[kBlockRows * block] : block > 0 ? above : top[c - 1];
        rest[c] = group.band + q - k - c;
    }
    std::size_t firstWithin = blocks, endWithin = 0;
    for (; block < blocks; ++block) {
        if (block >= span.end) {
            // Past the span, a row is reached from the row before it in some column, or
            // (the first one past the old column's) diagonally from the old column,
            // whose row before the first column's diagonal holds.
            const std::ptrdiff_t before = static_cast<std::ptrdiff_t>(kBlockRows * block) - 1;
            bool reached = false;
            for (int c = 0; c < kColumns && !reached; ++c)
                reached = V::anyAtMost(measureOf<V>(up[c], rest[c], before), moves.limits);
            if (!reached && block == span.end)
                reached = V::anyAtMost(measureOf<V>(diagonal[0], rest[0], before + 1), moves.limits);
            if (!reached) break;
        }
        const std::size_t from = kBlockRows * block, to = p < from + kBlockRows ? p : from + kBlockRows;
        if constexpr (!kShared) gathered.template gather<kColumns>(from, to, from, group.costs);
        Cells lowest = above;
        // Read once: the stores to the column could otherwise be taken to change them.
        const Cells* const costs = group.costs;
        const std::uint16_t* const entryOf = group.entryOf;
        // Row from + j of the column, and of the band's last column.
        Cells* const cells = column + from + 1;
        const Cells* const restHere = rest[kColumns - 1] + from;
        for (std::size_t j = 0; j < to - from; ++j) {
            const Cells* cost = costs + kStride * (kShared ? entryOf[from + j] : j);
            Cells beside = cells[j];
#pragma GCC unroll 4
            for (int c = 0; c < kColumns; ++c) {
                const Cells value = cellOf<V, kSteps>(diagonal[c], beside, up[c], cost[c], moves);
                diagonal[c] = beside;
                up[c] = value;
                beside = value;
            }
            if (kCheck) lowest = V::least(lowest, V::plus(beside, restHere[j]));
            cells[j] = beside;
        }
        if (kCheck && V::anyAtMost(lowest, moves.limits)) {
            if (firstWithin == blocks) firstWithin = block;
            endWithin = block + 1;
        }
    }
    // Rows the buffer held from an older column outside the blocks filled now go back
    // to kAbove, so that a later column reads each cell's value or kAbove.
    keepFilled(span, held, block, [&](const Span& blocks) { clearBlocks<V>(column, p, blocks); });
    column[0] = top[kColumns - 1];
    if (!kCheck) return true;
    // Row -1 of the last column lies at index q - 1 - (k + kColumns - 1) of the band.
    const bool topWithin = V::anyAtMost(V::plus(top[kColumns - 1], rest[kColumns - 1][-1]), moves.limits);
    return narrowed(span, topWithin, firstWithin, endWithin);
}

// `run` with the count of columns a pass takes, 1 to kMost (1 or 4), as a constant of
// its type.
template <int kMost, class Run>
QORN_KERNEL_TARGET inline bool withColumns(std::size_t columns, Run&& run) {
    static_assert(kMost == 1 || kMost == 4, "withColumns takes one column or up to four");
    if constexpr (kMost == 1) {
        return run(std::integral_constant<int, 1>{});
    } else {
        switch (columns) {
            case 1: return run(std::integral_constant<int, 1>{});
            case 2: return run(std::integral_constant<int, 2>{});
            case 3: return run(std::integral_constant<int, 3>{});
            default: return run(std::integral_constant<int, 4>{});
        }
    }
}

// The lanes of one register, V::kLanes of texts from texts[0].
template <class V, class Costs, Steps kSteps, bool kShared, class Symbol>
QORN_KERNEL_TARGET void fillRegister(const Symbol* const* texts, const std::uint8_t* const* profileOf, std::size_t p,
                                     std::size_t q, const Moves& moves, std::uint16_t limit, std::uint16_t* last,
                                     Workspace& workspace, const Entries& entries) {
    using Cells = typename V::Cells;
    Cells* column = registersOf<Cells>(workspace.columns, p + 1);
    const Cells extra = V::all(moves.extra);

    // What the rest of a path adds at least from row i of column k, at index i - k + q,
    // in every lane: the moves its distance from the last cell's diagonal takes. A lane
    // is out once every cell of a column plus its rest lies above the limit.
    Cells* band = registersOf<Cells>(workspace.band, p + q + 1);
    const long leastVertical = moves.extra < moves.repeated ? moves.extra : moves.repeated;
    const long leastHorizontal = moves.dropped < moves.repeated ? moves.dropped : moves.repeated;
    for (std::size_t d = 0; d <= p + q; ++d) {
        // rowsLeft - columnsLeft = (p - 1 - i) - (q - 1 - k) = p - i + k - q
        const long difference = static_cast<long>(p) - static_cast<long>(d);
        const long rest = difference > 0 ? difference * leastVertical : -difference * leastHorizontal;
        band[d] = V::all(static_cast<std::uint16_t>(rest < kAbove ? rest : kAbove));
    }

    // Column -1.
    column[0] = V::all(0);
    for (std::size_t i = 1; i <= p; ++i) column[i] = V::plus(column[i - 1], extra);

    Costs gathered(texts, profileOf, entries, q);
    const std::size_t costRows = (kShared ? entries.count : kBlockRows) + Costs::kRows;
    const Group<V> group{entries.of,
                         entries.count,
                         p,
                         q,
                         band,
                         {V::all(moves.dropped), extra, V::all(moves.repeated), V::all(limit)},
                         registersOf<Cells>(workspace.entries, Costs::template kStride<V::kColumns> * costRows)};
    const std::size_t blocks = (p + kBlockRows - 1) / kBlockRows;
    // The column buffer may hold anything from an earlier group: all of it counts as held.
    Span span{0, blocks}, held{0, blocks};
    for (std::size_t k = 0; k < q; k += V::kColumns) {
        const std::size_t columns = q - k < V::kColumns ? q - k : V::kColumns;
        // Every lane is out when no cell of a column lies within the limit.
        const auto run = [&](auto columnsHere) QORN_KERNEL_TARGET {
            constexpr int kColumns = decltype(columnsHere)::value;
            return (k + kColumns) % V::kCheckEvery == 0
                       ? fillColumns<V, Costs, kSteps, true, kShared, kColumns>(group, gathered, k, column, span, held)
                       : fillColumns<V, Costs, kSteps, false, kShared, kColumns>(group, gathered, k, column, span, held);
        };
        if (!withColumns<V::kColumns>(columns, run)) {
            for (std::size_t lane = 0; lane < V::kLanes; ++lane) last[lane] = kAbove;
            return;
        }
    }
    V::store(last, column[p]);
}

// A group, a register at a time, by the moves and entries it takes (a FillKernel).
template <class V, template <class> class Costs, class Symbol>
void fillGroup(const Symbol* const* texts, const std::uint8_t* const* profileOf, std::size_t lanes, std::size_t p,
               std::size_t q, Steps steps, const Moves& moves, std::uint16_t limit, std::uint16_t* last,
               Workspace& workspace, const Entries& entries) {
    const auto byEntries = [&](auto kind, std::uint16_t* values, const Symbol* const* these) {
        constexpr Steps kSteps = decltype(kind)::value;
        if (entries.of != nullptr)
            fillRegister<V, Costs<Symbol>, kSteps, true>(these, profileOf, p, q, moves, limit, values, workspace, entries);
        else
            fillRegister<V, Costs<Symbol>, kSteps, false>(these, profileOf, p, q, moves, limit, values, workspace, entries);
    };
    std::uint16_t values[kLanes];
    for (std::size_t first = 0; first < lanes; first += V::kLanes) {
        switch (steps) {
            case Steps::unpaired:
                byEntries(std::integral_constant<Steps, Steps::unpaired>{}, values + first, texts + first);
                break;
            case Steps::pairsOnly:
                byEntries(std::integral_constant<Steps, Steps::pairsOnly>{}, values + first, texts + first);
                break;
            case Steps::either:
                byEntries(std::integral_constant<Steps, Steps::either>{}, values + first, texts + first);
                break;
        }
    }
    for (std::size_t lane = 0; lane < lanes; ++lane) last[lane] = values[lane];
}

}  // namespace
}  // namespace qorn::lockstep
