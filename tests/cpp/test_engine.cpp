// Holds every fill of the distance (the vector one, the portable one, the one for
// short pairs) to the plain matrix and walk, bit for bit, on random strings and tables; and the early
// exits of the ranking to their promise.
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "qorn/distance.hpp"
#include "qorn/transitions.hpp"
#include "fill_lanes.hpp"
#include "reference.hpp"

namespace {

int passed = 0, failed = 0;

void check(bool ok, const char* what, const std::string& extracted, const std::string& desired) {
    if (ok) {
        ++passed;
        return;
    }
    if (++failed <= 10)
        std::printf("FAILED %s: extracted %zu bytes, desired %zu bytes\n", what, extracted.size(),
                    desired.size());
}

bool same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::string randomText(std::mt19937& rng, std::size_t length, const std::string& alphabet) {
    std::string text(length, ' ');
    for (char& c : text) c = alphabet[rng() % alphabet.size()];
    return text;
}

// A table over a few letters, with weights that may exceed 1 when `negative` is set.
qorn::TransitionsMap randomTable(std::mt19937& rng, bool negative) {
    const double weights[] = {0.05, 0.3, 0.5, 0.8, 1.0, 1.0};
    const double large[] = {1.2, 2.5, 3.0, 1e300};
    qorn::TransitionsMap table;
    const std::string letters = "abcdAB";
    for (char d : letters)
        for (char e : letters)
            if (rng() % 3 == 0) {
                const double w = negative && rng() % 4 == 0 ? large[rng() % 4] : weights[rng() % 6];
                table[std::string(1, d)][std::string(1, e)] = w;
            }
    qorn::completeSymmetrically(table);
    return table;
}

void compareFills(std::mt19937& rng, const qorn::TransitionsMap& table, const qorn::PairCosts& costs,
                  const std::string& alphabet, std::size_t maxLength, int pairs) {
    for (int n = 0; n < pairs; ++n) {
        const std::string extracted = randomText(rng, rng() % (maxLength + 1), alphabet);
        const std::string desired = randomText(rng, rng() % (maxLength + 1), alphabet);
        const double expected = qorn::reference::distance(extracted, desired, table);
        qorn::Aligner aligner(extracted, costs);
        check(same(aligner.distance(desired), expected), "distance", extracted, desired);
        check(same(qorn::alignmentDistance(extracted, desired, costs), expected), "single distance",
              extracted, desired);

        // An early exit promises the exact distance whenever it is not above the bound.
        const double bound = expected + (static_cast<double>(rng() % 7) - 3.0) * 0.25;
        const std::optional<double> bounded = aligner.distanceUnlessAbove(desired, bound);
        check(bounded ? same(*bounded, expected) : expected > bound, "bounded distance", extracted,
              desired);
    }
}

}  // namespace

int main() {
    std::mt19937 rng(20261216);
    const std::string ocr = "abcdeilmnorstuO0I1l ,.-AB";
    for (const bool vectorFill : {true, false}) {
        qorn::lanes::allow(vectorFill);
        compareFills(rng, qorn::defaultTransitions(), qorn::PairCosts::builtIn(), ocr, 40, 3000);
        compareFills(rng, qorn::defaultTransitions(), qorn::PairCosts::builtIn(), ocr, 300, 40);
        for (int t = 0; t < 40; ++t) {
            const qorn::TransitionsMap table = randomTable(rng, t % 2 == 1);
            const qorn::PairCosts costs(table);
            compareFills(rng, table, costs, "abcdABx", 30, 100);
        }
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
