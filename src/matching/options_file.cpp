#include "qorn/options_file.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "qorn/csv.hpp"

namespace qorn {

namespace {

std::string readOrThrow(const std::string& filepath) {
    std::optional<std::string> content = readFileBytes(filepath);
    if (!content) throw std::runtime_error("Could not open options file.");
    return std::move(*content);
}

// The field of a line at `column`, or nothing when the line ends before it.
std::optional<std::string_view> fieldAt(FieldSplitter& splitter, std::string_view line, std::size_t column) {
    const auto& fields = splitter.split(line, column + 1);
    if (fields.size() <= column) return std::nullopt;
    return fields[column];
}

}  // namespace

OptionsFile::OptionsFile(const std::string& filepath, const std::string& key, EmptyCells empty)
    : OptionsFile(Content{}, readOrThrow(filepath), key, empty) {
    // A misspelt column name must not quietly rank another column.
    if (!keyFound_) throw std::invalid_argument("Key not found in options file header.");
}

OptionsFile::OptionsFile(Content, std::string content, const std::string& key, EmptyCells empty)
    : content_(std::move(content)) {
    read(key, empty);
}

void OptionsFile::read(const std::string& key, EmptyCells empty) {
    // Skipping the mark only moves the start: the options stay views into content_.
    LineSplitter lines(textOfFile(content_));
    FieldSplitter splitter;
    std::string_view line;
    if (lines.next(line)) {
        const auto& fields = splitter.split(line);
        header_.assign(fields.begin(), fields.end());
    }
    if (!key.empty()) {
        const auto named = std::find(header_.begin(), header_.end(), key);
        keyFound_ = named != header_.end();
        if (!keyFound_) return;
        column_ = static_cast<std::size_t>(named - header_.begin());
    }

    const char* const contentBegin = content_.data();
    const char* const contentEnd = contentBegin + content_.size();
    for (std::size_t number = 2; lines.next(line); ++number) {
        const std::optional<std::string_view> cell = fieldAt(splitter, line, column_);
        if (!cell) continue;
        if (cell->empty()) {
            if (empty == EmptyCells::Skipped) continue;
            // A shorter list ends at the first empty cell of its column.
            endLine_ = number;
            unread_ = lines.rest();
            return;
        }
        if (cell->data() >= contentBegin && cell->data() < contentEnd) {
            options_.push_back(*cell);
        } else {
            // A quoted cell lives in the splitter only until the next line.
            options_.push_back(unquotedCells_.emplace_back(*cell));
        }
    }
}

std::size_t OptionsFile::valuesNotRead() const {
    LineSplitter lines(unread_);
    FieldSplitter splitter;
    std::size_t count = 0;
    std::string_view line;
    while (lines.next(line)) {
        const std::optional<std::string_view> cell = fieldAt(splitter, line, column_);
        if (cell && !cell->empty()) ++count;
    }
    return count;
}

}  // namespace qorn
