// The options file reader on arbitrary file contents and keys. A key that names no
// header field is the one error it may raise; anything else escaping is a finding.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "qorn/csv.hpp"
#include "qorn/match.hpp"
#include "support.hpp"

using namespace qorn;
using namespace qorn::fuzz;

namespace {

ScratchFile scratch("options");

// Nothing when the key names no header field.
std::optional<std::vector<std::string>> read(std::string_view content, const std::string& key) {
    try {
        return readOptions(scratch.write(content), key);
    } catch (const std::invalid_argument& error) {
        check(std::string(error.what()) == "Key not found in options file header.",
              "an unknown key gave another message");
        return std::nullopt;
    }
}

// The same reading done the plain way, on the text in memory.
std::optional<std::vector<std::string>> expectedOptions(std::string_view content,
                                                        const std::string& key) {
    std::vector<std::string_view> lines;
    while (!content.empty()) {
        const std::size_t lf = content.find('\n');
        std::string_view line = content.substr(0, lf);
        if (lf != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        content = lf == std::string_view::npos ? std::string_view() : content.substr(lf + 1);
    }

    std::vector<std::string> fields;
    if (!lines.empty()) splitFields(lines[0], fields);
    std::size_t column = 1;
    if (!key.empty()) {
        const auto named = std::find(fields.begin(), fields.end(), key);
        if (named == fields.end()) return std::nullopt;
        column = static_cast<std::size_t>(named - fields.begin());
    }

    std::vector<std::string> options;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        splitFields(lines[i], fields);
        if (fields.size() <= column) continue;
        if (fields[column].empty()) break;
        options.push_back(fields[column]);
    }
    return options;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string key = input.ConsumeRandomLengthString(32);
    const std::string content = input.ConsumeRemainingBytesAsString();

    const auto options = read(content, key);
    check(options == expectedOptions(content, key), "the options differ from the plain reading");
    if (!options) check(!key.empty(), "an empty key was refused");
    if (options)
        for (const std::string& option : *options) check(!option.empty(), "an empty option was read");

    if (content.find('\r') == std::string::npos)
        check(read(withCrLf(content), key) == options, "CR LF line ends read differently");
    return 0;
}
