/*
 * Turns a table of character-pair weights and a text label into whole-number costs, in hundredths,
 * that the text comparison can look up by desired character. Table keys are decoded and composed,
 * weights become clamped costs, and the resulting entries are kept sorted with one entry per pair,
 * since the lookups search by halving. An optional set of allowed characters is kept sorted for
 * the same reason. The label's rules travel separately from the entries and go through the same
 * conversion to hundredths.
 */
#include "qorn/text_costs.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <locale.h>

namespace qorn {
namespace {

// One character after composition, or nothing.
std::optional<char32_t> singleCharacter(std::string_view key) {
    // Composing comes before counting, so a letter followed by its combining accent passes as one
    // character if the two compose; an empty key or one of several characters gives nothing, and
    // the table constructor skips it.
    const text::Characters characters = text::composed(text::decode(key));
    if (characters.size() != 1) return std::nullopt;
    return characters[0];
}

// A value of a rule: digits with at most one decimal point, or "inf".
bool parseNumber(std::string_view text, double& value) {
    if (text == "inf") {
        value = std::numeric_limits<double>::infinity();
        return true;
    }
    // Signs, exponents and blanks are refused here, so strtod_l sees only digits and a point; "5."
    // and ".5" both pass. On refusal `value` is left unset.
    if (text.empty() || text == "." || std::count(text.begin(), text.end(), '.') > 1 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); }))
        return false;
    // The C locale keeps the point as decimal separator whatever locale the process runs under. It
    // is made once and kept for later calls.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    // A string_view need not end in a null character, which strtod_l relies on to stop.
    const std::string copy(text);
    value = strtod_l(copy.c_str(), nullptr, cLocale);
    return true;
}

}  // namespace

std::int32_t hundredths(double cost, std::int32_t low, std::int32_t high) {
    if (std::isnan(cost)) return high;
    // Rounding matters because the cast below truncates: 1.0 - 0.8 times 100 falls just short of
    // 20 and would otherwise become 19.
    const double scaled = std::round(cost * 100.0);
    // Both limits are tested while the value is still a double, so infinities and huge values
    // never reach the cast, where they would be undefined behaviour.
    if (!(scaled > low)) return low;
    if (!(scaled < high)) return high;
    return static_cast<std::int32_t>(scaled);
}

TextRules textRulesOfLabel(std::string_view label, TextRules defaults) {
    constexpr std::string_view kWord = "text";
    if (label.substr(0, kWord.size()) != kWord) return defaults;
    label.remove_prefix(kWord.size());
    // The word must stand alone: "text" and "text extra=1" are read, while "textual" leaves the
    // defaults.
    if (!label.empty() && label.front() != ' ') return defaults;
    TextRules rules = defaults;
    while (!label.empty()) {
        // The label still begins with its blank here, so the first item is empty and is passed
        // over for want of an equals sign, as are doubled blanks. A name given twice takes its
        // last readable value.
        const std::size_t blank = label.find(' ');
        const std::string_view item = label.substr(0, blank);
        label = blank == std::string_view::npos ? std::string_view() : label.substr(blank + 1);
        const std::size_t equals = item.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view name = item.substr(0, equals);
        double value;
        // An unreadable value leaves that one rule as it was and the remaining items are still
        // read.
        if (!parseNumber(item.substr(equals + 1), value)) continue;
        // A move that pairs nothing must cost something, or every option would be near.
        if (name == "dropped") rules.dropped = hundredths(value, 1, kMostForRule);
        else if (name == "extra") rules.extra = hundredths(value, 1, kMostForRule);
        else if (name == "repeated") rules.repeated = std::isinf(value) ? kNever : hundredths(value, 0, kMostForRule);
        else if (name == "accent") rules.accent = hundredths(value, 0, kMismatch);
    }
    return rules;
}

// The ranges mirror the clamps in textRulesOfLabel, so rules outside them could not come back from
// a label; change the two together. Only `repeated` may be kNever.
bool labelGives(const TextRules& rules) {
    const auto within = [](std::int32_t rule, std::int32_t low, std::int32_t high) { return rule >= low && rule <= high; };
    return within(rules.dropped, 1, kMostForRule) && within(rules.extra, 1, kMostForRule) &&
           (rules.repeated == kNever || within(rules.repeated, 0, kMostForRule)) && within(rules.accent, 0, kMismatch);
}

std::string labelOfTextRules(const TextRules& rules) {
    const auto number = [](std::int32_t cost) {
        if (cost >= kNever) return std::string("inf");
        char text[32];
        // Hundredths go back to units without trailing zeros: 50 is written as 0.5 and 5 as 0.05.
        std::snprintf(text, sizeof text, "%g", cost / 100.0);
        return std::string(text);
    };
    return "text dropped=" + number(rules.dropped) + " extra=" + number(rules.extra) +
           " repeated=" + number(rules.repeated) + " accent=" + number(rules.accent);
}

TextCosts::TextCosts(const TransitionsMap& table, TextRules rules, const KeyOrder* order) : rules_(rules) {
    // Keys that compose alike name one pair: the first of them in `order` gives its
    // weight, and a key that `order` lacks comes after those it holds, in the table's order.
    const auto placeOf = [order](const std::string& key) {
        if (order != nullptr)
            if (const auto found = order->find(key); found != order->end()) return found->second;
        return std::numeric_limits<std::size_t>::max();
    };
    struct Placed {
        Entry entry;
        std::size_t desiredPlace, extractedPlace;
    };
    std::vector<Placed> placed;
    for (const auto& [desiredKey, inner] : table) {
        const std::optional<char32_t> desired = singleCharacter(desiredKey);
        if (!desired) continue;
        const std::size_t desiredPlace = placeOf(desiredKey);
        for (const auto& [extractedKey, weight] : inner) {
            const std::optional<char32_t> extracted = singleCharacter(extractedKey);
            if (!extracted) continue;
            // A weight is a likeness and a cost its complement: weight 0.8 costs 20, and weights
            // of 1 or more cost 0.
            placed.push_back({Entry{*desired, *extracted, hundredths(1.0 - weight, 0, kMismatch)}, desiredPlace,
                              placeOf(extractedKey)});
        }
    }
    // Entries of one pair end up side by side, the earliest place first, with the desired key's
    // place counting before the extracted key's. Stability keeps the table's order where both
    // places tie, so the loop below can simply keep the first of each run.
    std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
        if (a.entry < b.entry || b.entry < a.entry) return a.entry < b.entry;
        return a.desiredPlace < b.desiredPlace || (a.desiredPlace == b.desiredPlace && a.extractedPlace < b.extractedPlace);
    });
    for (const Placed& p : placed)
        if (entries_.empty() || entries_.back() < p.entry) entries_.push_back(p.entry);
}

TextCosts::TextCosts(std::vector<Entry> entries, TextRules rules, std::optional<text::Characters> allowed)
    : entries_(std::move(entries)), rules_(rules), allowed_(std::move(allowed)) {
    for (Entry& entry : entries_) entry.cost = std::clamp(entry.cost, 0, kMismatch);
    // Stability decides duplicates here: unique keeps the first of equal entries, which is the one
    // given first.
    std::stable_sort(entries_.begin(), entries_.end());
    entries_.erase(std::unique(entries_.begin(), entries_.end(),
                               [](const Entry& a, const Entry& b) { return !(a < b) && !(b < a); }),
                   entries_.end());
    if (allowed_) {
        std::sort(allowed_->begin(), allowed_->end());
        allowed_->erase(std::unique(allowed_->begin(), allowed_->end()), allowed_->end());
    }
}

const TextCosts& TextCosts::builtIn() {
    static const TextCosts costs(defaultTransitions(), TextRules());
    return costs;
}

// An empty `allowedChars` yields an empty set, which allows no character, unlike having no set,
// which allows all.
TextCosts TextCosts::restrictedTo(std::string_view allowedChars) const {
    TextCosts restricted = *this;
    text::Characters allowed = text::loweredText(text::composed(text::decode(allowedChars)));
    if (restricted.allowed_) {
        // Restricting twice keeps what both allow.
        text::Characters both;
        // set_intersection needs both ranges sorted; the stored set already is, from the
        // constructor or an earlier restriction.
        std::sort(allowed.begin(), allowed.end());
        std::set_intersection(allowed.begin(), allowed.end(), restricted.allowed_->begin(),
                              restricted.allowed_->end(), std::back_inserter(both));
        allowed = std::move(both);
    }
    std::sort(allowed.begin(), allowed.end());
    allowed.erase(std::unique(allowed.begin(), allowed.end()), allowed.end());
    restricted.allowed_ = std::move(allowed);
    return restricted;
}

bool TextCosts::allowed(char32_t desired) const {
    return !allowed_ || std::binary_search(allowed_->begin(), allowed_->end(), desired);
}

// The entries of one desired character as a half-open range; both pointers are equal when it has
// none. They point into entries_, so they hold only while this object lives and its entries stay
// unchanged.
std::pair<const TextCosts::Entry*, const TextCosts::Entry*> TextCosts::under(char32_t desired) const {
    const auto first = std::lower_bound(entries_.begin(), entries_.end(), desired,
                                        [](const Entry& entry, char32_t d) { return entry.desired < d; });
    auto last = first;
    while (last != entries_.end() && last->desired == desired) ++last;
    return {entries_.data() + (first - entries_.begin()), entries_.data() + (last - entries_.begin())};
}

TextCosts::Desired TextCosts::desired(char32_t lowered) const {
    const auto [first, last] = under(lowered);
    return {lowered, text::folded(lowered), allowed(lowered), first, last};
}

std::optional<TextCosts> prepareTextCosts(std::string_view transitionsFilepath, std::string_view allowedChars) {
    std::optional<TextCosts> costs;
    if (transitionsFilepath.empty()) {
        costs.emplace(TextCosts::builtIn());
    } else {
        std::string label;
        KeyOrder order;
        std::optional<TransitionsMap> table = readTransitionsFile(std::string(transitionsFilepath), &label, &order);
        if (!table) return std::nullopt;
        // Completion has to precede construction, because the entries are copied out of the table
        // there and later changes to it would not reach them.
        completeSymmetrically(*table);
        costs.emplace(*table, textRulesOfLabel(label), &order);
    }
    // The restricted copy is complete before emplace destroys the costs it was made from.
    if (!allowedChars.empty()) costs.emplace(costs->restrictedTo(allowedChars));
    return costs;
}

}  // namespace qorn
