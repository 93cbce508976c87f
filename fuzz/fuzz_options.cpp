// The options file reader on arbitrary file contents and keys, in both of its ways of
// taking an empty cell. A key that names no header field is the one error it may
// raise; anything else escaping is a finding.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "qorn/options_file.hpp"
#include "reference.hpp"
#include "support.hpp"

using namespace qorn;
using namespace qorn::fuzz;
namespace reference = qorn::reference;

namespace {

ScratchFile scratch("options");

// Nothing when the key names no header field.
std::optional<reference::OptionsList> read(std::string_view content, const std::string& key,
                                           OptionsFile::EmptyCells empty = OptionsFile::EmptyCells::EndTheList) {
    try {
        const OptionsFile file(scratch.write(content), key, empty);
        return reference::OptionsList{std::vector<std::string>(file.options().begin(), file.options().end()),
                                      file.endLine(), file.valuesNotRead()};
    } catch (const std::invalid_argument& error) {
        check(std::string(error.what()) == "Key not found in options file header.",
              "an unknown key gave another message");
        return std::nullopt;
    }
}

bool same(const std::optional<reference::OptionsList>& read, const std::optional<reference::OptionsList>& plain) {
    if (!read || !plain) return !read && !plain;
    return read->options == plain->options && read->endLine == plain->endLine &&
           read->valuesNotRead == plain->valuesNotRead;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string key = input.ConsumeRandomLengthString(32);
    const std::string content = input.ConsumeRemainingBytesAsString();

    const auto options = read(content, key);
    check(same(options, reference::optionsList(content, key, false)), "the options differ from the plain reading");
    const auto skipping = read(content, key, OptionsFile::EmptyCells::Skipped);
    check(same(skipping, reference::optionsList(content, key, true)),
          "the options past empty cells differ from the plain reading");
    if (!options) check(!key.empty(), "an empty key was refused");
    if (options) {
        for (const std::string& option : options->options) check(!option.empty(), "an empty option was read");
        // Reading past the empty cells adds exactly the values left unread.
        check(skipping->options.size() == options->options.size() + options->valuesNotRead,
              "skipping empty cells did not read the values left unread");
    }

    if (content.find('\r') == std::string::npos)
        check(same(read(withCrLf(content), key), options), "CR LF line ends read differently");
    if (!startsWithByteOrderMark(content))
        check(same(read(withByteOrderMark(content), key), options), "a leading byte-order mark changed the options");
    return 0;
}
