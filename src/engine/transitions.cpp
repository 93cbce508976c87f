/*
 * Turns a table of pair weights, read from a delimited text file or built in, into pairing costs
 * held in 256-entry rows, one row for each desired byte that has weights. readTransitionsFile
 * parses the text into nested maps, completeSymmetrically adds the missing mirror pairs, and
 * PairCosts flattens the result, so completion must come before flattening. Each PairCosts points
 * into row storage held by shared ownership, which lets a copy restricted to certain characters
 * reuse its base's rows. preparePairCosts reports an unreadable file to its caller, while
 * prepareTransitions warns and falls back to the built-in costs.
 */
#include "qorn/transitions.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <locale.h>
#include <new>

#include "qorn/csv.hpp"

namespace qorn {
namespace {

constexpr PairCosts::Row makeUnpairedRow() {
    PairCosts::Row row{};
    for (double& cost : row) cost = 1.0;
    return row;
}

// The row of a desired byte that holds no weights: every pairing costs 1. Constant
// initialised, so it exists before any table is built at load.
constexpr PairCosts::Row kUnpairedRow = makeUnpairedRow();

// Text to double like the standard conversion: leading white space skipped, the
// longest leading number used, and nothing when no number can be read or it lies
// outside the range of a double. The decimal point is "." whatever the locale.
bool parseWeight(const std::string& cell, double& value) {
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    const char* text = cell.c_str();
    char* end = nullptr;
    // strtod_l sets errno only on failure, so an ERANGE left by an earlier call would reject a
    // good number.
    errno = 0;
    const double parsed = strtod_l(text, &end, cLocale);
    if (end == text || errno == ERANGE) return false;
    value = parsed;
    return true;
}

}  // namespace

// Gives nothing only when the file cannot be read; an empty file gives an empty table. `order`
// ranks names by first appearance, header columns before row names.
std::optional<TransitionsMap> readTransitionsFile(const std::string& path, std::string* label, KeyOrder* order) {
    const std::optional<std::string> content = readFileBytes(path);
    if (!content) return std::nullopt;

    TransitionsMap table;
    LineSplitter lines(textOfFile(*content));
    FieldSplitter splitter;
    std::string_view line;
    if (!lines.next(line)) return table;

    // The header's first field is its label; the others name the columns.
    std::vector<std::map<std::string, double>*> columns;
    const auto& header = splitter.split(line);
    if (label != nullptr && !header.empty()) label->assign(header[0]);
    for (std::size_t i = 1; i < header.size(); ++i) {
        // Map nodes never move, so these pointers survive later insertions. A column name given
        // twice yields the same inner map twice, and the leftmost weight in a row wins.
        columns.push_back(&table.try_emplace(std::string(header[i])).first->second);
        if (order != nullptr) order->try_emplace(std::string(header[i]), order->size());
    }

    std::string cell;
    while (lines.next(line)) {
        // A row may yield one name and one cell per column at most, since columns[i - 1] is
        // indexed unchecked.
        const auto& fields = splitter.split(line, columns.size() + 1);
        for (std::size_t i = 1; i < fields.size(); ++i) {
            cell.assign(fields[i]);
            double weight;
            // Written as a negation so that NaN is dropped along with zero and negative weights.
            if (!parseWeight(cell, weight) || !(weight > 0)) continue;
            try {
                // The first weight read for a pair stays.
                const bool kept = columns[i - 1]->emplace(std::string(fields[0]), weight).second;
                if (kept && order != nullptr) order->try_emplace(std::string(fields[0]), order->size());
            } catch (const std::bad_alloc&) {
                // A cell that cannot be stored is skipped like any unreadable cell.
            }
        }
    }
    return table;
}

// Fills only the direction that is missing: a weight of 0.8 for (a, b) also becomes that of (b,
// a), but if the file gave (b, a) 0.5, both stay as they are.
void completeSymmetrically(TransitionsMap& table) {
    // Entries added on the way sort anywhere; std::map iterators stay valid, and a
    // mirror entry visited later finds its pair already there.
    for (auto& [desired, inner] : table) {
        for (const auto& [extracted, weight] : inner) {
            table[extracted].emplace(desired, weight);
        }
    }
}

PairCosts::PairCosts(const TransitionsMap& table) {
    rows_.fill(kUnpairedRow.data());
    rowNonNegative_.fill(true);

    std::vector<const TransitionsMap::value_type*> weighted;
    for (const auto& entry : table) {
        if (entry.first.size() != 1) continue;
        for (const auto& pair : entry.second) {
            if (pair.first.size() == 1) {
                weighted.push_back(&entry);
                break;
            }
        }
    }

    // Sized once, after the count is known, because rows_ keeps raw pointers into it and growth
    // would leave them dangling.
    auto storage = std::make_shared<std::vector<Row>>(weighted.size(), kUnpairedRow);
    for (std::size_t i = 0; i < weighted.size(); ++i) {
        // A plain char may be signed, so a byte such as 0xE9 would otherwise become a negative
        // index.
        const auto desired = static_cast<unsigned char>(weighted[i]->first[0]);
        Row& row = (*storage)[i];
        for (const auto& [extracted, weight] : weighted[i]->second) {
            if (extracted.size() != 1) continue;
            // A weight of 0.75 costs 0.25; one of 1.5 costs -0.5, which clears the flag of its row
            // and of the whole table.
            const double cost = 1.0 - weight;
            row[static_cast<unsigned char>(extracted[0])] = cost;
            if (!(cost >= 0)) rowNonNegative_[desired] = false;
        }
        rows_[desired] = row.data();
        if (!rowNonNegative_[desired]) nonNegative_ = false;
    }
    storage_ = std::move(storage);
}

// Only the desired side is restricted: bytes not listed fall back to the unpaired row. The
// non-negative flags follow the rows kept, not the whole base.
PairCosts::PairCosts(const PairCosts& base, std::string_view allowedChars)
    : storage_(base.storage_) {
    rows_.fill(kUnpairedRow.data());
    rowNonNegative_.fill(true);
    for (const char c : allowedChars) {
        const auto byte = static_cast<unsigned char>(c);
        rows_[byte] = base.rows_[byte];
        rowNonNegative_[byte] = base.rowNonNegative_[byte];
        if (!rowNonNegative_[byte]) nonNegative_ = false;
    }
}

std::vector<PairCosts::Entry> PairCosts::entries() const {
    std::vector<Entry> result;
    for (int d = 0; d < 256; ++d) {
        const double* row = rows_[d];
        // Comparing addresses skips bytes without a row of their own before their 256 costs are
        // read.
        if (row == kUnpairedRow.data()) continue;
        for (int e = 0; e < 256; ++e) {
            // Compared as bits, so that -0.0 and NaN costs are kept too.
            if (std::memcmp(&row[e], &kUnpairedRow[0], sizeof(double)) != 0)
                result.push_back(Entry{static_cast<unsigned char>(d), static_cast<unsigned char>(e), row[e]});
        }
    }
    return result;
}

PairCosts PairCosts::fromEntries(const std::vector<Entry>& entries) {
    PairCosts costs;
    costs.rows_.fill(kUnpairedRow.data());
    costs.rowNonNegative_.fill(true);
    std::array<int, 256> rowOf;
    rowOf.fill(-1);
    auto storage = std::make_shared<std::vector<Row>>();
    // All rows are created before any address is taken, since push_back may move them; until then
    // rowOf holds indices.
    for (const Entry& entry : entries)
        if (rowOf[entry.desired] < 0) {
            rowOf[entry.desired] = static_cast<int>(storage->size());
            storage->push_back(kUnpairedRow);
        }
    // The last entry for a repeated pair sets its cost, yet a negative one seen earlier still
    // leaves the flags cleared.
    for (const Entry& entry : entries) {
        (*storage)[static_cast<std::size_t>(rowOf[entry.desired])][entry.extracted] = entry.cost;
        if (!(entry.cost >= 0)) {
            costs.rowNonNegative_[entry.desired] = false;
            costs.nonNegative_ = false;
        }
    }
    for (int d = 0; d < 256; ++d)
        if (rowOf[d] >= 0) costs.rows_[d] = (*storage)[static_cast<std::size_t>(rowOf[d])].data();
    costs.storage_ = std::move(storage);
    return costs;
}

std::optional<PairCosts> preparePairCosts(std::string_view transitionsFilepath,
                                          std::string_view allowedChars) {
    std::optional<PairCosts> costs;
    if (transitionsFilepath.empty()) {
        costs.emplace(PairCosts::builtIn());
    } else {
        std::optional<TransitionsMap> table = readTransitionsFile(std::string(transitionsFilepath));
        if (!table) return std::nullopt;
        completeSymmetrically(*table);
        costs.emplace(*table);
    }
    // The restricted copy is built as a temporary first, because emplace destroys the old value
    // before constructing the new one.
    if (!allowedChars.empty()) costs.emplace(PairCosts(*costs, allowedChars));
    return costs;
}

PreparedTransitions prepareTransitions(std::string_view transitionsFilepath,
                                       std::string_view allowedChars) {
    if (!transitionsFilepath.empty()) {
        if (std::optional<TransitionsMap> table = readTransitionsFile(std::string(transitionsFilepath))) {
            completeSymmetrically(*table);
            PairCosts fromFile(*table);
            if (allowedChars.empty()) return PreparedTransitions(std::move(fromFile));
            return PreparedTransitions(fromFile, allowedChars);
        }
        // Reached only when a named file could not be read; an empty path selects the built-in
        // costs silently.
        std::cerr << "Could not open transitions file: " << transitionsFilepath << std::endl;
        std::cerr << "Using default transitions map." << std::endl;
    }
    if (!allowedChars.empty()) return PreparedTransitions(PairCosts::builtIn(), allowedChars);
    return PreparedTransitions(PairCosts::builtIn());
}

}  // namespace qorn
