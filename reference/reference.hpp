// The engine's rules written the plain way, for the C++ tests and the fuzz targets to
// hold the fast code to: the pair cost looked up in the map, the restriction of a map,
// the whole matrix filled and walked back, and the CSV lines, fields and options
// column read byte by byte.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qorn/text.hpp"
#include "qorn/text_costs.hpp"
#include "qorn/transitions.hpp"

namespace qorn::reference {

// Cost of pairing one extracted byte with one lowered desired byte: 1 - weight, or 1
// when the table holds no weight for the pair. Only one-byte keys are looked up.
inline double pairCost(unsigned char extracted, unsigned char desired, const TransitionsMap& table) {
    const auto outer = table.find(std::string(1, static_cast<char>(desired)));
    if (outer == table.end()) return 1.0;
    const auto inner = outer->second.find(std::string(1, static_cast<char>(extracted)));
    if (inner == outer->second.end()) return 1.0;
    return 1.0 - inner->second;
}

// The outer keys of `table` that occur as a run in `allowedChars`, with their whole
// inner maps; the empty key always occurs.
inline TransitionsMap restrictTransitions(const TransitionsMap& table, std::string_view allowedChars) {
    TransitionsMap restricted;
    for (const auto& entry : table)
        if (allowedChars.find(entry.first) != std::string_view::npos) restricted.insert(entry);
    return restricted;
}

// The distance: the whole matrix, every pair cost looked up in the map, then the walk
// back over the finished matrix.
inline double distance(std::string_view extracted, std::string_view desiredText,
                       const TransitionsMap& table) {
    const std::size_t p = extracted.size();
    const std::size_t q = desiredText.size();
    if (p == 0 || q == 0) return 2.0 * static_cast<double>(p + q);

    std::string desired(desiredText);
    for (char& c : desired)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');

    // Each pair of bytes the strings hold is looked up once: long strings repeat them.
    // The bytes are numbered in order of appearance, 0 onwards.
    constexpr std::size_t kUnseen = static_cast<std::size_t>(-1);
    const auto numbered = [](std::string_view text, std::vector<unsigned char>& bytes, std::size_t* number) {
        for (const char c : text) {
            const unsigned char byte = static_cast<unsigned char>(c);
            if (number[byte] == kUnseen) {
                number[byte] = bytes.size();
                bytes.push_back(byte);
            }
        }
    };
    std::size_t extractedNumber[256], desiredNumber[256];
    std::fill(extractedNumber, extractedNumber + 256, kUnseen);
    std::fill(desiredNumber, desiredNumber + 256, kUnseen);
    std::vector<unsigned char> extractedBytes, desiredBytes;
    numbered(extracted, extractedBytes, extractedNumber);
    numbered(desired, desiredBytes, desiredNumber);
    std::vector<double> costs;
    for (const unsigned char d : desiredBytes)
        for (const unsigned char e : extractedBytes) costs.push_back(pairCost(e, d, table));

    std::vector<std::vector<double>> m(p, std::vector<double>(q, 0.0));
    for (std::size_t i = 0; i < p; ++i) {
        for (std::size_t k = 0; k < q; ++k) {
            const double cost = costs[desiredNumber[static_cast<unsigned char>(desired[k])] * extractedBytes.size() +
                                      extractedNumber[static_cast<unsigned char>(extracted[i])]];
            double candidate = i > 0 ? m[i - 1][k] : -1.0;
            if (k > 0 && (candidate < 0 || candidate > m[i][k - 1])) candidate = m[i][k - 1];
            if (i > 0 && k > 0 && (candidate < 0 || candidate > m[i - 1][k - 1]))
                candidate = m[i - 1][k - 1];
            if (!(candidate > -1.0)) candidate = 0.0;
            m[i][k] = candidate + cost;
        }
    }

    std::size_t i = p - 1, k = q - 1;
    double result = m[i][k];
    while (i != 0 || k != 0) {
        const double up = i > 0 ? m[i - 1][k] : -1.0;
        const double left = k > 0 ? m[i][k - 1] : -1.0;
        const double diagonal = i > 0 && k > 0 ? m[i - 1][k - 1] : -1.0;
        if (up > -1.0 && up < left && up < diagonal) {
            --i;
            result += 1.0;
        } else if (left > -1.0 && left < up && left < diagonal) {
            --k;
            result += 1.0;
        } else {
            if (i == 0 || k == 0) result += 1.0;
            if (i > 0) --i;
            if (k > 0) --k;
        }
    }
    return result;
}

// The distance of the text comparison in hundredths: both strings cleaned, the desired
// one lowered, and the whole matrix of the cheapest alignment, each pair's cost from
// the costs' own rule.
inline std::int64_t textDistance(std::string_view extractedText, std::string_view desiredText,
                                 const TextCosts& costs) {
    const text::Characters extracted = text::cleaned(extractedText);
    const text::Characters desired = text::loweredText(text::cleaned(desiredText));
    const TextRules& rules = costs.rules();
    const std::size_t p = extracted.size(), q = desired.size();
    std::vector<std::vector<std::int64_t>> d(p + 1, std::vector<std::int64_t>(q + 1, 0));
    for (std::size_t i = 1; i <= p; ++i) d[i][0] = d[i - 1][0] + rules.extra;
    for (std::size_t k = 1; k <= q; ++k) d[0][k] = d[0][k - 1] + rules.dropped;
    for (std::size_t i = 1; i <= p; ++i)
        for (std::size_t k = 1; k <= q; ++k) {
            const std::int64_t c = costs.pairCost(extracted[i - 1], desired[k - 1]);
            d[i][k] = std::min({d[i - 1][k - 1] + c, d[i - 1][k] + std::min<std::int64_t>(rules.extra, c + rules.repeated),
                                d[i][k - 1] + std::min<std::int64_t>(rules.dropped, c + rules.repeated)});
        }
    return d[p][q];
}

// The lines of a file: a UTF-8 byte-order mark (EF BB BF) at its very start is not
// read; lines end at LF; a CR right before the LF belongs to the line end.
inline std::vector<std::string_view> lines(std::string_view content) {
    if (content.size() >= 3 && content[0] == '\xEF' && content[1] == '\xBB' && content[2] == '\xBF')
        content.remove_prefix(3);
    std::vector<std::string_view> result;
    while (!content.empty()) {
        const std::size_t lf = content.find('\n');
        std::string_view line = content.substr(0, lf);
        if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        result.push_back(line);
        content = lf == std::string_view::npos ? std::string_view() : content.substr(lf + 1);
    }
    return result;
}

// CSV quoting within one line: a field that begins with a double quote is quoted, a
// comma in it is data, two double quotes stand for one, a single one closes it, and
// the bytes after it up to the next comma are kept. No fields for an empty line, and
// none after a comma that ends the line.
inline std::vector<std::string> splitFields(std::string_view line) {
    std::vector<std::string> fields;
    std::size_t pos = 0;
    while (pos < line.size()) {
        std::string field;
        if (line[pos] == '"') {
            for (++pos; pos < line.size(); ++pos) {
                if (line[pos] != '"') {
                    field += line[pos];
                } else if (pos + 1 < line.size() && line[pos + 1] == '"') {
                    field += '"';
                    ++pos;
                } else {
                    ++pos;
                    break;
                }
            }
        }
        while (pos < line.size() && line[pos] != ',') field += line[pos++];
        fields.push_back(field);
        ++pos;  // past the comma
    }
    return fields;
}

// The options one column of an options file lists: the column whose header field is
// `key` (the second one when `key` is empty), up to its first empty cell, or every
// non-empty cell with `skipEmpty`; with the line of the empty cell that ended the list
// (from 1, the header's; 0 when none did) and the values after it. Nothing when no
// header field is `key`.
struct OptionsList {
    std::vector<std::string> options;
    std::size_t endLine = 0;
    std::size_t valuesNotRead = 0;
};

inline std::optional<OptionsList> optionsList(std::string_view content, const std::string& key, bool skipEmpty) {
    const std::vector<std::string_view> all = lines(content);
    const std::vector<std::string> header = all.empty() ? std::vector<std::string>() : splitFields(all[0]);
    std::size_t column = 1;
    if (!key.empty()) {
        const auto named = std::find(header.begin(), header.end(), key);
        if (named == header.end()) return std::nullopt;
        column = static_cast<std::size_t>(named - header.begin());
    }
    OptionsList result;
    for (std::size_t i = 1; i < all.size(); ++i) {
        const std::vector<std::string> fields = splitFields(all[i]);
        if (fields.size() <= column) continue;
        if (result.endLine != 0) {
            if (!fields[column].empty()) ++result.valuesNotRead;
        } else if (!fields[column].empty()) {
            result.options.push_back(fields[column]);
        } else if (!skipEmpty) {
            result.endLine = i + 1;
        }
    }
    return result;
}

inline std::optional<std::vector<std::string>> options(std::string_view content, const std::string& key) {
    std::optional<OptionsList> list = optionsList(content, key, false);
    if (!list) return std::nullopt;
    return std::move(list->options);
}

}  // namespace qorn::reference
