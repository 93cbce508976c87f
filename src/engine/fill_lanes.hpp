// Rows in vector lanes with the walk's penalties carried: the fill for large matrices
// without negative costs where the processor has AVX2. Eight rows are filled side by
// side, lane L holding row firstRow + L, skewed by one column per lane, so that one
// step fills eight cells whose chains of dependencies run in parallel.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>

#include "cpu.hpp"
#include "fill.hpp"

namespace qorn::lanes {

// Fills rows firstRow .. firstRow + rows - 1 (rows <= kLanes) of the matrix from the
// row above them, held in `top` / `topPenalty` (values and walk penalties of its q
// cells, followed by kLanes zeros), and leaves the last of the new rows there.
// profile[kLanes t + lane] is the pair cost of row firstRow + lane with column t - lane,
// zero where that column lies outside 0..q-1.
void fillRows(double* top, std::size_t* topPenalty, const double* profile, std::size_t firstRow,
              std::size_t rows, std::size_t q);

}  // namespace qorn::lanes

namespace qorn::fill {

// Below this size setting up the lanes costs more than they save.
inline bool lanesFit(std::size_t p, std::size_t q) {
    return p >= 12 && q >= 12 && cpu::allows(cpu::Set::avx2);
}

// The distance, filling kLanes rows at a time below row 0 in `buffers`: the first of
// its rows (rowStride(q) cells) and the lanes' cost profile (laneProfileCells(q)).
// With `Prune`, nothing when a row shows that the distance is surely above `bound`.
template <bool Prune>
std::optional<double> fillLanesCarryingPenalties(const unsigned char* extracted, std::size_t p,
                                                 const double* const* column, std::size_t q,
                                                 Aligner::Buffers& buffers, double bound) {
    const std::size_t gap = lengthGap(p, q);
    // The row above the next rows to fill, padded with zeros that lanes past the
    // last column read.
    double* top = buffers.rowValues.data();
    std::size_t* topPenalty = buffers.rowPenalties.data();
    std::fill(top + q, top + q + kLanes, 0.0);
    std::fill(topPenalty + q, topPenalty + q + kLanes, 0);
    // Zeros where a lane's column lies outside the matrix; stale costs of an earlier
    // pass in lanes past the last row are harmless.
    buffers.profile.assign(laneProfileCells(q), 0.0);

    fillFirstRow<true>(extracted[0], column, q, top, topPenalty);
    for (std::size_t i = 1; i < p; i += kLanes) {
        if (Prune && surelyAbove(*std::min_element(top, top + q), gap, bound)) return std::nullopt;
        const std::size_t rows = std::min(kLanes, p - i);
        for (std::size_t lane = 0; lane < rows; ++lane) {
            const unsigned char e = extracted[i + lane];
            double* costs = buffers.profile.data() + kLanes * lane + lane;
            for (std::size_t k = 0; k < q; ++k) costs[kLanes * k] = column[k][e];
        }
        lanes::fillRows(top, topPenalty, buffers.profile.data(), i, rows, q);
    }
    return addPenalties(top[q - 1], topPenalty[q - 1]);
}

}  // namespace qorn::fill
