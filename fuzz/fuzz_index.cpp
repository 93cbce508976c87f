// The prepared index on arbitrary options, tables and N: its ranking must be the plain
// one, every option's distance by the whole matrix and walk, stably sorted, bit for
// bit, and so must ranking the options as a list.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qorn/index.hpp"
#include "qorn/match.hpp"
#include "qorn/transitions.hpp"
#include "reference.hpp"
#include "support.hpp"

using namespace qorn;
using namespace qorn::fuzz;
namespace reference = qorn::reference;

namespace {

constexpr std::size_t kMaxOptions = 40;
constexpr std::size_t kMaxLength = 60;

ScratchFile scratch("index");

// Options drawn as near copies of a few stems, so that many share beginnings, equal
// one another lowered, or lie close to the extracted string.
std::vector<std::string> drawOptions(FuzzedDataProvider& input, const std::string& extracted) {
    std::vector<std::string> stems{extracted};
    for (int i = input.ConsumeIntegralInRange(0, 3); i > 0; --i) stems.push_back(input.ConsumeRandomLengthString(kMaxLength));
    std::vector<std::string> options;
    const std::size_t count = input.ConsumeIntegralInRange<std::size_t>(0, kMaxOptions);
    for (std::size_t i = 0; i < count && input.remaining_bytes() > 0; ++i) {
        std::string option = stems[input.ConsumeIntegralInRange<std::size_t>(0, stems.size() - 1)];
        for (int edits = input.ConsumeIntegralInRange(0, 3); edits > 0; --edits) {
            const std::size_t at = input.ConsumeIntegralInRange<std::size_t>(0, option.size());
            switch (input.ConsumeIntegralInRange(0, 3)) {
                case 0: option.insert(at, 1, input.ConsumeIntegral<char>()); break;
                case 1: if (at < option.size()) option.erase(at, 1); break;
                case 2: if (at < option.size() && option[at] >= 'a' && option[at] <= 'z') option[at] -= 32; break;
                default: option.resize(std::min(option.size(), at)); break;
            }
        }
        options.push_back(option.substr(0, kMaxLength));
    }
    return options;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const auto flags = input.ConsumeIntegral<std::uint8_t>();
    const auto form = input.ConsumeIntegral<std::uint8_t>();
    useFillForm(form);
    // Mostly a few nearest; now and then up to fifty, whose bound rules out little.
    const std::size_t n = input.ConsumeIntegralInRange<std::size_t>(0, input.ConsumeBool() ? 50 : 8);
    std::string extracted = input.ConsumeRandomLengthString(kMaxLength);
    const std::string allowed = (flags & 1) ? input.ConsumeRandomLengthString(16) : std::string();
    std::vector<std::string> options = drawOptions(input, extracted);
    // Now and then every option of one length, so that the lengths hold enough of them
    // to be scored side by side.
    if (flags & 8)
        for (std::string& option : options) option.resize(extracted.size(), 'x');
    // Now and then long fields: every string repeated up to four times, past the rows
    // of a line of text and the blocks of sixteen rows the side-by-side fills take.
    const std::size_t repeat = 1 + (form >> 6);
    if (repeat > 1) {
        for (std::string& option : options) option = repeated(option, repeat);
        extracted = repeated(extracted, repeat);
    }

    // The table as a map for the plain rules and as pair costs for the index.
    TransitionsMap table = defaultTransitions();
    if (flags & 2) {
        std::optional<TransitionsMap> read = readTransitionsFile(scratch.write(input.ConsumeRemainingBytesAsString()));
        check(read.has_value(), "a written file did not open");
        table = std::move(*read);
        completeSymmetrically(table);
    }
    PairCosts costs = (flags & 2) ? PairCosts(table) : PairCosts::builtIn();
    if (!allowed.empty()) {
        table = reference::restrictTransitions(table, allowed);
        costs = PairCosts(costs, allowed);
    }
    // Rebuilt from its state, as an index that was pickled is: whatever a file gives
    // packs to a state that is taken back.
    if (flags & 4) {
        std::optional<PairCosts> unpacked = unpackedPairCosts(packedCosts(costs));
        check(unpacked.has_value(), "the state of a table was refused");
        costs = std::move(*unpacked);
    }

    const std::vector<std::string_view> views(options.begin(), options.end());
    const ByteIndex index(views, costs);
    check(index.size() == options.size(), "the index lost options");
    for (std::size_t i = 0; i < options.size(); ++i) check(index.option(i) == options[i], "an option changed");

    std::vector<std::pair<double, std::size_t>> plain;
    for (std::size_t i = 0; i < options.size(); ++i)
        plain.emplace_back(reference::distance(extracted, options[i], table), i);
    // Within a distance of the nearest: the same ranking, cut where it lies farther.
    const double within = static_cast<double>(flags >> 4) * 0.25;
    checkRanking(index.best(extracted, n), plain, n, index.best(extracted, n, within), within,
                 [](double distance) { return distance; });

    // The same options ranked as a list, under the same table file.
    std::stable_sort(plain.begin(), plain.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const std::vector<Match> listed = match(extracted, views, static_cast<std::int32_t>(n),
                                            (flags & 2) ? scratch.path() : std::string(), allowed);
    check(listed.size() == std::min(n, options.size()), "match returned another number of results");
    for (std::size_t r = 0; r < listed.size(); ++r) {
        check(listed[r].value == options[plain[r].second], "match ranked another option here");
        check(sameBits(listed[r].distance, plain[r].first), "match reported another distance");
    }
    return 0;
}
