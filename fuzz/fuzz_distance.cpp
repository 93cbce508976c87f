// The distance on arbitrary byte strings, under the built-in table or a table read from
// fuzzed bytes, optionally restricted: the fast path, its early exit at a bound and the
// ranking must agree bit for bit with the plain matrix fill and walk.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "qorn/distance.hpp"
#include "qorn/match.hpp"
#include "qorn/transitions.hpp"
#include "fill_lanes.hpp"
#include "reference.hpp"
#include "support.hpp"

using namespace qorn;
using namespace qorn::fuzz;
namespace reference = qorn::reference;

namespace {

// The plain reference is quadratic in the lengths and looks up every pair in the map.
constexpr std::size_t kMaxLength = 200;

// A run that draws its own table writes it here, and the returned path goes on to match at the
// end, so nothing may overwrite the file before the ranking is checked.
ScratchFile scratch("distance");

// The contract checked is one-sided: a value that comes back must be the full distance bit for
// bit, and nothing may come back only when that distance exceeds the bound. Returning the distance
// despite a lower bound passes too, so giving up early is permitted, not required.
void checkBounds(Distances& distances, std::string_view desired, double full, double fuzzedBound) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    // The first three sit on the edge: a bound equal to the distance must still yield it, while
    // one double lower is the nearest bound at which giving up is allowed. With NaN, `full >
    // bound` is false, so a value must come back there as well.
    const double bounds[] = {full,
                             std::nextafter(full, -kInf),
                             std::nextafter(full, kInf),
                             full - 1.0,
                             full + 0.5,
                             0.0,
                             -1.0,
                             kInf,
                             -kInf,
                             std::numeric_limits<double>::quiet_NaN(),
                             fuzzedBound};
    for (const double bound : bounds) {
        const std::optional<double> got = distances.distanceUnlessAbove(desired, bound);
        if (got)
            check(sameBits(*got, full), "distanceUnlessAbove returned another value than the distance");
        else
            check(full > bound, "distanceUnlessAbove gave up on a distance that is not above the bound");
    }
}

// Options cut from the desired string at its commas, the whole string last.
std::vector<std::string_view> optionsFrom(std::string_view desired) {
    std::vector<std::string_view> options;
    std::size_t start = 0;
    // "a,b" gives "a", "b" and then "a,b"; without a comma the whole string appears twice, so
    // equal distances always occur. The views point into the caller's string, which must outlive
    // them.
    for (std::size_t comma; (comma = desired.find(',', start)) != std::string_view::npos; start = comma + 1)
        options.push_back(desired.substr(start, comma - start));
    options.push_back(desired.substr(start));
    options.push_back(desired);
    return options;
}

void checkRanking(std::string_view extracted, const std::vector<std::string_view>& options,
                  std::int32_t n, const std::string& path, const std::string& allowed,
                  const TransitionsMap& table) {
    std::vector<std::pair<double, std::size_t>> scored;
    for (std::size_t i = 0; i < options.size(); ++i)
        scored.emplace_back(reference::distance(extracted, options[i], table), i);
    // Only the distances are compared, so options that tie keep their list order, and match must
    // break ties the same way.
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    std::vector<Match> got;
    try {
        got = match(extracted, options, n, path, allowed);
    } catch (const std::length_error& error) {
        // A negative n must end in exactly this error; an exception of another type is not caught
        // here and ends the run.
        check(n < 0 && std::string(error.what()) == "vector too long", "match raised a length error");
        return;
    }
    check(n >= 0, "match accepted a negative N");
    // Relies on the check before it: cast to an unsigned size, -1 would become a huge count. With
    // n = 6 and three options, three results are due.
    check(got.size() == std::min<std::size_t>(static_cast<std::size_t>(n), options.size()),
          "match returned another number of results");
    for (std::size_t r = 0; r < got.size(); ++r) {
        check(got[r].value == options[scored[r].second], "match ranked another option here");
        check(sameBits(got[r].distance, scored[r].first), "match reported another distance");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const auto flags = input.ConsumeIntegral<std::uint8_t>();
    const double fuzzedBound = input.ConsumeFloatingPoint<double>();
    const auto n = input.ConsumeIntegralInRange<std::int32_t>(-1, 6);
    const std::string extracted = input.ConsumeRandomLengthString(kMaxLength);
    const std::string desired = input.ConsumeRandomLengthString(kMaxLength);
    // Empty stands for no restriction, whether the flag is off or the drawn string has no bytes.
    const std::string allowed = (flags & 1) ? input.ConsumeRandomLengthString(32) : std::string();
    const bool fromFile = (flags & 2) != 0;
    // Both fills of large matrices, the vector one and the portable one.
    cpu::limitWidth((flags & 4) == 0 ? cpu::Width::avx512 : cpu::Width::portable);

    // The table as a map (for the reference) and as flat costs (for the fast path).
    TransitionsMap fileTable;
    // Declared outside the branch because the references chosen below may bind to it until the end
    // of the run.
    std::optional<PairCosts> fileCosts;
    std::string path;
    if (fromFile) {
        // Takes all the input that is left, so every other draw has to come before it.
        path = scratch.write(input.ConsumeRemainingBytesAsString());
        std::optional<TransitionsMap> read = readTransitionsFile(path);
        check(read.has_value(), "a written file did not open");
        fileTable = std::move(*read);
        // Must precede building the costs, so that the map and the flat costs describe the same
        // completed table.
        completeSymmetrically(fileTable);
        fileCosts.emplace(fileTable);
    }
    const TransitionsMap& unrestricted = fromFile ? fileTable : defaultTransitions();
    const PairCosts& unrestrictedCosts = fromFile ? *fileCosts : PairCosts::builtIn();
    TransitionsMap restrictedTable;
    std::optional<PairCosts> restrictedCosts;
    if (!allowed.empty()) {
        restrictedTable = reference::restrictTransitions(unrestricted, allowed);
        restrictedCosts.emplace(unrestrictedCosts, allowed);
    }
    const TransitionsMap& table = allowed.empty() ? unrestricted : restrictedTable;
    const PairCosts& costs = allowed.empty() ? unrestrictedCosts : *restrictedCosts;

    const double full = alignmentDistance(extracted, desired, costs);
    check(sameBits(full, reference::distance(extracted, desired, table)),
          "alignmentDistance differs from the plain matrix");

    // One Distances for several desired strings, long and short, as the ranking uses it.
    Distances distances(extracted, costs);
    check(sameBits(distances.distance(desired), full), "Distances::distance differs");
    checkBounds(distances, desired, full, fuzzedBound);
    const std::string_view shorter = std::string_view(desired).substr(0, desired.size() / 2);
    check(sameBits(distances.distance(shorter), alignmentDistance(extracted, shorter, costs)),
          "a reused Distances differs on a shorter string");
    check(sameBits(distances.distance(extracted), alignmentDistance(extracted, extracted, costs)),
          "a reused Distances differs");
    // Repeated after other strings have gone through the same object, so that anything they left
    // behind in it would show.
    checkBounds(distances, desired, full, fuzzedBound);

    // match receives the path and the allowed characters rather than `table`, so it has to arrive
    // at the same costs by itself.
    checkRanking(extracted, optionsFrom(desired), n, path, allowed, table);
    return 0;
}
