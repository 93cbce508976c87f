// What the comparison made for recognised text charges, in hundredths of a plain
// mismatch: whole numbers, so that every way of adding them up gives the same sum.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qorn/text.hpp"
#include "qorn/transitions.hpp"

namespace qorn {

// A plain mismatch: a character paired with one the table holds no weight for.
inline constexpr std::int32_t kMismatch = 100;
// The cost of a move the comparison does not make; small enough that adding a few of
// them to any distance stays far from overflow.
inline constexpr std::int32_t kNever = std::int32_t{1} << 24;
// The highest a rule may charge: far above any mismatch, far below kNever.
inline constexpr std::int32_t kMostForRule = 100 * kMismatch;

// The costs of the moves that do not pair two characters.
struct TextRules {
    // A desired character that nothing was read for: less than a wrong one, since a
    // reader drops letters more often than it invents them.
    std::int32_t dropped = 60;
    // An extracted character that stands for nothing.
    std::int32_t extra = 90;
    // Added to a pair's cost when one of its characters pairs a second time: one
    // character read as two, or two as one. kNever: no such move.
    std::int32_t repeated = kNever;
    // A letter against the same letter with other marks, or none (é for e, e for é,
    // è for é), and the like (ł and l, ’ and ').
    std::int32_t accent = 30;

    bool operator==(const TextRules& other) const {
        return dropped == other.dropped && extra == other.extra && repeated == other.repeated &&
               accent == other.accent;
    }
    bool operator!=(const TextRules& other) const { return !(*this == other); }

    // The moves beside a pair that costs `pair`, the one place the comparison derives
    // them: one that reads one more extracted character than desired ones (a vertical
    // move: an extra character, or the pair's desired one paired again), and one that
    // reads one more desired character (a horizontal move: a dropped one, or the pair's
    // extracted one paired again). The lanes take the three rules and add the same way.
    std::int32_t vertical(std::int32_t pair) const { return extra < pair + repeated ? extra : pair + repeated; }
    std::int32_t horizontal(std::int32_t pair) const { return dropped < pair + repeated ? dropped : pair + repeated; }
    // The least each costs, beside a pair that costs nothing.
    std::int32_t leastVertical() const { return vertical(0); }
    std::int32_t leastHorizontal() const { return horizontal(0); }
};

// The rules a transitions file carries in its header's first field, which the module
// itself ignores: "text" followed by name=value items, values in plain mismatches
// ("text dropped=0.85 extra=0.9 accent=0.3"). Items it does not know or cannot read,
// and any label that does not begin so, leave the defaults.
TextRules textRulesOfLabel(std::string_view label, TextRules defaults = TextRules());
// The label that gives `rules`.
std::string labelOfTextRules(const TextRules& rules);
// Whether some label gives `rules`: each within the range a label's value is kept to.
bool labelGives(const TextRules& rules);

// Hundredths of a mismatch for a cost given in mismatches, rounded, within [low, high];
// infinity gives `high`.
std::int32_t hundredths(double cost, std::int32_t low, std::int32_t high);

// Pair costs of characters: a character costs nothing against itself and its other
// case; otherwise the least that the table and the accent rule give, at most a mismatch.
// The desired character is lowered already.
class TextCosts {
public:
    struct Entry {
        char32_t desired;
        char32_t extracted;
        std::int32_t cost;
        bool operator<(const Entry& other) const {
            return desired < other.desired || (desired == other.desired && extracted < other.extracted);
        }
    };

    // The weights of a table whose keys are one character each (in UTF-8, composed).
    // Where keys compose alike (é and e with a combining acute), the first of them in
    // `order` gives the pair its weight, as in the file that gave the table; without
    // an order, the first in the table's.
    TextCosts(const TransitionsMap& table, TextRules rules, const KeyOrder* order = nullptr);
    // Entries as entries() gives them; `allowed` as allowedCharacters() gives it.
    TextCosts(std::vector<Entry> entries, TextRules rules, std::optional<text::Characters> allowed);

    // The built-in table's costs under the default rules.
    static const TextCosts& builtIn();

    // Only desired characters in `allowedChars` (lowered) keep their pairs; any other
    // costs a mismatch against every character, itself included.
    TextCosts restrictedTo(std::string_view allowedChars) const;

    const TextRules& rules() const { return rules_; }
    const std::vector<Entry>& entries() const { return entries_; }
    const std::optional<text::Characters>& allowedCharacters() const { return allowed_; }

    bool allowed(char32_t desired) const;
    // The table's entries under one desired character, by extracted character.
    std::pair<const Entry*, const Entry*> under(char32_t desired) const;

    // A (lowered) desired character as its pair costs take it, worked out once for
    // pairing it with many extracted characters.
    struct Desired {
        char32_t character;
        char32_t folded;
        bool allowed;
        const Entry* first;  // its entries, by extracted character
        const Entry* last;
    };
    Desired desired(char32_t lowered) const;

    // The cost of pairing an extracted character with a (lowered) desired one: the one
    // rule every scorer, the lanes' profiles and the floors take their costs from.
    std::int32_t pairCost(char32_t extracted, char32_t desired) const {
        return pairCost(this->desired(desired), extracted, text::lowered(extracted), text::folded(extracted));
    }
    // The same, the extracted character given with its lowered and folded forms.
    std::int32_t pairCost(const Desired& desired, char32_t extracted, char32_t lowered, char32_t folded) const {
        if (!desired.allowed) return kMismatch;
        if (lowered == desired.character) return 0;
        std::int32_t cost = kMismatch;
        if (desired.first != desired.last) {
            const Entry* found = std::lower_bound(desired.first, desired.last, extracted,
                                                  [](const Entry& entry, char32_t e) { return entry.extracted < e; });
            if (found != desired.last && found->extracted == extracted) cost = found->cost;
        }
        if (folded == desired.folded) cost = std::min(cost, rules_.accent);
        return cost;
    }

private:
    std::vector<Entry> entries_;  // sorted, one per pair
    TextRules rules_;
    std::optional<text::Characters> allowed_;  // sorted; nothing: every character
};

// The text costs of the built-in table, or of the table read from
// `transitionsFilepath` (completed, its header's rules taken), restricted to
// `allowedChars` when that is not empty; nothing when the file cannot be opened
// (errno says why).
std::optional<TextCosts> prepareTextCosts(std::string_view transitionsFilepath,
                                          std::string_view allowedChars);

}  // namespace qorn
