// The lock-step fill: the chooser of its kernels, the portable form (one lane after
// another), and the profiles by shared entry. Every form computes each cell it fills
// with the same saturating additions and minima, so all give the same values within
// the limit.
#include "lock_step.hpp"

#include <algorithm>
#include <limits>
#include <numeric>
#include <utility>

#include "cpu.hpp"
#include "lock_step_widths.hpp"

namespace qorn::lockstep {

namespace {

// Which kernel fills a group of lanes (fill, fillWalkFloors; fillWalk takes AVX2 or the
// portable form):
//
//   condition                     kernel                           why it wins there
//   AVX-512 allowed               avx512 (lock_step_avx512.cpp):   one permutation of bytes looks a
//   (cpu::Set::avx512Lookups)     32 lanes a register, costs       row's costs up for every lane, where
//   and the entries have tables   looked up by table, 4 columns    a transposition spends a dozen
//   (an alphabet of at most 256)  a pass (the last 1 to 3)         shuffles on a block; four columns'
//                                                                  chains of minima run side by side
//   AVX2 allowed                  avx2 (lock_step_avx2.cpp):       the transpositions' shuffles, all
//                                 16 lanes a register, a group     on one port, bound it: the rows'
//                                 in two; costs by transposition,  additions and minima run beside
//                                 1 column a pass                  them on the other ports
//   otherwise                     portable, lane by lane           any processor
//
// and the moves the vector kernels' recurrence takes (stepsOf):
//
//   repeated barred (kAbove)      Steps::unpaired                  no second pairing to weigh
//   extra and dropped barred,     Steps::pairsOnly                 each cell is its least neighbour
//   repeated free                                                  plus its cost, added once
//   otherwise                     Steps::either                    the general recurrence
//
// The kernel chosen also settles which positions share an entry (shareEntries): by
// table, wherever the entries are fewer than the positions, since each entry fewer
// saves a lookup a column; by transposition, only where they take two blocks of
// kEntryBlock fewer, since a shared entry costs each row a load more.
const Kernels* chooseKernels(bool tables) {
    if (tables && cpu::allows(cpu::Set::avx512Lookups)) return &avx512::kernels;
    if (cpu::allows(cpu::Set::avx2)) return &avx2::kernels;
    return nullptr;
}

Steps stepsOf(const Moves& moves) {
    if (moves.repeated == kAbove) return Steps::unpaired;
    if (moves.extra == kAbove && moves.dropped == kAbove && moves.repeated == 0) return Steps::pairsOnly;
    return Steps::either;
}

// Sums in 32 bits, so two 16-bit operands cannot wrap before the comparison. A sum that reaches
// kAbove stays there through all later additions.
std::uint16_t plus(std::uint16_t a, std::uint32_t b) {
    const std::uint32_t sum = a + b;
    return sum < kAbove ? static_cast<std::uint16_t>(sum) : kAbove;
}

// One lane: its column k from column k - 1, both (p + 1) cells, row -1 first.
void laneColumn(const std::uint8_t* costs, const Entries& entries, std::size_t p, const Moves& moves,
                const std::uint16_t* left, std::uint16_t* column) {
    column[0] = plus(left[0], moves.dropped);
    for (std::size_t i = 0; i < p; ++i) {
        const std::uint16_t c = costs[entries.of != nullptr ? entries.of[i] : i];
        const std::uint16_t vertical = std::min(moves.extra, plus(c, moves.repeated));
        const std::uint16_t horizontal = std::min(moves.dropped, plus(c, moves.repeated));
        column[i + 1] = std::min({plus(left[i], c), plus(column[i], vertical), plus(left[i + 1], horizontal)});
    }
}

std::size_t blocksOf(std::size_t rows) { return (rows + kEntryBlock - 1) / kEntryBlock; }

}  // namespace

EntryProfiles::EntryProfiles(const std::uint8_t* const* byPosition, std::size_t alphabetSize, std::size_t p)
    : profileOf_(byPosition, byPosition + alphabetSize) {
    shareEntries(byPosition, alphabetSize, p);
    if (alphabetSize > kTableSize) return;
    // Each entry's costs by symbol, for the fills that look a row's costs up.
    const std::size_t tables = entryOf_.empty() ? p : count_;
    tables_.assign(tables * kTableSize, 0);
    for (std::size_t symbol = 0; symbol < alphabetSize; ++symbol)
        for (std::size_t entry = 0; entry < tables; ++entry) tables_[entry * kTableSize + symbol] = profileOf_[symbol][entry];
}

void EntryProfiles::shareEntries(const std::uint8_t* const* byPosition, std::size_t alphabetSize, std::size_t p) {
    if (p > std::size_t{1} << 16) return;  // an entry must fit 16 bits
    // A position's key hashes its costs against every symbol, each profile read along.
    std::vector<std::uint64_t> key(p, 0);
    for (std::size_t symbol = 0; symbol < alphabetSize; ++symbol)
        for (std::size_t i = 0; i < p; ++i) key[i] = (key[i] ^ byPosition[symbol][i]) * 0x100000001B3u;
    std::vector<std::size_t> order(p);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return key[a] < key[b]; });
    const auto sameCosts = [&](std::size_t a, std::size_t b) {
        for (std::size_t symbol = 0; symbol < alphabetSize; ++symbol)
            if (byPosition[symbol][a] != byPosition[symbol][b]) return false;
        return true;
    };
    // Positions of one key share an entry only when their costs agree: a key's run is
    // compared with every entry made in it so far.
    std::vector<std::size_t> firstOf;  // by entry, the first position it serves
    std::vector<std::uint16_t> entryOf(p);
    for (std::size_t run = 0; run < p;) {
        std::size_t end = run;
        while (end < p && key[order[end]] == key[order[run]]) ++end;
        const std::size_t runEntries = firstOf.size();
        for (std::size_t j = run; j < end; ++j) {
            std::size_t entry = runEntries;
            while (entry < firstOf.size() && !sameCosts(firstOf[entry], order[j])) ++entry;
            if (entry == firstOf.size()) firstOf.push_back(order[j]);
            entryOf[order[j]] = static_cast<std::uint16_t>(entry);
        }
        run = end;
    }
    // As the table above chooseKernels tells.
    const bool byTable = chooseKernels(alphabetSize <= kTableSize) == &avx512::kernels;
    if (byTable ? firstOf.size() >= p : blocksOf(firstOf.size()) + 1 >= blocksOf(p)) return;
    count_ = firstOf.size();
    const std::size_t padded = paddedProfile(count_);
    costs_.assign(alphabetSize * padded, 0);
    for (std::size_t symbol = 0; symbol < alphabetSize; ++symbol) {
        std::uint8_t* costs = costs_.data() + symbol * padded;
        for (std::size_t entry = 0; entry < count_; ++entry) costs[entry] = byPosition[symbol][firstOf[entry]];
        profileOf_[symbol] = costs;
    }
    entryOf_ = std::move(entryOf);
}

template <class Symbol>
void fill(const Symbol* const* texts, const std::uint8_t* const* profileOf, std::size_t lanes,
          std::size_t p, std::size_t q, const Moves& moves, std::uint16_t limit, std::uint16_t* last,
          Workspace& workspace, const Entries& entries) {
    if (const Kernels* kernels = chooseKernels(entries.tables != nullptr)) {
        kernels->fillOf(texts)(texts, profileOf, lanes, p, q, stepsOf(moves), moves, limit, last, workspace, entries);
        return;
    }
    workspace.columns.resize(2 * (p + 1));
    std::uint16_t* left = workspace.columns.data();
    std::uint16_t* column = left + (p + 1);
    for (std::size_t lane = 0; lane < lanes; ++lane) {
        // Column -1.
        left[0] = 0;
        for (std::size_t i = 1; i <= p; ++i) left[i] = plus(left[i - 1], moves.extra);
        bool out = false;
        for (std::size_t k = 0; k < q && !out; ++k) {
            laneColumn(profileOf[indexOf(texts[lane][k])], entries, p, moves, left, column);
            out = *std::min_element(column, column + p + 1) > limit;
            std::swap(left, column);
        }
        last[lane] = out ? kAbove : left[p];
    }
}

void fillWalk(const char* const* texts, const double* const* profileOf, std::size_t lanes, std::size_t p,
              std::size_t q, double threshold, double* last, double* penalties, WalkWorkspace& workspace) {
    if (const Kernels* kernels = chooseKernels(false)) {
        kernels->walk(texts, profileOf, lanes, p, q, threshold, last, penalties, workspace);
        return;
    }
    workspace.columns.resize(4 * p);
    double* leftValue = workspace.columns.data();
    double* leftPenalty = leftValue + p;
    double* value = leftPenalty + p;
    double* penalty = value + p;
    for (std::size_t lane = 0; lane < lanes; ++lane) {
        const char* text = texts[lane];
        bool out = false;
        for (std::size_t k = 0; k < q && !out; ++k) {
            const double* costs = profileOf[indexOf(text[k])];
            // Row 0 builds on its left neighbour, column 0 on the cell above, and the walk
            // runs along them to the first cell.
            value[0] = (k == 0 ? 0.0 : leftValue[0]) + costs[0];
            penalty[0] = static_cast<double>(k);
            double lowest = value[0];
            for (std::size_t i = 1; i < p; ++i) {
                const double up = value[i - 1];
                if (k == 0) {
                    value[i] = up + costs[i];
                    penalty[i] = static_cast<double>(i);
                } else {
                    const double left = leftValue[i], diagonal = leftValue[i - 1];
                    value[i] = std::min(std::min(up, diagonal), left) + costs[i];
                    if (up < left && up < diagonal) penalty[i] = penalty[i - 1] + 1.0;
                    else if (left < up && left < diagonal) penalty[i] = leftPenalty[i] + 1.0;
                    else penalty[i] = leftPenalty[i - 1];
                }
                lowest = std::min(lowest, value[i]);
            }
            out = lowest > threshold;
            std::swap(leftValue, value);
            std::swap(leftPenalty, penalty);
        }
        last[lane] = out ? std::numeric_limits<double>::infinity() : leftValue[p - 1];
        penalties[lane] = out ? 0.0 : leftPenalty[p - 1];
    }
}

void fillWalkFloors(const char* const* texts, const std::uint8_t* const* profileOf, std::size_t lanes, std::size_t p,
                    std::size_t q, std::uint32_t stepUnits, std::uint32_t limit, std::uint32_t* floors,
                    WalkWorkspace& workspace, const Entries& entries, std::uint32_t mostSteps) {
    if (const Kernels* kernels = chooseKernels(entries.tables != nullptr)) {
        kernels->walkFloors(texts, profileOf, lanes, p, q, stepUnits, limit, floors, workspace, entries, mostSteps);
        return;
    }
    workspace.sums.resize(p);
    workspace.steps.resize(p);
    std::uint32_t* sum = workspace.sums.data();
    std::uint32_t* steps = workspace.steps.data();
    for (std::size_t lane = 0; lane < lanes; ++lane) {
        for (std::size_t k = 0; k < q; ++k) {
            const std::uint8_t* profile = profileOf[indexOf(texts[lane][k])];
            const auto cost = [&](std::size_t i) { return profile[entries.of != nullptr ? entries.of[i] : i]; };
            // Row 0 and column 0 run along themselves to the first cell, a step a cell.
            std::uint32_t diagonal = sum[0], diagonalSteps = steps[0];
            sum[0] = k == 0 ? cost(0) : sum[0] + cost(0);
            steps[0] = static_cast<std::uint32_t>(k);
            for (std::size_t i = 1; i < p; ++i) {
                const std::uint32_t left = sum[i], leftSteps = steps[i];
                const std::uint32_t up = sum[i - 1], upSteps = steps[i - 1];
                if (k == 0) {
                    sum[i] = up + cost(i);
                    steps[i] = static_cast<std::uint32_t>(i);
                } else {
                    const std::uint32_t least = std::min({up, left, diagonal});
                    sum[i] = least + cost(i);
                    if (up < left && up < diagonal) steps[i] = upSteps + 1;
                    else if (left < up && left < diagonal) steps[i] = leftSteps + 1;
                    else {
                        // A tie in hundredths may be none in doubles: any way out of it.
                        std::uint32_t fewest = diagonalSteps;
                        if (up == least) fewest = std::min(fewest, upSteps + 1);
                        if (left == least) fewest = std::min(fewest, leftSteps + 1);
                        steps[i] = fewest;
                    }
                }
                diagonal = left;
                diagonalSteps = leftSteps;
            }
        }
        floors[lane] = sum[p - 1] + stepUnits * steps[p - 1];
    }
}

template void fill(const char* const*, const std::uint8_t* const*, std::size_t, std::size_t, std::size_t,
                   const Moves&, std::uint16_t, std::uint16_t*, Workspace&, const Entries&);
template void fill(const char16_t* const*, const std::uint8_t* const*, std::size_t, std::size_t, std::size_t,
                   const Moves&, std::uint16_t, std::uint16_t*, Workspace&, const Entries&);

}  // namespace qorn::lockstep
