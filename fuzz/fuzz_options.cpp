// The options file reader on arbitrary file contents and keys. A key that names no
// header field is the one error it may raise; anything else escaping is a finding.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "qorn/match.hpp"
#include "reference.hpp"
#include "support.hpp"

using namespace qorn;
using namespace qorn::fuzz;
namespace reference = qorn::reference;

namespace {

ScratchFile scratch("options");

// Nothing when the key names no header field.
std::optional<std::vector<std::string>> read(std::string_view content, const std::string& key) {
    try {
        const OptionsFile file(scratch.write(content), key);
        return std::vector<std::string>(file.options().begin(), file.options().end());
    } catch (const std::invalid_argument& error) {
        check(std::string(error.what()) == "Key not found in options file header.",
              "an unknown key gave another message");
        return std::nullopt;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string key = input.ConsumeRandomLengthString(32);
    const std::string content = input.ConsumeRemainingBytesAsString();

    const auto options = read(content, key);
    check(options == reference::options(content, key), "the options differ from the plain reading");
    if (!options) check(!key.empty(), "an empty key was refused");
    if (options)
        for (const std::string& option : *options) check(!option.empty(), "an empty option was read");

    if (content.find('\r') == std::string::npos)
        check(read(withCrLf(content), key) == options, "CR LF line ends read differently");
    if (!startsWithByteOrderMark(content))
        check(read(withByteOrderMark(content), key) == options, "a leading byte-order mark changed the options");
    return 0;
}
