/*
 * Decides whether a kernel may run from two facts: what the processor reports, read once into a
 * static record, and a process-wide width limit that can change between calls.
 */
#include "cpu.hpp"

#include <atomic>

namespace qorn::cpu {

namespace {

struct Sets {
    // On a build without vector kernels the probe leaves these false, so every query answers no.
    bool popcnt = false, avx2 = false, avx512Lookups = false, avx512Bits = false;
};

Sets probe() {
    Sets sets;
#if QORN_VECTOR_KERNELS
    __builtin_cpu_init();
    const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                        __builtin_cpu_supports("avx512vl");
    sets.popcnt = __builtin_cpu_supports("popcnt");
    sets.avx2 = __builtin_cpu_supports("avx2");
    sets.avx512Lookups = avx512 && __builtin_cpu_supports("avx512vbmi");
    sets.avx512Bits = avx512 && __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vbmi2") &&
                      __builtin_cpu_supports("avx512vpopcntdq");
#endif
    return sets;
}

const Sets& sets() {
    // Initialised on the first call, once even when threads race to it.
    static const Sets probed = probe();
    return probed;
}

std::atomic<Width> limit{Width::avx512};

// popcnt maps to the narrowest width, so no limit shuts it out; under a limit of avx2, both
// AVX-512 sets compare above it and are refused.
Width widthOf(Set set) {
    switch (set) {
        case Set::popcnt: return Width::portable;
        case Set::avx2: return Width::avx2;
        default: return Width::avx512;
    }
}

}  // namespace

bool has(Set set) {
    const Sets& s = sets();
    switch (set) {
        case Set::popcnt: return s.popcnt;
        case Set::avx2: return s.avx2;
        case Set::avx512Lookups: return s.avx512Lookups;
        case Set::avx512Bits: return s.avx512Bits;
    }
    return false;
}

void limitWidth(Width widest) { limit.store(widest, std::memory_order_relaxed); }

bool allows(Set set) { return has(set) && widthOf(set) <= limit.load(std::memory_order_relaxed); }

}  // namespace qorn::cpu
