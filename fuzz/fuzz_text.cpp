// The index of the text comparison on arbitrary options, tables, rules and N: its
// ranking must be the plain one, every option's distance by the whole matrix, stably
// sorted. Options are near copies of a few stems written with accented letters,
// combining marks, other cases, blanks and bytes that are not UTF-8; now and then the
// strings are long enough to pass the scorer's limit on kept columns.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qorn/index.hpp"
#include "qorn/text_costs.hpp"
#include "qorn/transitions.hpp"
#include "reference.hpp"
#include "support.hpp"

using namespace qorn;
using namespace qorn::fuzz;
namespace reference = qorn::reference;

namespace {

constexpr std::size_t kMaxOptions = 40;
constexpr std::size_t kMaxPieces = 24;

ScratchFile scratch("text");

// Pieces of text, each one character or a byte, that the comparison treats each its
// own way.
const char* const kPieces[] = {
    "a", "A", "b", "e", "E", "o", "O", "0", "l", "1", "I", "n", "m", "r", "s", "z", " ", " ", "-",
    "\xC3\xA9",        // é
    "\xC3\x89",        // É
    "e\xCC\x81",       // e and a combining acute: é
    "\xC3\xB6",        // ö
    "\xC3\xB8",        // ø
    "\xC5\x82",        // ł
    "\xC3\x9F",        // ß
    "\xE2\x80\x99",    // ’
    "\xC2\xA0",        // no-break space
    "\t",
    "\xCC\x81",        // a combining acute on its own
    "\xFF",            // not UTF-8
    "\xC3",            // a sequence cut short
    "\xF0\x9F\x98\x80",  // outside the BMP
};
constexpr std::size_t kPieceCount = sizeof(kPieces) / sizeof(kPieces[0]);

std::string drawText(FuzzedDataProvider& input, std::size_t pieces) {
    std::string text;
    for (std::size_t i = 0; i < pieces && input.remaining_bytes() > 0; ++i)
        text += kPieces[input.ConsumeIntegralInRange<std::size_t>(0, kPieceCount - 1)];
    return text;
}

std::string drawEdit(FuzzedDataProvider& input, std::string option) {
    for (int edits = input.ConsumeIntegralInRange(0, 3); edits > 0; --edits) {
        const std::size_t at = input.ConsumeIntegralInRange<std::size_t>(0, option.size());
        switch (input.ConsumeIntegralInRange(0, 3)) {
            case 0: option.insert(at, kPieces[input.ConsumeIntegralInRange<std::size_t>(0, kPieceCount - 1)]); break;
            case 1: if (at < option.size()) option.erase(at, 1); break;
            case 2: if (at < option.size() && option[at] >= 'a' && option[at] <= 'z') option[at] -= 32; break;
            default: option.resize(std::min(option.size(), at)); break;
        }
    }
    return option;
}

// The rules a fuzzed header label may carry.
std::string drawLabel(FuzzedDataProvider& input) {
    static const char* const kValues[] = {"0", "0.25", "0.5", "0.85", "1", "1.5", "3", "inf", "x"};
    std::string label = "text";
    for (const char* name : {"dropped", "extra", "repeated", "accent"})
        if (input.ConsumeBool())
            label += std::string(" ") + name + "=" + kValues[input.ConsumeIntegralInRange<std::size_t>(0, 8)];
    return label;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const auto flags = input.ConsumeIntegral<std::uint8_t>();
    useFillForm(input.ConsumeIntegral<std::uint8_t>());
    // Mostly a few nearest; now and then up to fifty, whose bound rules out little.
    const std::size_t n = input.ConsumeIntegralInRange<std::size_t>(0, input.ConsumeBool() ? 50 : 8);
    // Now and then long pairs, up to past the columns the scorer keeps for one desired
    // string (2**22 values).
    const std::size_t repeat = (flags & 8) ? input.ConsumeIntegralInRange<std::size_t>(1, 120) : 1;
    // Now and then many options of one length, so that the lengths hold enough of them
    // to be scored side by side.
    const bool crowded = input.ConsumeBool();
    std::string extracted = drawText(input, input.ConsumeIntegralInRange<std::size_t>(0, kMaxPieces));
    std::vector<std::string> stems{extracted};
    for (int i = input.ConsumeIntegralInRange(0, 3); i > 0; --i)
        stems.push_back(drawText(input, input.ConsumeIntegralInRange<std::size_t>(0, kMaxPieces)));
    std::vector<std::string> options;
    const std::size_t count =
        input.ConsumeIntegralInRange<std::size_t>(0, repeat > 1 ? 4 : crowded ? 2 * kMaxOptions : kMaxOptions);
    for (std::size_t i = 0; i < count && input.remaining_bytes() > 0; ++i)
        options.push_back(drawEdit(input, stems[input.ConsumeIntegralInRange<std::size_t>(0, stems.size() - 1)]));
    if (crowded)
        for (std::string& option : options) option.resize(extracted.size(), 'x');
    if (repeat > 1) {
        for (std::string& option : options) option = repeated(option, repeat);
        extracted = repeated(extracted, repeat);
    }
    const std::string allowed = (flags & 1) ? drawText(input, 6) : std::string();

    TextCosts costs = TextCosts::builtIn();
    if (flags & 2) {
        const std::string label = drawLabel(input);
        std::string content = input.ConsumeRemainingBytesAsString();
        // The table's keys as the fuzzer gives them, under a header whose first field
        // is the label.
        const std::string file = label + "," + content;
        std::string read;
        KeyOrder order;
        std::optional<TransitionsMap> table = readTransitionsFile(scratch.write(file), &read, &order);
        check(table.has_value(), "a written file did not open");
        completeSymmetrically(*table);
        costs = TextCosts(*table, textRulesOfLabel(read), &order);
    }
    if (!allowed.empty()) costs = costs.restrictedTo(allowed);
    // Rebuilt from its state, as an index that was pickled is: whatever a file gives
    // packs to a state that is taken back.
    if (flags & 4) {
        std::optional<TextCosts> unpacked = unpackedTextCosts(packedCosts(costs));
        check(unpacked.has_value(), "the state of a table was refused");
        costs = std::move(*unpacked);
    }

    const std::vector<std::string_view> views(options.begin(), options.end());
    const TextIndex index(views, costs);
    check(index.size() == options.size(), "the index lost options");
    for (std::size_t i = 0; i < options.size(); ++i) check(index.option(i) == options[i], "an option changed");

    std::vector<std::pair<std::int64_t, std::size_t>> plain;
    for (std::size_t i = 0; i < options.size(); ++i)
        plain.emplace_back(reference::textDistance(extracted, options[i], costs), i);
    // Within a distance of the nearest: the same ranking, cut where it lies farther.
    const double within = static_cast<double>(flags >> 4) * 0.25;
    checkRanking(index.best(extracted, n), plain, n, index.best(extracted, n, within), hundredthsWithin(within),
                 fromHundredths);
    return 0;
}
