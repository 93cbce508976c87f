/*
 * Turns UTF-8 bytes into characters and back, and brings characters to a composed, lowered, folded
 * or blank-trimmed form. cleaned() shows the usual path: decode, then composed, then one pass over
 * the blanks. Composition takes everything apart first, sorts the marks, and joins again in place.
 * Lookups halve their way through the tables of unicode_data.hpp, so each table searched must be
 * sorted by its key, while Hangul is computed. The functions keep no state between calls.
 */
#include "qorn/text.hpp"

#include <algorithm>
#include <cstdint>

#include "unicode_data.hpp"

namespace qorn::text {
namespace {

// A byte that does not decode, as Python's surrogateescape keeps it.
constexpr char32_t kEscapeBase = 0xDC00;

bool continuation(unsigned char byte, unsigned char low = 0x80, unsigned char high = 0xBF) {
    return byte >= low && byte <= high;
}

// The length of the well-formed sequence at the start of `bytes`, 0 if there is none,
// and its character.
std::size_t wellFormed(const unsigned char* bytes, std::size_t available, char32_t& c) {
    // Reads a byte before looking at `available`, so the caller must pass at least one; the loop
    // condition in decode sees to that.
    const unsigned char lead = bytes[0];
    if (lead < 0x80) {
        c = lead;
        return 1;
    }
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;
    // 0xC0 and 0xC1 could only spell characters below 0x80 in two bytes, so two-byte leads start
    // at 0xC2. Stray continuation bytes match no branch and give 0.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        c = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        c = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    // The length check comes first, so a sequence cut off by the end of the input is not read past
    // it. Only the second byte has a narrowed range. E2 82 AC starts with c = 2, becomes 0x82 and
    // ends as 0x20AC.
    if (available < length || !continuation(bytes[1], low, high)) return 0;
    c = (c << 6) | (bytes[1] & 0x3F);
    for (std::size_t i = 2; i < length; ++i) {
        if (!continuation(bytes[i])) return 0;
        c = (c << 6) | (bytes[i] & 0x3F);
    }
    return length;
}

// Rows must ascend by keyOf. A missing key or an empty table gives a null pointer, which callers
// turn into their own default.
template <class Row, class Key>
const Row* find(const Row* rows, std::size_t count, Key key, Key (*keyOf)(const Row&)) {
    const Row* end = rows + count;
    const Row* found = std::lower_bound(rows, end, key, [&](const Row& row, Key k) { return keyOf(row) < k; });
    return found != end && keyOf(*found) == key ? found : nullptr;
}

int combiningClass(char32_t c) {
    if (c < 0x300) return 0;
    const data::CombiningClass* found = find<data::CombiningClass, char32_t>(
        data::kCombiningClasses, data::kCombiningClassCount, c,
        [](const data::CombiningClass& row) { return row.character; });
    return found ? found->combiningClass : 0;
}

// Hangul syllables decompose and compose by arithmetic.
constexpr char32_t kSyllableBase = 0xAC00, kLeadBase = 0x1100, kVowelBase = 0x1161, kTrailBase = 0x11A7;
constexpr char32_t kLeadCount = 19, kVowelCount = 21, kTrailCount = 28;
// 19 * 21 * 28 = 11172 syllables, so the last one is U+D7A3.
constexpr char32_t kSyllableCount = kLeadCount * kVowelCount * kTrailCount;

void decomposeInto(char32_t c, Characters& out) {
    if (c >= kSyllableBase && c < kSyllableBase + kSyllableCount) {
        // U+D55C has index 10588: 10588 / 588 = 18 gives lead U+1112, the remainder 4 / 28 = 0
        // gives vowel U+1161, and 10588 % 28 = 4 gives trail U+11AB. A remainder of 0 means the
        // syllable has no trail.
        const char32_t index = c - kSyllableBase;
        out += kLeadBase + index / (kVowelCount * kTrailCount);
        out += kVowelBase + index % (kVowelCount * kTrailCount) / kTrailCount;
        if (index % kTrailCount != 0) out += kTrailBase + index % kTrailCount;
        return;
    }
    const data::Decomposition* found = c < 0xC0 ? nullptr
        : find<data::Decomposition, char32_t>(data::kDecompositions, data::kDecompositionCount, c,
                                              [](const data::Decomposition& row) { return row.character; });
    if (found == nullptr) {
        out += c;
        return;
    }
    // A row holds at most two characters, and either may decompose further, hence the recursion; a
    // second of 0 marks a row with one character.
    decomposeInto(found->first, out);
    if (found->second != 0) decomposeInto(found->second, out);
}

// The primary composite of a pair, or 0.
char32_t composite(char32_t first, char32_t second) {
    // Lead U+1112 and vowel U+1161 give (18 * 21 + 0) * 28 = 10584, which is U+D558. A trail is
    // joined by the next test, in a later call.
    if (first >= kLeadBase && first < kLeadBase + kLeadCount && second >= kVowelBase &&
        second < kVowelBase + kVowelCount)
        return kSyllableBase + ((first - kLeadBase) * kVowelCount + (second - kVowelBase)) * kTrailCount;
    // Only a syllable without a trail can take one. The comparison with kTrailBase is strict
    // because offset 0 stands for no trail.
    if (first >= kSyllableBase && first < kSyllableBase + kSyllableCount &&
        (first - kSyllableBase) % kTrailCount == 0 && second > kTrailBase && second < kTrailBase + kTrailCount)
        return first + (second - kTrailBase);
    const data::Composition* end = data::kCompositions + data::kCompositionCount;
    const data::Composition* found = std::lower_bound(
        data::kCompositions, end, std::make_pair(first, second),
        [](const data::Composition& row, const std::pair<char32_t, char32_t>& key) {
            return row.first < key.first || (row.first == key.first && row.second < key.second);
        });
    return found != end && found->first == first && found->second == second ? found->composite : 0;
}

// A character without a row maps to itself, so the tables need to list only those that change.
char32_t mapped(const data::Mapping* rows, std::size_t count, char32_t c) {
    const data::Mapping* found =
        find<data::Mapping, char32_t>(rows, count, c, [](const data::Mapping& row) { return row.from; });
    return found ? found->to : c;
}

}  // namespace

Characters decode(std::string_view bytes) {
    Characters characters;
    characters.reserve(bytes.size());
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t c;
        const std::size_t length = wellFormed(data + i, bytes.size() - i, c);
        if (length == 0) {
            // Only one byte is consumed on failure, so a valid character right after it is still
            // found: E2 82 41 becomes U+DCE2, U+DC82 and "A". ASCII always decodes, so escapes
            // start at U+DC80.
            characters += kEscapeBase + data[i];
            ++i;
        } else {
            characters += c;
            i += length;
        }
    }
    return characters;
}

std::string encode(CharactersView characters) {
    std::string bytes;
    bytes.reserve(characters.size());
    for (const char32_t c : characters) {
        if (c < 0x80) {
            bytes += static_cast<char>(c);
        } else if (c >= kEscapeBase + 0x80 && c <= kEscapeBase + 0xFF) {
            // This case has to come before the three-byte one, which would otherwise spell the
            // escape out as a character. wellFormed rejects encoded surrogates, so decoded text
            // holds these values only for escaped bytes, and decoding then encoding restores the
            // input.
            bytes += static_cast<char>(c - kEscapeBase);
        } else if (c < 0x800) {
            bytes += static_cast<char>(0xC0 | (c >> 6));
            bytes += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            bytes += static_cast<char>(0xE0 | (c >> 12));
            bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            bytes += static_cast<char>(0xF0 | (c >> 18));
            bytes += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return bytes;
}

Characters composed(CharactersView characters) {
    if (std::all_of(characters.begin(), characters.end(), [](char32_t c) { return c < data::kFirstNotQuick; }))
        return Characters(characters);

    Characters text;
    text.reserve(characters.size() + 4);
    for (const char32_t c : characters) decomposeInto(c, text);

    // Marks in the canonical order: each run of them sorted by combining class, stably.
    for (std::size_t i = 0; i < text.size();) {
        if (combiningClass(text[i]) == 0) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && combiningClass(text[end]) != 0) ++end;
        // Stability matters because marks of one class keep their written order. U+0301 (class
        // 230) followed by U+0323 (class 220) changes places.
        std::stable_sort(text.begin() + static_cast<std::ptrdiff_t>(i), text.begin() + static_cast<std::ptrdiff_t>(end),
                         [](char32_t a, char32_t b) { return combiningClass(a) < combiningClass(b); });
        i = end;
    }

    // Each mark joins the last starter unless a mark of its class or a starter stands
    // between them.
    if (text.empty()) return text;
    // Text is compacted in place: `kept` is the next position to write and never passes `i`, so
    // unread characters are not overwritten. lastClass is the class of the last character kept;
    // 256 says the text begins with a mark and stops the next character from joining it.
    std::size_t starter = 0, kept = 1;
    int lastClass = combiningClass(text[0]) == 0 ? 0 : 256;
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char32_t c = text[i];
        const int cClass = combiningClass(c);
        const char32_t joined = lastClass == 256 ? 0 : composite(text[starter], c);
        // A joined mark leaves lastClass alone, as it no longer stands in between. After a kept
        // mark of class 230, another of 230 is blocked, and so is a starter, whose class 0 is not
        // above it. With lastClass 0 the neighbours touch, so two starters may join, as Hangul
        // needs.
        if (joined != 0 && (lastClass < cClass || lastClass == 0)) {
            text[starter] = joined;
            continue;
        }
        // Must run before `kept` advances, so that `starter` is the position this character is
        // about to take.
        if (cClass == 0) starter = kept;
        lastClass = cClass;
        text[kept++] = c;
    }
    text.resize(kept);
    return text;
}

char32_t lowered(char32_t c) {
    if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
    return mapped(data::kLowercase, data::kLowercaseCount, c);
}

// Lowers first, so the fold table is searched only with lowered characters.
char32_t folded(char32_t c) {
    const char32_t lower = lowered(c);
    if (lower < 0x60) return lower;
    return mapped(data::kFolds, data::kFoldCount, lower);
}

bool isBlank(char32_t c) {
    if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
           c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

Characters cleaned(std::string_view bytes) {
    const Characters text = composed(decode(bytes));
    Characters tidy;
    tidy.reserve(text.size());
    bool blankPending = false;
    for (const char32_t c : text) {
        if (isBlank(c)) {
            // Leading blanks are dropped because `tidy` is still empty, and trailing ones because
            // a pending blank is written only before a further character. "  a \t b " becomes "a
            // b".
            blankPending = !tidy.empty();
            continue;
        }
        if (blankPending) tidy += U' ';
        blankPending = false;
        tidy += c;
    }
    return tidy;
}

// Maps one character to one, so positions and length stay those of the input.
Characters loweredText(CharactersView characters) {
    Characters result(characters);
    for (char32_t& c : result) c = lowered(c);
    return result;
}

}  // namespace qorn::text
