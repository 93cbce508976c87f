// The vector forms of the lock-step fills, one set of entry points for every width:
// each width's file (lock_step_avx2.cpp, lock_step_avx512.cpp) fills in a Kernels of
// its own, and the chooser in lock_step.cpp picks one. Every entry point takes a whole
// group of up to kLanes lanes, as lockstep::fill and fillWalkFloors do.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lock_step.hpp"

namespace qorn::lockstep {

// The moves a group's recurrence takes: the unpaired ones alone (a second pairing
// barred), those and a second pairing, or a free second pairing alone (both unpaired
// moves barred), where every cell adds its pair's cost to the least of its three
// neighbours.
enum class Steps { unpaired, either, pairsOnly };

template <class Symbol>
using FillKernel = void (*)(const Symbol* const* texts, const std::uint8_t* const* profileOf, std::size_t lanes,
                            std::size_t p, std::size_t q, Steps steps, const Moves& moves, std::uint16_t limit,
                            std::uint16_t* last, Workspace& workspace, const Entries& entries);
using WalkFloorsKernel = void (*)(const char* const* texts, const std::uint8_t* const* profileOf, std::size_t lanes,
                                  std::size_t p, std::size_t q, std::uint32_t stepUnits, std::uint32_t limit,
                                  std::uint32_t* floors, WalkWorkspace& workspace, const Entries& entries,
                                  std::uint32_t mostSteps);
using WalkKernel = void (*)(const char* const* texts, const double* const* profileOf, std::size_t lanes,
                            std::size_t p, std::size_t q, double threshold, double* last, double* penalties,
                            WalkWorkspace& workspace);

// A width's entry points; nullptr where the width has no such form.
struct Kernels {
    FillKernel<char> fillBytes;
    FillKernel<char16_t> fillText;
    WalkFloorsKernel walkFloors;
    WalkKernel walk;

    FillKernel<char> fillOf(const char* const*) const { return fillBytes; }
    FillKernel<char16_t> fillOf(const char16_t* const*) const { return fillText; }
};

// Sixteen lanes of 16-bit cells a register, costs gathered by transposition.
namespace avx2 {
extern const Kernels kernels;
}
// Thirty-two lanes a register, costs looked up by table.
namespace avx512 {
extern const Kernels kernels;
}

}  // namespace qorn::lockstep
