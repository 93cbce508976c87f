// The distance alone, without Python: nanoseconds per matrix cell for square pairs of
// random printable bytes under the built-in table, one line per function and size:
//   kernel function=<name> size=<bytes> ns_per_cell=<best of the repeats> calls=<per repeat>
// An optional argument scales the work per repeat (1 by default; smaller is quicker).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "qorn/distance.hpp"
#include "qorn/transitions.hpp"

namespace {

// Many short repeats: on a busy machine a short one is likelier to run undisturbed.
constexpr int kRepeats = 31;
constexpr double kCellsPerRepeat = 1 << 20;
constexpr std::size_t kPairs = 64;

// mt19937 is fully defined by the standard, so every build draws the same bytes.
std::vector<std::string> randomStrings(std::size_t count, std::size_t size, std::mt19937& rng) {
    std::vector<std::string> strings(count, std::string(size, ' '));
    for (std::string& text : strings)
        for (char& byte : text) byte = static_cast<char>(' ' + rng() % 95);
    return strings;
}

volatile double sink;

// Runs `score(j)` for j = 0 .. calls-1 `kRepeats` times; the fastest repeat is the
// least disturbed one.
template <typename Score>
double bestSeconds(std::size_t calls, Score score) {
    double best = 0.0;
    for (int repeat = 0; repeat < kRepeats; ++repeat) {
        double total = 0.0;
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t j = 0; j < calls; ++j) total += score(j);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        sink = total;
        if (repeat == 0 || elapsed.count() < best) best = elapsed.count();
    }
    return best;
}

void report(const char* function, std::size_t size, std::size_t calls, double seconds) {
    const double cells = static_cast<double>(calls) * static_cast<double>(size * size);
    std::printf("kernel function=%s size=%zu ns_per_cell=%.4f calls=%zu\n", function, size,
                seconds * 1e9 / cells, calls);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const double scale = argc > 1 ? std::atof(argv[1]) : 1.0;
    const qorn::PairCosts& costs = qorn::PairCosts::builtIn();
    std::mt19937 rng(20240611);
    for (std::size_t size : {8, 32, 128, 1024}) {
        const std::size_t pairs = size >= 1024 ? 4 : kPairs;
        const std::vector<std::string> extracted = randomStrings(pairs, size, rng);
        const std::vector<std::string> desired = randomStrings(pairs, size, rng);
        std::size_t calls = static_cast<std::size_t>(scale * kCellsPerRepeat / (size * size));
        if (calls < pairs) calls = pairs;

        report("alignmentDistance", size, calls, bestSeconds(calls, [&](std::size_t j) {
                   return qorn::alignmentDistance(extracted[j % pairs], desired[j % pairs], costs);
               }));

        // One Aligner per extracted string, as `match` keeps one for all its options.
        std::deque<qorn::Aligner> aligners;
        for (const std::string& text : extracted) aligners.emplace_back(text, costs);
        report("Aligner::distance", size, calls, bestSeconds(calls, [&](std::size_t j) {
                   return aligners[j % pairs].distance(desired[(j / pairs + j) % pairs]);
               }));
    }
}
