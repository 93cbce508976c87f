// The state of an index read back from arbitrary bytes, as a pickle made by hand gives
// them: a table that is taken must pack back to the very same bytes, so that it holds
// only what packing some table gives; its rules must be ones a label gives; and an
// index under it must rank a few options as their single distances do. The options'
// lengths are read back from the same bytes too.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qorn/distance.hpp"
#include "qorn/index.hpp"
#include "qorn/text_costs.hpp"
#include "qorn/transitions.hpp"
#include "reference.hpp"
#include "support.hpp"

using namespace qorn;
using namespace qorn::fuzz;
namespace reference = qorn::reference;

namespace {

// Options near one another and near the readings, in letters the built-in table pairs.
const char* const kOptions[] = {"Oslo", "0sl0", "oslo", "Bodo", "Bod\xC3\xB8", "", "o", "l1I", "Os1o Sentrum"};
const char* const kReadings[] = {"0slo", "Bodo", "", "I", "oslo sentrum"};

std::vector<std::string_view> someOptions(std::uint8_t choice) {
    std::vector<std::string_view> options;
    for (std::size_t i = 0; i < sizeof kOptions / sizeof kOptions[0]; ++i)
        if ((choice >> (i % 8)) & 1 || i == choice % 9) options.push_back(kOptions[i]);
    return options;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const auto flags = input.ConsumeIntegral<std::uint8_t>();
    const auto choice = input.ConsumeIntegral<std::uint8_t>();
    useFillForm(flags >> 2);
    const std::string packed = input.ConsumeRemainingBytesAsString();
    const std::string_view reading = kReadings[choice % (sizeof kReadings / sizeof kReadings[0])];
    const std::size_t n = 1 + (flags >> 5);

    if (flags & 2) {
        // The bytes as the options' texts and lengths: every byte of the texts in one
        // option, each length within them.
        const std::size_t split = std::min<std::size_t>(packed.size(), choice);
        const std::string_view texts = std::string_view(packed).substr(0, split);
        const std::optional<std::vector<std::string_view>> options =
            unpackedOptions(texts, std::string_view(packed).substr(split));
        if (!options) return 0;
        std::size_t total = 0;
        for (const std::string_view option : *options) {
            check(option.data() == texts.data() + total, "an option does not follow the one before");
            total += option.size();
        }
        check(total == texts.size(), "bytes of the texts belong to no option");
        const ByteIndex index(*options, PairCosts::builtIn());
        const PackedOptions again = packedOptions(index);
        check(again.texts == texts && again.lengths == std::string_view(packed).substr(split),
              "the options packed back to other bytes");
        return 0;
    }

    const std::vector<std::string_view> options = someOptions(choice);
    if (flags & 1) {
        const std::optional<TextCosts> costs = unpackedTextCosts(packed);
        if (!costs) return 0;
        check(packedCosts(*costs) == packed, "a text table packed back to other bytes");
        check(labelGives(costs->rules()), "rules no label gives were taken");
        const TextIndex index(options, *costs);
        std::vector<std::pair<std::int64_t, std::size_t>> plain;
        for (std::size_t i = 0; i < options.size(); ++i) {
            plain.emplace_back(reference::textDistance(reading, options[i], *costs), i);
            check(plain.back().first >= 0, "a distance below zero");
        }
        checkRanking(index.best(reading, n), plain, n, index.best(reading, n, 0.5), hundredthsWithin(0.5),
                     fromHundredths);
    } else {
        const std::optional<PairCosts> costs = unpackedPairCosts(packed);
        if (!costs) return 0;
        check(packedCosts(*costs) == packed, "a byte table packed back to other bytes");
        for (const PairCosts::Entry& entry : costs->entries())
            check(entry.cost < 1.0, "a cost no weight gives was taken");
        const ByteIndex index(options, *costs);
        std::vector<std::pair<double, std::size_t>> single;
        for (std::size_t i = 0; i < options.size(); ++i)
            single.emplace_back(alignmentDistance(reading, options[i], *costs), i);
        checkRanking(index.best(reading, n), single, n, index.best(reading, n, 0.5), 0.5,
                     [](double distance) { return distance; });
    }
    return 0;
}
