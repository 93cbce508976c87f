// The one processor probe and the one switch that every vector kernel asks: which
// instruction sets the processor has, probed once, and how wide the kernels may go.
// The engine's tests and fuzzers narrow the width to hold each narrower form, down
// to the portable one, to the results of the wider ones.
#pragma once

// The vector kernels are built for x86 processors alone; elsewhere every kernel takes
// its portable form, and no vector kernel is compiled or called.
#if defined(__x86_64__) || defined(__i386__)
#define QORN_VECTOR_KERNELS 1
#else
#define QORN_VECTOR_KERNELS 0
#endif

namespace qorn::cpu {

inline constexpr bool kVectorKernels = QORN_VECTOR_KERNELS;

// The instruction sets the kernels take, each as a whole.
enum class Set {
    popcnt,         // set bits counted in one instruction
    avx2,           // the narrower form of every vector kernel
    avx512Lookups,  // F, BW, VL, VBMI: the lock-step fills, costs looked up by table
    avx512Bits,     // F, BW, DQ, VL, VBMI2, VPOPCNTDQ: the chains and edit distances of cheap pairs
};

// True when the processor has every instruction of `set`.
bool has(Set set);

// How wide the vector kernels may go, narrowest first.
enum class Width { portable, avx2, avx512 };

// The widest vector kernels may go from now on (avx512 until told otherwise); a
// processor without a width's sets takes a narrower one in any case. The narrower
// forms give the same results, so this changes speed alone.
void limitWidth(Width widest);

// True when the kernels that need `set` run: the processor has it and its width lies
// within the limit. Counting bits is not narrowed: it is no vector form.
bool allows(Set set);

}  // namespace qorn::cpu
