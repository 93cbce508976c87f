#include <algorithm>
#include <stdexcept>

#include "qorn/csv.hpp"
#include "qorn/match.hpp"

namespace qorn {

OptionsFile::OptionsFile(const std::string& filepath, const std::string& key) {
    std::optional<std::string> content = readFileBytes(filepath);
    if (!content) throw std::runtime_error("Could not open options file.");
    content_ = std::move(*content);

    LineSplitter lines(content_);
    FieldSplitter splitter;
    std::string_view line;
    std::size_t column = 1;
    const bool hasHeader = lines.next(line);
    if (!key.empty()) {
        const auto& header = hasHeader ? splitter.split(line) : std::vector<std::string_view>{};
        const auto named = std::find(header.begin(), header.end(), key);
        // A misspelt column name must not quietly rank another column.
        if (named == header.end()) throw std::invalid_argument("Key not found in options file header.");
        column = static_cast<std::size_t>(named - header.begin());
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
