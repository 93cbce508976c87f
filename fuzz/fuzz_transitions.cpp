// The transitions file reader, the symmetric completion, the restriction to allowed
// characters and the flat pair costs, on arbitrary file contents and allowed strings.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "qorn/transitions.hpp"
#include "reference.hpp"
#include "support.hpp"

using namespace qorn;
using namespace qorn::fuzz;
namespace reference = qorn::reference;

namespace {

// Splits each input into an allowed string and the bytes of a transitions file, then carries one
// table through reading, completion, flattening into PairCosts and, when the allowed string is not
// empty, restriction. Each stage is compared with an earlier one or with the plain reference code,
// and check aborts at the first mismatch. All reads share this one scratch file, whose content
// each write replaces, so the returned path stands for the latest content only.
ScratchFile scratch("transitions");

TransitionsMap read(std::string_view content) {
    std::optional<TransitionsMap> table = readTransitionsFile(scratch.write(content));
    check(table.has_value(), "a written file did not open");
    return std::move(*table);
}

using Inner = TransitionsMap::mapped_type;

bool sameInner(const Inner& a, const Inner& b) {
    // The loop tests only x against its end, so equal sizes are what keep y from running past b.
    // Walking in step also needs equal maps to iterate in the same order.
    if (a.size() != b.size()) return false;
    for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y)
        if (x->first != y->first || !sameBits(x->second, y->second)) return false;
    return true;
}

bool sameTable(const TransitionsMap& a, const TransitionsMap& b) {
    if (a.size() != b.size()) return false;
    for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y)
        if (x->first != y->first || !sameInner(x->second, y->second)) return false;
    return true;
}

const double* findWeight(const TransitionsMap& table, const std::string& desired,
                         const std::string& extracted) {
    const auto outer = table.find(desired);
    if (outer == table.end()) return nullptr;
    const auto inner = outer->second.find(extracted);
    return inner == outer->second.end() ? nullptr : &inner->second;
}

// Every pair a file gives keeps its weight; every pair gets a mirror pair, which takes
// the weight of the pair it mirrors unless the file gives it too.
void checkCompletion(const TransitionsMap& read, const TransitionsMap& completed) {
    for (const auto& [desired, inner] : read) {
        check(completed.count(desired) == 1, "completion lost an outer key");
        for (const auto& [extracted, weight] : inner) {
            // Written as > 0 so that a NaN weight fails too.
            check(weight > 0, "a weight read from a file is not above 0");
            const double* kept = findWeight(completed, desired, extracted);
            check(kept && sameBits(*kept, weight), "completion changed a weight read from the file");
            check(findWeight(completed, extracted, desired) != nullptr, "completion left a pair without its mirror");
        }
    }
    // The opposite direction: each completed pair must trace back to the file. With only a to b at
    // 0.5 read, b to a must be 0.5; had the file also given b to a at 0.7, its own 0.7 would be
    // expected.
    for (const auto& [desired, inner] : completed) {
        for (const auto& [extracted, weight] : inner) {
            const double* given = findWeight(read, desired, extracted);
            const double* mirrored = findWeight(read, extracted, desired);
            // Aborting here when both are null is what makes dereferencing mirrored below valid.
            check(given || mirrored, "completion invented a pair");
            check(sameBits(weight, given ? *given : *mirrored), "a mirror pair has another weight");
        }
        // An empty inner map gives the loop above no pairs to test, so its key is looked up
        // instead.
        if (inner.empty()) check(read.count(desired) == 1, "completion added an empty entry");
    }
}

bool occursIn(std::string_view allowed, const std::string& key) {
    // Adding key.size() to start, rather than subtracting it from the allowed size, avoids a wrap
    // when the key is longer. The key must occur as one run: "bc" is found in "abcd" at start 1,
    // "bd" is not.
    for (std::size_t start = 0; start + key.size() <= allowed.size(); ++start)
        if (allowed.compare(start, key.size(), key) == 0) return true;
    return false;
}

void checkRestriction(const TransitionsMap& table, const TransitionsMap& restricted,
                      std::string_view allowed) {
    std::size_t kept = 0;
    for (const auto& [key, inner] : table) {
        if (!occursIn(allowed, key)) continue;
        ++kept;
        const auto found = restricted.find(key);
        check(found != restricted.end(), "restriction dropped an allowed key");
        check(sameInner(inner, found->second), "restriction changed an inner map");
    }
    // Each counted key was found in restricted, so equal counts leave no room for an extra one.
    check(kept == restricted.size(), "restriction kept a key that does not occur in the allowed string");
}

// The flat costs against the map, for every byte pair.
void checkCosts(const PairCosts& costs, const TransitionsMap& table) {
    bool nonNegative = true;
    // Rows of bytes without an outer entry are all 1; one that was checked once and
    // is shared by several bytes need not be checked again.
    const double* checkedUnpairedRow = nullptr;
    for (int desired = 0; desired < 256; ++desired) {
        const auto d = static_cast<unsigned char>(desired);
        const double* row = costs.row(d);
        const bool listed = table.count(std::string(1, static_cast<char>(d))) == 1;
        if (!listed && row == checkedUnpairedRow) continue;
        for (int extracted = 0; extracted < 256; ++extracted) {
            const auto e = static_cast<unsigned char>(extracted);
            const double expected = listed ? reference::pairCost(e, d, table) : 1.0;
            check(sameBits(costs(e, d), expected), "a flat cost differs from pairCost on the map");
            check(sameBits(row[e], expected), "row() and the pair lookup differ");
            // Negated so that a NaN clears the flag as well; the rows skipped above were expected
            // to be all 1 and cannot change it.
            if (!(expected >= 0)) nonNegative = false;
        }
        if (!listed) checkedUnpairedRow = row;
    }
    check(costs.nonNegative() == nonNegative, "nonNegative() is wrong");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string allowed = input.ConsumeRandomLengthString(64);
    const std::string content = input.ConsumeRemainingBytesAsString();

    const TransitionsMap table = read(content);
    // A line already ending in CR LF would become CR CR LF, where only the last CR belongs to the
    // line end and the first turns into data.
    if (content.find('\r') == std::string::npos)
        check(sameTable(read(withCrLf(content)), table), "CR LF line ends read differently");
    if (!startsWithByteOrderMark(content))
        check(sameTable(read(withByteOrderMark(content)), table), "a leading byte-order mark changed the table");

    TransitionsMap completed = table;
    completeSymmetrically(completed);
    checkCompletion(table, completed);

    const PairCosts costs(completed);
    checkCosts(costs, completed);

    if (!allowed.empty()) {
        const TransitionsMap restricted = reference::restrictTransitions(completed, allowed);
        checkRestriction(completed, restricted, allowed);
        // Restricting the flat costs directly must match restricting the map first; bytes whose
        // outer key was dropped are then expected to cost 1 throughout.
        checkCosts(PairCosts(costs, allowed), restricted);
    }
    return 0;
}
