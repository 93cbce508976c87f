#include <algorithm>
#include <stdexcept>

#include "qorn/csv.hpp"
#include "qorn/match.hpp"

namespace qorn {

namespace {

std::string readOrThrow(const std::string& filepath) {
    std::optional<std::string> content = readFileBytes(filepath);
    if (!content) throw std::runtime_error("Could not open options file.");
    return std::move(*content);
}

}  // namespace

OptionsFile::OptionsFile(const std::string& filepath, const std::string& key)
    : OptionsFile(Content{}, readOrThrow(filepath), key) {
    // A misspelt column name must not quietly rank another column.
    if (!keyFound_) throw std::invalid_argument("Key not found in options file header.");
}

OptionsFile::OptionsFile(Content, std::string content, const std::string& key)
    : content_(std::move(content)) {
    read(key);
}

void OptionsFile::read(const std::string& key) {
    // Skipping the mark only moves the start: the options stay views into content_.
    LineSplitter lines(textOfFile(content_));
    FieldSplitter splitter;
    std::string_view line;
    if (lines.next(line)) {
        const auto& fields = splitter.split(line);
        header_.assign(fields.begin(), fields.end());
    }
    std::size_t column = 1;
    if (!key.empty()) {
        const auto named = std::find(header_.begin(), header_.end(), key);
        keyFound_ = named != header_.end();
        if (!keyFound_) return;
        column = static_cast<std::size_t>(named - header_.begin());
    }

    const char* const contentBegin = content_.data();
    const char* const contentEnd = contentBegin + content_.size();
    while (lines.next(line)) {
        const auto& fields = splitter.split(line, column + 1);
        if (fields.size() <= column) continue;
        const std::string_view cell = fields[column];
        // A shorter list ends at the first empty cell of its column.
        if (cell.empty()) break;
        if (cell.data() >= contentBegin && cell.data() < contentEnd) {
            options_.push_back(cell);
        } else {
            // A quoted cell lives in the splitter only until the next line.
            options_.push_back(unquotedCells_.emplace_back(cell));
        }
    }
}

}  // namespace qorn
