#include "memory.hpp"

#include <cstdio>
#include <new>
#include <unistd.h>

namespace qorn {
namespace {

constexpr std::size_t kUncheckedBytes = std::size_t{64} << 20;

// MemAvailable counts what can be had without swapping, caches included; where the
// kernel does not say, free pages are the cautious answer.
std::size_t availableBytes() {
    if (std::FILE* meminfo = std::fopen("/proc/meminfo", "r")) {
        char line[256];
        unsigned long long kib = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, meminfo) != nullptr)
            found = std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1;
        std::fclose(meminfo);
        if (found) return static_cast<std::size_t>(kib) * 1024;
    }
    const long pages = sysconf(_SC_AVPHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return static_cast<std::size_t>(-1);
    return static_cast<std::size_t>(pages) * static_cast<std::size_t>(pageSize);
}

}  // namespace

void checkAvailable(std::size_t bytes) {
    if (bytes >= kUncheckedBytes && bytes > availableBytes()) throw std::bad_alloc();
}

}  // namespace qorn
