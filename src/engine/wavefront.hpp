// The fill for tables without negative costs, eight rows at a time in vector lanes.
#pragma once

#include <cstddef>

namespace qorn::wavefront {

// Rows handled by one pass.
constexpr std::size_t kLanes = 8;

// True when the processor has the vector instructions this fill needs and they are
// allowed.
bool available();

// Allows or forbids the vector fill; the engine's own tests forbid it to hold the
// portable fill to the same results.
void allow(bool allowed);

// Fills rows firstRow .. firstRow + rows - 1 (rows <= kLanes) of the matrix from the
// row above them, held in `top` / `topPenalty` (values and walk penalties of its q
// cells, followed by kLanes zeros), and leaves the last of the new rows there.
// profile[8 t + lane] is the pair cost of row firstRow + lane with column t - lane,
// zero where that column lies outside 0..q-1.
void fillRows(double* top, std::size_t* topPenalty, const double* profile, std::size_t firstRow,
              std::size_t rows, std::size_t q);

}  // namespace qorn::wavefront
