// Strings stretched past the engine's size limits, which the other targets' short strings
// never reach: match's bucket per length below 1,024 bytes, the column scorer's extracted
// strings up to 4,096 bytes and cells per option up to 2^20 (q (p + 1)), and the index's
// shared beginnings counted up to 65,535 bytes. Every option's distance, the ranking of
// the options as a list and by the prepared index must agree bit for bit with the plain
// rules. One operand near a limit and the other short costs the plain matrix little;
// both near one, a million cells or so an option.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qorn/distance.hpp"
#include "qorn/index.hpp"
#include "qorn/match.hpp"
#include "qorn/transitions.hpp"
#include "fill_lanes.hpp"
#include "reference.hpp"
#include "support.hpp"

using namespace qorn;
using namespace qorn::fuzz;
namespace reference = qorn::reference;

namespace {

constexpr std::size_t kBucketCap = 1024;
constexpr std::size_t kColumnsExtracted = 4096;
constexpr std::size_t kColumnCells = std::size_t{1} << 20;
constexpr std::size_t kSharedCap = 65535;

constexpr std::size_t kMaxStem = 40;
constexpr std::size_t kMaxOptions = 3;
constexpr std::size_t kMaxShort = 40;

ScratchFile scratch("long");

// A length a few bytes from `length`, on either side, as the input picks it.
std::size_t around(FuzzedDataProvider& input, std::size_t length) {
    const std::size_t low = length < 2 ? 0 : length - 2;
    return low + input.ConsumeIntegralInRange<std::size_t>(0, length + 2 - low);
}

// `length` bytes of `stem` over and over ("a" over and over when it is empty), so that a
// long string keeps the fuzzer's bytes.
std::string stretched(std::string_view stem, std::size_t length) {
    if (stem.empty()) stem = "a";
    std::string text;
    text.reserve(length);
    while (text.size() < length) text.append(stem.substr(0, length - text.size()));
    return text;
}

// About how long the extracted string and the options are, and where the options'
// edits fall (anywhere when 0).
struct Shape {
    std::size_t extracted;
    std::size_t options;
    std::size_t editsNear = 0;
};

Shape drawShape(FuzzedDataProvider& input) {
    const auto shortLength = [&] { return input.ConsumeIntegralInRange<std::size_t>(0, kMaxShort); };
    switch (input.ConsumeIntegralInRange(0, 3)) {
        case 0: {
            // Match's buckets: the extracted string near the cap, the options, or both.
            const int which = input.ConsumeIntegralInRange(0, 2);
            const std::size_t p = which == 1 ? shortLength() : around(input, kBucketCap);
            return {p, which == 0 ? shortLength() : kBucketCap};
        }
        case 1: {
            // The column scorer's longest extracted string, against short options or
            // against the longest its cells allow.
            const std::size_t p = around(input, kColumnsExtracted);
            return {p, input.ConsumeBool() ? shortLength() : kColumnCells / (p + 1)};
        }
        case 2: {
            // Its cells, for an extracted string short or near the bucket cap.
            const std::size_t p = input.ConsumeBool() ? shortLength() : around(input, kBucketCap);
            return {p, kColumnCells / (p + 1)};
        }
        default:
            // Long options alike up to edits near the cap on counting shared beginnings,
            // and a short extracted string.
            return {input.ConsumeIntegralInRange<std::size_t>(0, 8), kSharedCap + 2, kSharedCap};
    }
}

// A copy of `stem` about `length` bytes long, with a byte or two replaced, dropped or
// raised to upper case.
std::string drawOption(FuzzedDataProvider& input, const std::string& stem, std::size_t length,
                       std::size_t editsNear) {
    std::string option = stretched(stem, around(input, length));
    for (int edits = input.ConsumeIntegralInRange(0, 2); edits > 0 && !option.empty(); --edits) {
        const std::size_t at = std::min(option.size() - 1, editsNear > 0 ? around(input, editsNear)
                                                                      : input.ConsumeIntegralInRange<std::size_t>(0, option.size() - 1));
        switch (input.ConsumeIntegralInRange(0, 2)) {
            case 0: option[at] = input.ConsumeIntegral<char>(); break;
            case 1: option.erase(at, 1); break;
            default: if (option[at] >= 'a' && option[at] <= 'z') option[at] -= 32; break;
        }
    }
    return option;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const auto flags = input.ConsumeIntegral<std::uint8_t>();
    const std::size_t n = input.ConsumeIntegralInRange<std::size_t>(0, kMaxOptions + 1);
    // Each form of the fills, the lanes of large matrices and the fills side by side
    // alike: AVX-512, AVX2 or the portable one.
    useFillForm(input.ConsumeIntegral<std::uint8_t>());
    const Shape shape = drawShape(input);
    const std::string extractedStem = input.ConsumeRandomLengthString(kMaxStem);
    const std::string optionStem = input.ConsumeRandomLengthString(kMaxStem);
    const std::string extracted = stretched(extractedStem, shape.extracted);
    std::vector<std::string> options;
    for (std::size_t count = input.ConsumeIntegralInRange<std::size_t>(1, kMaxOptions); options.size() < count;)
        options.push_back(drawOption(input, input.ConsumeBool() ? extractedStem : optionStem, shape.options,
                                     shape.editsNear));

    // The built-in table, or one read from the rest of the input.
    TransitionsMap table = defaultTransitions();
    std::string path;
    if (flags & 2) {
        path = scratch.write(input.ConsumeRemainingBytesAsString());
        std::optional<TransitionsMap> read = readTransitionsFile(path);
        check(read.has_value(), "a written file did not open");
        table = std::move(*read);
        completeSymmetrically(table);
    }
    const PairCosts costs = (flags & 2) ? PairCosts(table) : PairCosts::builtIn();

    std::vector<std::pair<double, std::size_t>> plain;
    for (std::size_t i = 0; i < options.size(); ++i) {
        plain.emplace_back(reference::distance(extracted, options[i], table), i);
        check(sameBits(alignmentDistance(extracted, options[i], costs), plain.back().first),
              "alignmentDistance differs from the plain matrix");
    }
    std::stable_sort(plain.begin(), plain.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const std::size_t expected = std::min(n, options.size());

    const std::vector<std::string_view> views(options.begin(), options.end());
    const std::vector<Match> listed = match(extracted, views, static_cast<std::int32_t>(n), path, "");
    check(listed.size() == expected, "match returned another number of results");
    for (std::size_t r = 0; r < listed.size(); ++r) {
        check(listed[r].value == options[plain[r].second], "match ranked another option here");
        check(sameBits(listed[r].distance, plain[r].first), "match reported another distance");
    }

    const std::vector<Ranked> ranked = ByteIndex(views, costs).best(extracted, n);
    check(ranked.size() == expected, "the index returned another number of results");
    for (std::size_t r = 0; r < ranked.size(); ++r) {
        check(ranked[r].position == plain[r].second, "the index ranked another option here");
        check(sameBits(ranked[r].distance, plain[r].first), "the index reported another distance");
    }
    return 0;
}
