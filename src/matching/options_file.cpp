#include <algorithm>
#include <stdexcept>

#include "qorn/csv.hpp"
#include "qorn/match.hpp"

namespace qorn {

std::vector<std::string> readOptions(const std::string& filepath, const std::string& key) {
    std::optional<LineReader> reader = LineReader::open(filepath);
    if (!reader) throw std::runtime_error("Could not open options file.");

    std::vector<std::string> options;
    std::vector<std::string> fields;
    std::string_view line;
    if (reader->next(line)) splitFields(line, fields);

    std::size_t column = 1;
    if (!key.empty()) {
        const auto named = std::find(fields.begin(), fields.end(), key);
        // A misspelt column name must not quietly rank another column.
        if (named == fields.end()) throw std::invalid_argument("Key not found in options file header.");
        column = static_cast<std::size_t>(named - fields.begin());
    }

    while (reader->next(line)) {
        splitFields(line, fields);
        if (fields.size() <= column) continue;
        // A shorter list ends at the first empty cell of its column.
        if (fields[column].empty()) break;
        options.push_back(std::move(fields[column]));
    }
    return options;
}

}  // namespace qorn
