/*
 * Prepares a list of options once so that many extracted strings can be ranked against it, by
 * bytes or by text, and turns costs and options into byte strings and back. The constructors hand
 * the options to a SortedOptions, from which rank takes seeds and then buckets of equal length.
 * BestMatches ties the steps together: its bound tightens as distances are offered, and later
 * candidates are pruned against it, so the most promising ones go first. Text distances are kept
 * as whole hundredths until the results are built. The unpacking functions check what they read
 * and return nullopt for input that breaks their format.
 */
#include "qorn/index.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <tuple>

#include "qorn/distance.hpp"
#include "fill_columns.hpp"
#include "qorn/text.hpp"
#include "text_columns.hpp"
#include "best_matches.hpp"
#include "fill_policy.hpp"
#include "pruning.hpp"
#include "seeds.hpp"
#include "sorted_options.hpp"

namespace qorn {
namespace {

using ranking::BestMatches;
using ranking::BestMatchesOf;

// Scores the seeds, then every bucket of a length still in reach, nearest lengths
// first, into `best` (pruning.hpp: allLengthsBeyond, lengthOutOfReach).
template <class Scheme, class Scorer, class Best>
void rankSorted(const ranking::SortedOptions<Scheme>& sorted, Scorer& scorer, Best& best,
                const std::vector<std::size_t>& seeds, std::size_t p) {
    using Bucket = typename ranking::SortedOptions<Scheme>::Bucket;
    ranking::RankingWorkspace workspace;
    std::vector<ranking::CandidateOf<decltype(sorted.text(0))>> seeded;
    std::vector<std::size_t> offered;
    for (const std::size_t slot : seeds) {
        // A slot counts in the sorted order, a position in the caller's list. Results and
        // `offered` use positions, so the slot is converted before anything is stored.
        const std::size_t position = sorted.position(slot);
        seeded.push_back({sorted.text(position), position});
        offered.push_back(position);
    }
    ranking::scoreSeeds(scorer, best, seeded, workspace.lanes);
    // The seeds arrive by rank, not by position. The bucket scans look positions up here so that a
    // seed, met again in its own bucket, is not offered to `best` twice.
    std::sort(offered.begin(), offered.end());

    // Declared outside the walk, so the same choice and workspace pass from one bucket to the
    // next.
    ranking::FillChoice choice;
    sorted.byNearestBucket(p, [&](const Bucket* bucket, std::size_t gap) {
        // The order of the two tests matters: returning false ends the walk, since farther buckets
        // have at least this gap, while returning true passes over this one length only.
        if (ranking::allLengthsBeyond(scorer, gap, best.bound())) return false;
        if (ranking::lengthOutOfReach(scorer, bucket->length, best.bound())) return true;
        const auto at = [&](std::size_t i) { return sorted.candidate(*bucket, i); };
        const auto sharedAt = [&](std::size_t i) { return sorted.shared(*bucket, i); };
        const auto pastShared = [&](std::size_t i, std::size_t column) { return sorted.pastShared(*bucket, i, column); };
        ranking::scoreByChosenFill(scorer, best, bucket->length, bucket->count, at, sharedAt, pastShared, false, offered,
                                   choice, workspace);
        return true;
    });
}

// Uses up `best` and turns its distances into doubles through `plain`, so one function serves both
// units: asIs for the byte index, fromHundredths for the text index.
template <class Distance>
std::vector<Ranked> rankedOf(BestMatchesOf<Distance>&& best, double (*plain)(Distance)) {
    std::vector<Ranked> result;
    for (const auto& [distance, position] : std::move(best).sorted()) result.push_back(Ranked{plain(distance), position});
    return result;
}

double asIs(double distance) { return distance; }

}  // namespace

// The largest whole number of hundredths that, turned back by fromHundredths, does not exceed
// `distance`. A text bound goes through here, so rounding must not lose a candidate lying exactly
// on it.
std::int64_t hundredthsWithin(double distance) {
    constexpr std::int64_t kUnbounded = ranking::unbounded<std::int64_t>();
    // Written as a negated comparison so that NaN counts as unbounded too, along with infinity.
    // The divisor of 200 rather than 100 leaves room for the multiplication, the cast and h + 1
    // below.
    if (!(distance < static_cast<double>(kUnbounded) / 200.0)) return kUnbounded;
    // The product may land just beside a whole number, so the loops correct the guess against
    // fromHundredths itself. For 0.29 the product is 28.999999999999996 and the floor 28; the
    // first loop then steps up to 29 if that converts back to 0.29.
    std::int64_t h = static_cast<std::int64_t>(std::floor(distance * 100.0));
    while (fromHundredths(h + 1) <= distance) ++h;
    while (fromHundredths(h) > distance) --h;
    return h;
}

// Leaves `sorted_` unset: the derived constructor must fill it before size() or rank is called, as
// both dereference it.
template <class Costs, class Scheme>
SortedIndex<Costs, Scheme>::SortedIndex(Costs costs) : costs_(std::move(costs)) {}

// Defined here, where sorted_options.hpp is included, because deleting what `sorted_` owns needs
// its complete type.
template <class Costs, class Scheme>
SortedIndex<Costs, Scheme>::~SortedIndex() = default;

template <class Costs, class Scheme>
std::size_t SortedIndex<Costs, Scheme>::size() const {
    return sorted_->size();
}

// The member templates are defined in this source file, so other translation units can link only
// to the combinations instantiated here. A further pairing of costs and scheme needs its own line.
template class SortedIndex<PairCosts, ranking::LoweredBytes>;
template class SortedIndex<TextCosts, ranking::PlainSymbols>;

// ---- the byte comparison ----

ByteIndex::ByteIndex(const std::vector<std::string_view>& options, PairCosts costs) : SortedIndex(std::move(costs)) {
    sorted_ = std::make_unique<ranking::SortedOptions<ranking::LoweredBytes>>(options);
}

// Takes a position in the caller's list, not a slot of the sorted order.
std::string_view ByteIndex::option(std::size_t position) const { return sorted_->text(position); }

// The symbol count is added unscaled because a symbol is one byte here; the text index multiplies
// it by sizeof(Symbol).
std::size_t ByteIndex::heldBytes() const { return sorted_->symbolCount() + sizeof(*this) + sorted_->overheadBytes(); }

std::vector<Ranked> ByteIndex::rank(std::string_view extracted, std::size_t n, double within) const {
    // Asking for more than there is gives every option within the bound; an empty index or n of 0
    // returns before a BestMatches with no room is made.
    const std::size_t count = std::min(n, size());
    if (count == 0) return {};
    BestMatches best(count, within);

    if (!costs_.nonNegative()) {
        // No bound holds under negative costs: every option, in list order.
        Distances distances(extracted, costs_);
        for (std::size_t position = 0; position < size(); ++position) {
            // The bound is read afresh for each option, so it tightens as matches are kept. No
            // value means the distance lies above it.
            const std::optional<double> distance = distances.distanceUnlessAbove(option(position), best.bound());
            if (distance) best.offer(*distance, position);
        }
    } else {
        SharedPrefixScorer scorer(extracted, costs_);
        const std::size_t p = extracted.size();
        // Each seed here is scored on its own by columns: the first N with no bound, the
        // rest under the N-th best one's, which on long fields leaves most of each matrix
        // to fill. A long reading's sorted neighbours (one or two in each length within
        // reach) seldom come near enough to pay for that; its signature's seeds do.
        const auto seeds =
            sorted_->seeds(extracted, count + ranking::kExtraSeeds, ranking::seedReach(p, true), true);
        rankSorted(*sorted_, scorer, best, seeds, p);
    }
    return rankedOf(std::move(best), asIs);
}

// ---- the text comparison ----

namespace {

// Symbols past the alphabet: a character of the extracted string that no option holds.
constexpr Symbol kNotInAlphabet = 0xFFFF;

// Binary search, so `alphabet` must be sorted and free of duplicates. With the alphabet "abd", 'b'
// gives 1, while 'c' stops at 'd', is unequal and gives kNotInAlphabet.
Symbol symbolOf(const std::u32string& alphabet, char32_t c) {
    const auto found = std::lower_bound(alphabet.begin(), alphabet.end(), c);
    return found != alphabet.end() && *found == c ? static_cast<Symbol>(found - alphabet.begin()) : kNotInAlphabet;
}

}  // namespace

// Works in two passes, because a character's symbol is its index in the finished alphabet: the
// first cleans and lowers the options and collects their characters, the second writes the
// symbols. The original bytes are kept beside them for option().
TextIndex::TextIndex(const std::vector<std::string_view>& options, TextCosts costs) : SortedIndex(std::move(costs)) {
    std::vector<text::Characters> compared(options.size());
    std::size_t total = 0, originalTotal = 0;
    const auto distinct = [this] {
        std::sort(alphabet_.begin(), alphabet_.end());
        alphabet_.erase(std::unique(alphabet_.begin(), alphabet_.end()), alphabet_.end());
    };
    // The alphabet's size after the last clearing of duplicates. The next clearing waits until it
    // has doubled and grown by 4096 more, so sorting stays rare: the first comes past 4096
    // characters, and if 100 remain, the next past 4296.
    std::size_t distinctSize = 0;
    for (std::size_t i = 0; i < options.size(); ++i) {
        compared[i] = text::loweredText(text::cleaned(options[i]));
        total += compared[i].size();
        originalTotal += options[i].size();
        alphabet_ += compared[i];
        // Keeps the growing alphabet small where options repeat their characters.
        if (alphabet_.size() > 2 * distinctSize + 4096) {
            distinct();
            distinctSize = alphabet_.size();
        }
    }
    // Needed even if the loop has just done it, since characters appended after the last clearing
    // are unsorted and symbolOf searches by halves.
    distinct();
    // Checked before any index is cut to a Symbol. With 65,535 characters the indices run from 0
    // to 65,534, which leaves 0xFFFF free for kNotInAlphabet.
    if (alphabet_.size() > kMaxAlphabet)
        throw std::length_error("the options hold more than 65,535 different characters");

    std::u16string symbols;
    symbols.reserve(total);
    // One start for each option and a final end, so option i spans starts[i] to starts[i + 1] with
    // no special case for the last. An empty option has two equal starts.
    std::vector<std::size_t> starts;
    starts.reserve(options.size() + 1);
    originals_.reserve(originalTotal);
    originalStarts_.reserve(options.size() + 1);
    for (std::size_t i = 0; i < options.size(); ++i) {
        starts.push_back(symbols.size());
        for (const char32_t c : compared[i]) symbols += symbolOf(alphabet_, c);
        originalStarts_.push_back(originals_.size());
        originals_.append(options[i]);
    }
    starts.push_back(symbols.size());
    originalStarts_.push_back(originals_.size());
    // The views are made only once `symbols` is complete, as they point into its buffer.
    std::vector<Symbols> texts(options.size());
    for (std::size_t i = 0; i < options.size(); ++i)
        texts[i] = Symbols(symbols.data() + starts[i], starts[i + 1] - starts[i]);
    sorted_ = std::make_unique<ranking::SortedOptions<ranking::PlainSymbols>>(texts);
}

// Gives the bytes as they were passed in, neither cleaned nor lowered, which is also what
// packedOptions stores.
std::string_view TextIndex::option(std::size_t position) const {
    return std::string_view(originals_).substr(originalStarts_[position],
                                               originalStarts_[position + 1] - originalStarts_[position]);
}

std::size_t TextIndex::heldBytes() const {
    return originals_.size() + sizeof(*this) + alphabet_.capacity() * sizeof(char32_t) +
           originalStarts_.capacity() * sizeof(std::size_t) + sorted_->symbolCount() * sizeof(Symbol) +
           sorted_->overheadBytes();
}

std::vector<Ranked> TextIndex::rank(std::string_view extracted, std::size_t n, double within) const {
    const std::size_t count = std::min(n, size());
    if (count == 0) return {};
    // The bound is rounded down to hundredths, the unit TextScorer's distances are compared in.
    BestMatchesOf<std::int64_t> best(count, hundredthsWithin(within));

    const text::Characters characters = text::cleaned(extracted);
    std::u16string lowered(characters.size(), kNotInAlphabet);
    // Only the seed search uses this lowered form; the scorer gets `characters` with their case
    // kept. A character no option holds becomes kNotInAlphabet, which equals no option's symbol.
    for (std::size_t i = 0; i < characters.size(); ++i) lowered[i] = symbolOf(alphabet_, text::lowered(characters[i]));

    TextScorer scorer(characters, costs_, alphabet_.data(), alphabet_.size());
    const std::size_t p = characters.size();
    const auto seeds = sorted_->seeds(lowered, count + ranking::kExtraSeeds, ranking::seedReach(p, true), false);
    rankSorted(*sorted_, scorer, best, seeds, p);
    return rankedOf(std::move(best), fromHundredths);
}

// ---- the state of an index ----

namespace {

// Writes eight bytes, lowest first, whatever the machine's own byte order: 258 becomes 2, 1 and
// six zeros.
void putNumber(std::string& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The next number of `in`, 8 bytes from the lowest; `in` holds at least 8 bytes.
std::uint64_t takeNumber(std::string_view& in) {
    std::uint64_t value = 0;
    // Without the cast to unsigned char, a byte above 0x7F would be negative where char is signed
    // and would set all the higher bits of the value.
    for (int i = 0; i < 8; ++i) value |= static_cast<std::uint64_t>(static_cast<unsigned char>(in[i])) << (8 * i);
    in.remove_prefix(8);
    return value;
}

// A character decoding gives: a Unicode scalar value, or a byte that did not decode
// (U+DC80 plus the byte).
bool isCharacter(std::uint64_t c) {
    return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF || (c >= 0xDC80 && c <= 0xDCFF));
}

// A byte index's pair: two bytes and a cost's bits.
constexpr std::size_t kPairBytes = 10;
// A text index's entry: three numbers.
constexpr std::size_t kEntryBytes = 24;

}  // namespace

std::string packedCosts(const PairCosts& costs) {
    std::string packed;
    for (const PairCosts::Entry& entry : costs.entries()) {
        packed += static_cast<char>(entry.desired);
        packed += static_cast<char>(entry.extracted);
        std::uint64_t bits;
        // The cost is stored as its bit pattern, not as text, so it reads back exactly. A table
        // with no entries packs to an empty string.
        std::memcpy(&bits, &entry.cost, sizeof bits);
        putNumber(packed, bits);
    }
    return packed;
}

std::optional<PairCosts> unpackedPairCosts(std::string_view packed) {
    // Whole pairs only, which also guarantees takeNumber its eight bytes after the two removed
    // below.
    if (packed.size() % kPairBytes != 0) return std::nullopt;
    std::vector<PairCosts::Entry> entries;
    entries.reserve(packed.size() / kPairBytes);
    while (!packed.empty()) {
        PairCosts::Entry entry{static_cast<unsigned char>(packed[0]), static_cast<unsigned char>(packed[1]), 0.0};
        packed.remove_prefix(2);
        const std::uint64_t bits = takeNumber(packed);
        std::memcpy(&entry.cost, &bits, sizeof bits);
        // A weight read lies above 0: its cost lies below 1 (a cost of 1 is no entry at
        // all), and is never NaN or -0.
        if (!(entry.cost < 1.0) || (entry.cost == 0.0 && std::signbit(entry.cost))) return std::nullopt;
        // One entry a pair, in the order of the pairs' bytes.
        if (!entries.empty() && std::tie(entries.back().desired, entries.back().extracted) >=
                                    std::tie(entry.desired, entry.extracted))
            return std::nullopt;
        entries.push_back(entry);
    }
    return PairCosts::fromEntries(entries);
}

// The rules, the allowed characters (a count one more than theirs, 0 for none given),
// then the entries.
std::string packedCosts(const TextCosts& costs) {
    std::string packed;
    const TextRules& rules = costs.rules();
    // Going through uint32_t keeps a negative number's sign from filling the upper four bytes.
    for (const std::int32_t rule : {rules.dropped, rules.extra, rules.repeated, rules.accent})
        putNumber(packed, static_cast<std::uint32_t>(rule));
    const auto& allowed = costs.allowedCharacters();
    // The extra one separates an empty set, written as 1, from no set at all, written as 0.
    putNumber(packed, allowed ? allowed->size() + 1 : 0);
    if (allowed)
        for (const char32_t c : *allowed) putNumber(packed, c);
    for (const TextCosts::Entry& entry : costs.entries()) {
        putNumber(packed, entry.desired);
        putNumber(packed, entry.extracted);
        putNumber(packed, static_cast<std::uint32_t>(entry.cost));
    }
    return packed;
}

std::optional<TextCosts> unpackedTextCosts(std::string_view packed) {
    // Four rules and the count of allowed characters are present in every packing, 40 bytes in
    // all; the reads up to that count rely on this check.
    if (packed.size() < 5 * 8) return std::nullopt;
    std::uint64_t rule[4];
    for (std::uint64_t& r : rule) r = takeNumber(packed);
    // Compared whole, before any is cut to 32 bits.
    if (std::any_of(rule, rule + 4, [](std::uint64_t r) { return r > static_cast<std::uint64_t>(kNever); }))
        return std::nullopt;
    TextRules rules;
    rules.dropped = static_cast<std::int32_t>(rule[0]);
    rules.extra = static_cast<std::int32_t>(rule[1]);
    rules.repeated = static_cast<std::int32_t>(rule[2]);
    rules.accent = static_cast<std::int32_t>(rule[3]);
    if (!labelGives(rules)) return std::nullopt;

    std::optional<text::Characters> allowed;
    if (const std::uint64_t count = takeNumber(packed)) {
        // The count comes from the input, so it is held against the bytes left before the loop
        // reads: a count of 4 needs three numbers, 24 bytes. Being nonzero, it can be lowered by
        // one without wrapping.
        if (count - 1 > packed.size() / 8) return std::nullopt;
        // Created before the loop, so that a count of 1 gives an empty set rather than none.
        allowed.emplace();
        for (std::uint64_t i = 1; i < count; ++i) {
            const std::uint64_t c = takeNumber(packed);
            // Each once, in order.
            if (!isCharacter(c) || (!allowed->empty() && allowed->back() >= c)) return std::nullopt;
            *allowed += static_cast<char32_t>(c);
        }
    }

    if (packed.size() % kEntryBytes != 0) return std::nullopt;
    std::vector<TextCosts::Entry> entries;
    entries.reserve(packed.size() / kEntryBytes);
    while (!packed.empty()) {
        // Declarators are initialised from left to right, so the three reads follow the order
        // packedCosts wrote them in.
        const std::uint64_t desired = takeNumber(packed), extracted = takeNumber(packed), cost = takeNumber(packed);
        if (!isCharacter(desired) || !isCharacter(extracted) || cost > static_cast<std::uint64_t>(kMismatch))
            return std::nullopt;
        const TextCosts::Entry entry{static_cast<char32_t>(desired), static_cast<char32_t>(extracted),
                                     static_cast<std::int32_t>(cost)};
        // One entry a pair, in the order of the pairs.
        if (!entries.empty() && !(entries.back() < entry)) return std::nullopt;
        entries.push_back(entry);
    }
    return TextCosts(std::move(entries), rules, std::move(allowed));
}

// Joins the options in list order and keeps their lengths apart, so any byte may occur in an
// option: "ab", "" and "c" give the texts "abc" and the lengths 2, 0 and 1.
PackedOptions packedOptions(const PreparedIndex& index) {
    PackedOptions packed;
    for (std::size_t i = 0; i < index.size(); ++i) {
        const std::string_view text = index.option(i);
        packed.texts.append(text);
        putNumber(packed.lengths, text.size());
    }
    return packed;
}

// The views point into `texts`, whose storage must outlive them. Two empty inputs give an empty
// list, not nullopt.
std::optional<std::vector<std::string_view>> unpackedOptions(std::string_view texts, std::string_view lengths) {
    if (lengths.size() % 8 != 0) return std::nullopt;
    std::vector<std::string_view> options;
    options.reserve(lengths.size() / 8);
    while (!lengths.empty()) {
        const std::uint64_t length = takeNumber(lengths);
        // Compared with what is left, not with the whole: remove_prefix past the end is undefined.
        if (length > texts.size()) return std::nullopt;
        options.push_back(texts.substr(0, length));
        texts.remove_prefix(length);
    }
    // Every byte belongs to an option.
    if (!texts.empty()) return std::nullopt;
    return options;
}

}  // namespace qorn
