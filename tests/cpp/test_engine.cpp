// Holds every fill of the distance (the vector one, the portable one, the one for
// short pairs) to the plain matrix and walk, bit for bit, on random strings and tables; and the early
// exits of the ranking to their promise. Holds the lock-step fill, vector and portable,
// to a plain matrix on both sides of its block sizes, lane count and 16-bit limit, the
// indexes that use it to the plain rankings, and the text comparison's floors to the
// plain distance.
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include <algorithm>
#include <numeric>
#include <vector>

#include "qorn/distance.hpp"
#include "qorn/index.hpp"
#include "qorn/text_costs.hpp"
#include "qorn/transitions.hpp"
#include "cheap_pairs.hpp"
#include "cpu.hpp"
#include "fill_lanes.hpp"
#include "lock_step.hpp"
#include "bucket_scan.hpp"
#include "fill_policy.hpp"
#include "pruning.hpp"
#include "reference.hpp"

namespace {

int passed = 0, failed = 0;
// The widest the kernels may go in the form under test; a comparison with the portable
// form narrows it for a moment.
qorn::cpu::Width width = qorn::cpu::Width::avx512;

void check(bool ok, const char* what, const std::string& extracted, const std::string& desired) {
    if (ok) {
        ++passed;
        return;
    }
    if (++failed <= 10)
        std::printf("FAILED %s: extracted %zu bytes, desired %zu bytes\n", what, extracted.size(),
                    desired.size());
}

bool same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::string randomText(std::mt19937& rng, std::size_t length, const std::string& alphabet) {
    std::string text(length, ' ');
    for (char& c : text) c = alphabet[rng() % alphabet.size()];
    return text;
}

// A table over a few letters, with weights that may exceed 1 when `negative` is set.
qorn::TransitionsMap randomTable(std::mt19937& rng, bool negative) {
    const double weights[] = {0.05, 0.3, 0.5, 0.8, 1.0, 1.0};
    const double large[] = {1.2, 2.5, 3.0, 1e300};
    qorn::TransitionsMap table;
    const std::string letters = "abcdAB";
    for (char d : letters)
        for (char e : letters)
            if (rng() % 3 == 0) {
                const double w = negative && rng() % 4 == 0 ? large[rng() % 4] : weights[rng() % 6];
                table[std::string(1, d)][std::string(1, e)] = w;
            }
    qorn::completeSymmetrically(table);
    return table;
}

void compareFills(std::mt19937& rng, const qorn::TransitionsMap& table, const qorn::PairCosts& costs,
                  const std::string& alphabet, std::size_t maxLength, int pairs) {
    for (int n = 0; n < pairs; ++n) {
        const std::string extracted = randomText(rng, rng() % (maxLength + 1), alphabet);
        const std::string desired = randomText(rng, rng() % (maxLength + 1), alphabet);
        const double expected = qorn::reference::distance(extracted, desired, table);
        qorn::Distances distances(extracted, costs);
        check(same(distances.distance(desired), expected), "distance", extracted, desired);
        check(same(qorn::alignmentDistance(extracted, desired, costs), expected), "single distance",
              extracted, desired);

        // An early exit promises the exact distance whenever it is not above the bound.
        const double bound = expected + (static_cast<double>(rng() % 7) - 3.0) * 0.25;
        const std::optional<double> bounded = distances.distanceUnlessAbove(desired, bound);
        check(bounded ? same(*bounded, expected) : expected > bound, "bounded distance", extracted,
              desired);
    }
}

// One lane of the lock-step fill written plainly: the whole matrix, then its last cell,
// saturated at kAbove. A move of kAbove is barred.
std::uint32_t plainLane(const std::vector<const std::uint8_t*>& column, std::size_t p,
                        const qorn::lockstep::Moves& moves) {
    using qorn::lockstep::kAbove;
    const std::size_t q = column.size();
    const std::uint32_t never = 1u << 30;
    const auto cost = [never](std::uint16_t move) { return move == kAbove ? never : std::uint32_t{move}; };
    const std::uint32_t dropped = cost(moves.dropped), extra = cost(moves.extra), repeated = cost(moves.repeated);
    std::vector<std::vector<std::uint32_t>> m(p + 1, std::vector<std::uint32_t>(q + 1, never));
    m[0][0] = 0;
    for (std::size_t i = 0; i <= p; ++i)
        for (std::size_t k = 0; k <= q; ++k) {
            if (i == 0 && k == 0) continue;
            if (k == 0) { m[i][0] = std::min(m[i - 1][0] + extra, never); continue; }
            if (i == 0) { m[0][k] = std::min(m[0][k - 1] + dropped, never); continue; }
            const std::uint32_t c = column[k - 1][i - 1];
            m[i][k] = std::min({m[i - 1][k - 1] + c, m[i - 1][k] + std::min(extra, c + repeated),
                                m[i][k - 1] + std::min(dropped, c + repeated), never});
        }
    return std::min<std::uint32_t>(m[p][q], kAbove);
}

// Rows 0 .. p - 1 of `profiles` take the rows of `distinct` random ones: each of them
// once among the first rows, then at random, as the bytes of a recognised string
// repeat. With `distinct` of 0 the profiles stay as they are.
void repeatRows(std::mt19937& rng, std::vector<std::vector<std::uint8_t>>& profiles, std::size_t p,
                std::size_t distinct) {
    if (distinct == 0) return;
    std::vector<std::size_t> source(p);
    for (std::size_t i = 0; i < p; ++i) source[i] = i < distinct ? i : rng() % distinct;
    std::shuffle(source.begin(), source.end(), rng);
    for (auto& profile : profiles) {
        const std::vector<std::uint8_t> pool(profile.begin(), profile.begin() + static_cast<std::ptrdiff_t>(distinct));
        for (std::size_t i = 0; i < p; ++i) profile[i] = pool[source[i]];
    }
}

// The lock-step fill of random profiles against the plain one, lane by lane: every lane
// within the limit exact, every other above it; with `distinct` rows, by position and
// by shared entry.
// `alphabet`: the symbols the texts draw from, six of the profiles' six, or a few on
// both sides of 128 of 256 (which a table looks up in its upper half) or of 300 (too
// many for a table).
enum class Alphabet { six, bytes, tooManyForTables };
void compareLockStep(std::mt19937& rng, std::size_t p, std::size_t q, std::size_t lanes, bool large,
                     std::size_t distinct = 0, Alphabet alphabet = Alphabet::six) {
    using namespace qorn::lockstep;
    const std::size_t symbols = alphabet == Alphabet::six ? 6 : alphabet == Alphabet::bytes ? 256 : 300;
    const std::vector<char16_t> drawn = alphabet == Alphabet::six ? std::vector<char16_t>{0, 1, 2, 3, 4, 5}
                                                                  : std::vector<char16_t>{0, 1, 127, 128, 129, 255};
    std::vector<std::vector<std::uint8_t>> profiles(symbols, std::vector<std::uint8_t>(paddedProfile(p), 0));
    for (auto& profile : profiles)
        for (std::size_t i = 0; i < p; ++i) profile[i] = large ? static_cast<std::uint8_t>(200 + rng() % 56)
                                                              : static_cast<std::uint8_t>(rng() % 3 == 0 ? 0 : rng() % 101);
    repeatRows(rng, profiles, p, distinct);
    std::vector<const std::uint8_t*> profileOf;
    for (const auto& profile : profiles) profileOf.push_back(profile.data());
    std::vector<std::u16string> texts(kLanes, std::u16string(q, u'\0'));
    for (auto& text : texts)
        for (char16_t& symbol : text) symbol = drawn[rng() % drawn.size()];
    const char16_t* pointers[kLanes];
    for (std::size_t lane = 0; lane < kLanes; ++lane) pointers[lane] = texts[lane < lanes ? lane : 0].data();
    // Edits with or without a second pairing, and a second pairing alone with both
    // unpaired moves barred, free (the byte comparison's sums under its walk) or not;
    // then each unpaired move barred alone, and both one below barred, which bars
    // nothing.
    const std::uint16_t again = static_cast<std::uint16_t>(1 + rng() % 150);
    const Moves edits{static_cast<std::uint16_t>(1 + rng() % 150), static_cast<std::uint16_t>(1 + rng() % 150),
                      rng() % 2 ? kAbove : static_cast<std::uint16_t>(rng() % 80)};
    const Moves barred{kAbove, kAbove, again};
    const Moves pairsOnly{kAbove, kAbove, 0};
    const Moves droppedBarred{kAbove, static_cast<std::uint16_t>(1 + rng() % 150), again};
    const Moves extraBarred{static_cast<std::uint16_t>(1 + rng() % 150), kAbove, again};
    const Moves belowBarred{kAbove - 1, kAbove - 1, again};
    const EntryProfiles shared(profileOf.data(), symbols, p);
    for (const Moves& moves : {edits, barred, pairsOnly, droppedBarred, extraBarred, belowBarred}) {
        std::uint32_t plain[kLanes];
        for (std::size_t lane = 0; lane < lanes; ++lane) {
            std::vector<const std::uint8_t*> column;
            for (std::size_t k = 0; k < q; ++k) column.push_back(profileOf[texts[lane][k]]);
            plain[lane] = plainLane(column, p, moves);
        }
        std::vector<std::uint32_t> sorted(plain, plain + lanes);
        std::sort(sorted.begin(), sorted.end());
        const std::uint16_t limits[] = {static_cast<std::uint16_t>(kAbove - 1),
                                        static_cast<std::uint16_t>(plain[0]),
                                        static_cast<std::uint16_t>(rng() % (plain[0] + 1)),
                                        static_cast<std::uint16_t>(sorted[lanes / 2])};
        for (const std::uint16_t limit : limits) {
            std::uint16_t last[kLanes], lastShared[kLanes];
            Workspace workspace;
            fill(pointers, profileOf.data(), lanes, p, q, moves, limit, last, workspace);
            fill(pointers, shared.profileOf(), lanes, p, q, moves, limit, lastShared, workspace, shared.entries());
            for (std::size_t lane = 0; lane < lanes; ++lane) {
                const bool ok = plain[lane] <= limit ? last[lane] == plain[lane] : last[lane] > limit;
                check(ok, "lock-step lane", std::string(p, 'e'), std::string(q, 'd'));
                const bool sharedOk = plain[lane] <= limit ? lastShared[lane] == plain[lane] : lastShared[lane] > limit;
                check(sharedOk, "lock-step lane by shared entry", std::string(p, 'e'), std::string(q, 'd'));
            }
        }
    }
}

// Shared entries against the profiles they are made from: every position's cost the
// same by its entry; entries shared where they take two blocks of rows fewer to gather
// or more (rows and distinct rows on both sides of each block); rows that cost the same
// against every symbol share one entry though they come from two rows of the pool.
void checkEntryProfiles(std::mt19937& rng, bool byTable) {
    using namespace qorn::lockstep;
    struct Case {
        std::size_t p, distinct;
        bool twoAlike, sharedByBlocks, sharedByTable;
    };
    // By table, an entry is shared wherever the entries are fewer than the rows.
    const Case cases[] = {{1, 1, false, false, false},     {5, 5, false, false, false},   {5, 5, true, false, true},
                          {32, 1, false, false, true},     {33, 1, false, true, true},    {33, 16, false, true, true},
                          {33, 17, false, false, true},    {33, 17, true, true, true},    {48, 16, false, true, true},
                          {48, 17, false, false, true},    {49, 32, false, true, true},   {49, 33, false, false, true},
                          {49, 33, true, true, true},      {81, 24, false, true, true},   {100, 100, false, false, false},
                          {300, 256, false, true, true}};
    const std::size_t symbols = 8;
    for (const Case& c : cases) {
        std::vector<std::vector<std::uint8_t>> profiles(symbols, std::vector<std::uint8_t>(paddedProfile(c.p), 0));
        for (auto& profile : profiles) {
            for (std::size_t i = 0; i < c.p; ++i) profile[i] = static_cast<std::uint8_t>(rng() % 256);
            if (c.twoAlike) profile[1] = profile[0];
        }
        repeatRows(rng, profiles, c.p, c.distinct);
        std::vector<const std::uint8_t*> profileOf;
        for (const auto& profile : profiles) profileOf.push_back(profile.data());
        const EntryProfiles entryProfiles(profileOf.data(), symbols, c.p);
        const Entries entries = entryProfiles.entries();
        const std::string what = std::to_string(c.p) + " rows, " + std::to_string(c.distinct) + " distinct";
        check((entries.of != nullptr) == (byTable ? c.sharedByTable : c.sharedByBlocks),
              "entries shared where they save blocks or lookups", what, "");
        if (entries.of != nullptr)
            check(entries.count == c.distinct - (c.twoAlike ? 1 : 0), "an entry for each distinct row", what, "");
        check(entries.tables != nullptr, "tables for an alphabet that fits them", what, "");
        for (std::size_t symbol = 0; symbol < kTableSize; ++symbol)
            for (std::size_t i = 0; i < c.p; ++i) {
                const std::size_t entry = entries.of != nullptr ? entries.of[i] : i;
                const std::uint8_t cost = symbol < symbols ? profiles[symbol][i] : 0;
                check(entries.tables[kTableSize * entry + symbol] == cost, "a row's cost in its entry's table", what, "");
                if (symbol >= symbols) continue;
                check(entries.of == nullptr || entry < entries.count, "an entry within the profiles", what, "");
                check(entryProfiles.profileOf()[symbol][entry] == profiles[symbol][i], "a row's cost by its entry",
                      what, "");
            }
    }
    // An alphabet past a table's 256 symbols has none.
    {
        const std::vector<std::uint8_t> free(paddedProfile(4), 0);
        const std::vector<const std::uint8_t*> profileOf(kTableSize + 1, free.data());
        check(EntryProfiles(profileOf.data(), kTableSize, 4).entries().tables != nullptr &&
                  EntryProfiles(profileOf.data(), kTableSize + 1, 4).entries().tables == nullptr,
              "tables up to 256 symbols", "", "");
    }
    // An entry takes 16 bits: rows of one cost share one up to 65,536 rows, not past.
    for (const std::size_t p : {std::size_t{1} << 16, (std::size_t{1} << 16) + 1}) {
        const std::vector<std::uint8_t> free(paddedProfile(p), 0);
        const std::uint8_t* profileOf[] = {free.data()};
        const EntryProfiles entryProfiles(profileOf, 1, p);
        const bool shared = entryProfiles.entries().of != nullptr;
        check(shared == (p <= std::size_t{1} << 16) && (!shared || entryProfiles.entries().count == 1),
              "entries within 16 bits", std::to_string(p) + " rows", "");
    }
}

// Desired strings that begin with what is cheaper dropped than paired: the best path
// runs along the top edge (row -1) past the columns where every row of the first half
// lies above the limit, then pairs freely. The fill must keep the rows reached from
// the top edge while that edge is within the limit.
void compareLockStepAlongTheTop(std::size_t p, std::size_t q) {
    using namespace qorn::lockstep;
    std::vector<std::uint8_t> free(paddedProfile(p), 0), dear(paddedProfile(p), 100);
    const std::uint8_t* profileOf[] = {free.data(), dear.data()};
    std::vector<std::u16string> texts(kLanes);
    const char16_t* pointers[kLanes];
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
        const std::size_t dropped = q - p + lane % 4;
        texts[lane] = std::u16string(dropped, u'\1') + std::u16string(q - dropped, u'\0');
        pointers[lane] = texts[lane].data();
    }
    const Moves moves{10, 150, kAbove};
    for (std::size_t limitLane = 0; limitLane < 4; ++limitLane) {
        std::vector<const std::uint8_t*> column;
        for (std::size_t k = 0; k < q; ++k) column.push_back(profileOf[texts[limitLane][k]]);
        const std::uint16_t limit = static_cast<std::uint16_t>(plainLane(column, p, moves));
        std::uint16_t last[kLanes];
        Workspace workspace;
        fill(pointers, profileOf, kLanes, p, q, moves, limit, last, workspace);
        for (std::size_t lane = 0; lane < kLanes; ++lane) {
            std::vector<const std::uint8_t*> its;
            for (std::size_t k = 0; k < q; ++k) its.push_back(profileOf[texts[lane][k]]);
            const std::uint32_t plain = plainLane(its, p, moves);
            check(plain <= limit ? last[lane] == plain : last[lane] > limit, "lock-step along the top",
                  std::string(p, 'e'), std::string(q, 'd'));
        }
    }
}

// The byte fill side by side under a threshold below every cell: every lane is out at
// the first column, so its last cell is infinity and its walk takes no penalties,
// whatever the arrays held before (a distance adds its penalties one at a time).
void walkOfLanesAllOut(std::size_t p, std::size_t q, std::size_t lanes) {
    using namespace qorn::lockstep;
    std::vector<double> dear(paddedWalkProfile(p), 1.0);
    std::vector<const double*> profileOf(256, dear.data());
    // Bytes on both sides of 128, which index the profiles as unsigned.
    std::string text;
    for (std::size_t k = 0; k < q; ++k) text += "\x00\x7f\x80\xff"[k % 4];
    const char* texts[kWalkLanes];
    for (const char*& t : texts) t = text.c_str();
    double last[kWalkLanes], penalties[kWalkLanes];
    std::fill(last, last + kWalkLanes, 0.0);
    std::fill(penalties, penalties + kWalkLanes, 1e300);
    WalkWorkspace workspace;
    fillWalk(texts, profileOf.data(), lanes, p, q, 0.5, last, penalties, workspace);
    for (std::size_t lane = 0; lane < lanes; ++lane)
        check(last[lane] == std::numeric_limits<double>::infinity() && penalties[lane] == 0.0, "walk all out",
              std::string(p, 'e'), text);
}

// The walk's floors side by side against the portable ones, and under the walk's own
// distance on profiles of whole hundredths: costs from a handful of values, so that
// paths of one sum tie in plenty, or (`dear`) from 200 to 255, whose sums pass the
// vector form's 16-bit cap on long matrices. Bytes on both sides of 128 index the
// profiles as unsigned.
void compareWalkFloors(std::mt19937& rng, std::size_t p, std::size_t q, std::size_t lanes, bool dear,
                       std::size_t distinct = 0) {
    using namespace qorn::lockstep;
    const char symbols[] = {'\x00', 'a', 'b', '\x7f', '\x80', '\xff'};
    const std::uint8_t handful[] = {0, 0, 30, 50, 100, 100, 255};
    std::vector<std::vector<std::uint8_t>> hundredths(256, std::vector<std::uint8_t>(paddedProfile(p), 0));
    std::vector<std::vector<double>> costs(256, std::vector<double>(paddedWalkProfile(p), 0.0));
    std::vector<const std::uint8_t*> profileOf(256);
    std::vector<const double*> walkProfileOf(256);
    for (std::size_t b = 0; b < 256; ++b)
        for (std::size_t i = 0; i < p; ++i)
            hundredths[b][i] = dear ? static_cast<std::uint8_t>(200 + rng() % 56) : handful[rng() % 7];
    repeatRows(rng, hundredths, p, distinct);
    for (std::size_t b = 0; b < 256; ++b) {
        for (std::size_t i = 0; i < p; ++i) costs[b][i] = hundredths[b][i] / 100.0;
        profileOf[b] = hundredths[b].data();
        walkProfileOf[b] = costs[b].data();
    }
    const EntryProfiles shared(profileOf.data(), 256, p);
    std::vector<std::string> texts(kLanes, std::string(q, 'a'));
    for (auto& text : texts)
        for (char& c : text) c = symbols[rng() % 6];
    const char* pointers[kLanes];
    for (std::size_t lane = 0; lane < kLanes; ++lane) pointers[lane] = texts[lane < lanes ? lane : 0].c_str();
    WalkWorkspace workspace;
    // Sums alone (no units for a step), then sums and steps, by each form; by shared
    // entry, the same.
    std::uint32_t sums[2][kLanes], floors[2][kLanes], sharedFloors[2][kLanes];
    for (const int vector : {0, 1}) {
        qorn::cpu::limitWidth(vector == 1 ? width : qorn::cpu::Width::portable);
        fillWalkFloors(pointers, profileOf.data(), lanes, p, q, 0, kWalkFloorSumCap, sums[vector], workspace);
        fillWalkFloors(pointers, profileOf.data(), lanes, p, q, 100, kAbove * 100, floors[vector], workspace);
        fillWalkFloors(pointers, shared.profileOf(), lanes, p, q, 100, kAbove * 100, sharedFloors[vector], workspace,
                       shared.entries());
        for (std::size_t lane = 0; lane < lanes; ++lane)
            check(sharedFloors[vector][lane] == floors[vector][lane], "walk floors by shared entry",
                  std::string(p, 'e'), texts[lane]);
    }
    qorn::cpu::limitWidth(width);
    // The walk's distances, kWalkLanes lanes at a time.
    double distances[kLanes];
    for (std::size_t first = 0; first < lanes; first += kWalkLanes) {
        const std::size_t count = std::min(kWalkLanes, lanes - first);
        double last[kWalkLanes], penalties[kWalkLanes];
        fillWalk(pointers + first, walkProfileOf.data(), count, p, q, std::numeric_limits<double>::infinity(), last,
                 penalties, workspace);
        for (std::size_t lane = 0; lane < count; ++lane)
            distances[first + lane] = qorn::fill::addPenalties(last[lane], static_cast<std::size_t>(penalties[lane]));
    }
    // Under a limit among the floors (below the cap, as a ranking holds them), the vector
    // form may end a group whose every lane lies above it: a floor within it is the
    // portable one all the same.
    std::vector<std::uint32_t> sorted(floors[0], floors[0] + lanes);
    std::sort(sorted.begin(), sorted.end());
    for (std::uint32_t limit : {sorted[0] > 0 ? sorted[0] - 1 : 0, sorted[0], sorted[lanes / 2]}) {
        limit = std::min(limit, kWalkFloorSumCap - 1);
        // The most steps a walk within the limit takes, as a ranking tells them from the
        // lanes' least sums, and one fewer: the diagonals counted must reach as far as
        // the walks do, and no farther than they need to.
        std::uint32_t mostSteps = 0;
        for (std::size_t lane = 0; lane < lanes; ++lane)
            if (sums[0][lane] <= limit) mostSteps = std::max(mostSteps, (limit - sums[0][lane]) / 100);
        std::uint32_t limited[kLanes], sharedLimited[kLanes], reached[kLanes], tooNarrow[kLanes];
        fillWalkFloors(pointers, profileOf.data(), lanes, p, q, 100, limit, limited, workspace);
        fillWalkFloors(pointers, shared.profileOf(), lanes, p, q, 100, limit, sharedLimited, workspace,
                       shared.entries());
        fillWalkFloors(pointers, shared.profileOf(), lanes, p, q, 100, limit, reached, workspace, shared.entries(),
                       mostSteps);
        fillWalkFloors(pointers, shared.profileOf(), lanes, p, q, 100, limit, tooNarrow, workspace, shared.entries(),
                       mostSteps > 0 ? mostSteps - 1 : 0);
        // Around the length gap, the fewest steps any walk takes (fewer leave every
        // diagonal out), and around the most: a lane whose floor within the limit takes
        // no more steps than given keeps its floor; any other is above the limit or no
        // lower than its floor.
        const std::uint32_t gap = static_cast<std::uint32_t>(p > q ? p - q : q - p);
        for (const std::uint32_t most : {gap > 0 ? gap - 1 : 0, gap, gap + 1, mostSteps + 1}) {
            std::uint32_t banded[kLanes];
            fillWalkFloors(pointers, shared.profileOf(), lanes, p, q, 100, limit, banded, workspace,
                           shared.entries(), most);
            for (std::size_t lane = 0; lane < lanes; ++lane) {
                const bool kept = floors[0][lane] <= limit && floors[0][lane] - sums[0][lane] <= 100 * most;
                check(kept ? banded[lane] == floors[0][lane] : banded[lane] > limit || banded[lane] >= floors[0][lane],
                      "walk floors on the diagonals of so many steps", std::string(p, 'e'), texts[lane]);
            }
        }
        for (std::size_t lane = 0; lane < lanes; ++lane) {
            const bool within = floors[0][lane] <= limit;
            check(within ? limited[lane] == floors[0][lane] : limited[lane] > limit, "walk floors under a limit",
                  std::string(p, 'e'), texts[lane]);
            check(within ? sharedLimited[lane] == floors[0][lane] : sharedLimited[lane] > limit,
                  "walk floors by shared entry under a limit", std::string(p, 'e'), texts[lane]);
            check(within ? reached[lane] == floors[0][lane] : reached[lane] > limit,
                  "walk floors on the diagonals reached", std::string(p, 'e'), texts[lane]);
            // Diagonals left out only raise a floor: counted on too few, one within the
            // limit may lie above the walk's distance, never below the floor on all.
            check(tooNarrow[lane] > limit || tooNarrow[lane] >= floors[0][lane],
                  "walk floors on fewer diagonals never lower", std::string(p, 'e'), texts[lane]);
        }
    }
    for (std::size_t lane = 0; lane < lanes; ++lane) {
        const std::string desired = texts[lane];
        const bool capped = sums[0][lane] >= kWalkFloorSumCap;
        check(capped ? sums[1][lane] >= kWalkFloorSumCap && floors[1][lane] >= kWalkFloorSumCap
                     : sums[1][lane] == sums[0][lane] && floors[1][lane] == floors[0][lane],
              "walk floors side by side", std::string(p, 'e'), desired);
        for (const int vector : {0, 1})
            check(static_cast<double>(floors[vector][lane]) <= 100.0 * distances[lane] + 1e-6,
                  "walk floor under the walk", std::string(p, 'e'), desired);
    }
}

// Under each threshold, the longest chains of cheap pairs against the plain table of
// common subsequences, and the edit distances (cheap pairs free, every other pair and
// every step one edit) against the plain edit table, for batches of one to eight texts,
// on both sides of each 64-row word and of a carry running across several words, under
// `thresholdCount` thresholds: two or fewer take other layouts than three or four.
// Text: std::u16string (an index's symbols, a few of them) or std::string (bytes, every
// value, those on both sides of 128 among them, which must index as unsigned).
template <class Text>
void compareCheapPairs(std::mt19937& rng, std::size_t p, std::size_t q, std::size_t count, bool denseCheap,
                       std::size_t thresholdCount) {
    using Symbol = typename Text::value_type;
    const std::size_t symbols = sizeof(Symbol) == 1 ? 256 : 5;
    const std::vector<std::uint8_t> given = {1, 40, 80, 100};
    const std::vector<std::uint8_t> thresholds(given.begin(),
                                               given.begin() + static_cast<std::ptrdiff_t>(thresholdCount));
    std::vector<std::vector<std::uint8_t>> profiles(symbols, std::vector<std::uint8_t>(qorn::lockstep::paddedProfile(p), 100));
    // Costs one below, at and one above each threshold, among others.
    const std::uint8_t edges[] = {0, 1, 2, 39, 40, 41, 79, 80, 81, 99};
    for (auto& profile : profiles)
        for (std::size_t i = 0; i < p; ++i)
            if (rng() % (denseCheap ? 10 : 3) != 0)
                profile[i] = rng() % 3 == 0 ? edges[rng() % 10] : static_cast<std::uint8_t>(rng() % 100);
    if (denseCheap) {
        // The first symbol pairs every row cheaply, so a column's addition carries
        // across whole words; the last every row but the top of each word, where the
        // carry stops just short of the next.
        std::fill(profiles[0].begin(), profiles[0].begin() + static_cast<std::ptrdiff_t>(p), std::uint8_t{0});
        for (std::size_t i = 0; i < p; ++i) profiles[symbols - 1][i] = i % 64 == 63 ? 100 : 0;
    }
    std::vector<const std::uint8_t*> profileOf;
    for (const auto& profile : profiles) profileOf.push_back(profile.data());
    std::vector<Text> texts(count, Text(q, Symbol{}));
    const Symbol* pointers[qorn::CheapPairs::kBatch];
    const unsigned symbolEdges[] = {0, 127, 128, 255};
    for (std::size_t d = 0; d < count; ++d) {
        for (Symbol& symbol : texts[d])
            symbol = static_cast<Symbol>(symbols == 256 && rng() % 3 == 0 ? symbolEdges[rng() % 4] : rng() % symbols);
        pointers[d] = texts[d].data();
    }
    const qorn::CheapPairs cheap(profileOf.data(), symbols, p, thresholds);
    check(cheap.highestThreshold() == thresholds.back(), "highest threshold kept", std::string(p, 'e'),
          std::string(q, 'd'));
    for (const auto measure : {qorn::CheapPairs::Measure::chains, qorn::CheapPairs::Measure::edits}) {
        const bool edits = measure == qorn::CheapPairs::Measure::edits;
        std::size_t counts[qorn::CheapPairs::kBatch * qorn::CheapPairs::kMostThresholds];
        std::size_t portable[qorn::CheapPairs::kBatch * qorn::CheapPairs::kMostThresholds];
        cheap.counts(measure, pointers, count, q, counts);
        qorn::cpu::limitWidth(qorn::cpu::Width::portable);
        cheap.counts(measure, pointers, count, q, portable);
        qorn::cpu::limitWidth(width);
        std::int64_t floors[qorn::CheapPairs::kBatch];
        const std::size_t paired = std::min(p, q);
        // What a floor adds besides its pairs (the moves a length takes) may be negative.
        const std::int64_t added = static_cast<std::int64_t>(rng() % 201) - 100;
        cheap.floors(measure, pointers, count, q, paired, floors, added);
        for (std::size_t d = 0; d < count; ++d) {
            std::int64_t floor = added;
            for (std::size_t t = 0; t < qorn::CheapPairs::kMostThresholds; ++t) {
                const std::size_t counted = counts[d * qorn::CheapPairs::kMostThresholds + t];
                check(counted == portable[d * qorn::CheapPairs::kMostThresholds + t], "counts of both forms alike",
                      std::string(p, 'e'), std::string(q, 'd'));
                if (t >= thresholds.size()) {
                    check(counted == 0, "thresholds past the last count nothing", std::string(p, 'e'),
                          std::string(q, 'd'));
                    continue;
                }
                std::vector<std::vector<std::size_t>> table(p + 1, std::vector<std::size_t>(q + 1, 0));
                for (std::size_t i = 0; i <= p; ++i)
                    for (std::size_t k = 0; k <= q; ++k) {
                        if (i == 0 || k == 0) {
                            table[i][k] = edits ? i + k : 0;
                            continue;
                        }
                        const bool cheapPair =
                            profileOf[qorn::lockstep::indexOf(texts[d][k - 1])][i - 1] < thresholds[t];
                        table[i][k] = edits ? std::min({table[i - 1][k - 1] + (cheapPair ? 0 : 1),
                                                        table[i - 1][k] + 1, table[i][k - 1] + 1})
                                      : cheapPair ? table[i - 1][k - 1] + 1
                                                  : std::max(table[i - 1][k], table[i][k - 1]);
                    }
                check(counted == table[p][q],
                      edits ? "edit distance under a threshold" : "longest chain of cheap pairs", std::string(p, 'e'),
                      std::string(q, 'd'));
                const auto step = static_cast<std::int64_t>(thresholds[t] - (t == 0 ? 0 : thresholds[t - 1]));
                floor += step * (edits ? static_cast<std::int64_t>(counted)
                                       : static_cast<std::int64_t>(paired) - static_cast<std::int64_t>(counted));
            }
            check(floors[d] == floor, "floor of the pairs", std::string(p, 'e'), std::string(q, 'd'));
        }
        // Under a ceiling the chains may end early: a floor up to it the same, one above
        // it above it still and no higher. Ceilings below every floor (none need a
        // column), at or next to each text's, and above them all.
        std::vector<std::int64_t> ceilings = {added - 100000, qorn::CheapPairs::kNoCeiling - 1};
        for (std::size_t d = 0; d < count; ++d)
            for (const std::int64_t off : {-1, 0, 1}) ceilings.push_back(floors[d] + off);
        for (const std::int64_t ceiling : ceilings) {
            std::int64_t capped[qorn::CheapPairs::kBatch];
            cheap.floors(measure, pointers, count, q, paired, capped, added, ceiling);
            for (std::size_t d = 0; d < count; ++d)
                check(floors[d] <= ceiling ? capped[d] == floors[d] : capped[d] > ceiling && capped[d] <= floors[d],
                      "a floor under a ceiling", std::string(p, 'e'), std::string(q, 'd'));
        }
    }
}

// A table over three letters whose weights come from a handful, the same both ways or
// not: the byte distance's walk meets ties between the cells above and to the left
// below the one above-left at every turn, goes diagonally there, and its distance can
// fall far below any edit distance ("abbbbab" and "baaaaba" lie 2 apart under the
// built-in table). Indexes of forty options of one length, long enough to go side by
// side, against the plain rankings.
void compareRankingsUnder(std::mt19937& rng, const qorn::TransitionsMap& table, const std::string& letters,
                          std::size_t length, const char* what);

void compareRankingsUnderTies(std::mt19937& rng, std::size_t length, bool symmetric) {
    const double weights[] = {1.0, 1.0, 0.8, 0.5, 0.3, 0.1, 0.0};
    const std::string letters = "abc";
    qorn::TransitionsMap table;
    for (char d : letters)
        for (char e : letters) {
            const auto there = table.find(std::string(1, e));
            const bool mirrored = symmetric && there != table.end() && there->second.count(std::string(1, d));
            table[std::string(1, d)][std::string(1, e)] =
                mirrored ? table[std::string(1, e)][std::string(1, d)] : weights[rng() % 7];
        }
    compareRankingsUnder(rng, table, letters, length, "ranking under ties");
}

// Forty options of `length` letters under `table`, ranked by an index, against the plain
// ranking.
void compareRankingsUnder(std::mt19937& rng, const qorn::TransitionsMap& table, const std::string& letters,
                          std::size_t length, const char* what) {
    const qorn::PairCosts costs(table);
    std::vector<std::string> texts;
    for (int i = 0; i < 40; ++i) texts.push_back(randomText(rng, length, letters));
    const std::vector<std::string_view> views(texts.begin(), texts.end());
    const qorn::ByteIndex index(views, costs);
    const std::string extracted = randomText(rng, length + rng() % 3 - 1, letters);
    std::vector<std::pair<double, std::size_t>> plain;
    for (std::size_t i = 0; i < texts.size(); ++i)
        plain.emplace_back(qorn::reference::distance(extracted, texts[i], table), i);
    std::stable_sort(plain.begin(), plain.end(), [](auto& a, auto& b) { return a.first < b.first; });
    for (const std::size_t n : {std::size_t{3}, std::size_t{10}}) {
        const auto ranked = index.best(extracted, n);
        bool ok = ranked.size() == n;
        for (std::size_t r = 0; ok && r < n; ++r)
            ok = ranked[r].position == plain[r].second && same(ranked[r].distance, plain[r].first);
        check(ok, what, extracted, texts[0]);
    }
}

// Membership among the positions offered before a ranking, against the plain search:
// sets of none to seventeen (the halving's odd and even counts), every position from
// below the first to past the last.
void checkOfferedAlready(std::mt19937& rng) {
    for (std::size_t size = 0; size <= 17; ++size)
        for (int t = 0; t < 20; ++t) {
            std::vector<std::size_t> offered;
            for (std::size_t position = rng() % 3; offered.size() < size; position += 1 + rng() % 3)
                offered.push_back(position);
            const std::size_t end = offered.empty() ? 3 : offered.back() + 3;
            for (std::size_t position = 0; position < end; ++position)
                check(qorn::ranking::offeredAlready(offered, position) ==
                          std::binary_search(offered.begin(), offered.end(), position),
                      "offered already", std::to_string(position), std::to_string(size));
        }
}

// The walk's floor takes a table only when each pair cost the profiles read is a whole
// number of hundredths, within kWholeHundredthsSlack, that a byte holds (up to 2.55). A
// cost of "b" read as "a" on both sides of each: the scorer tells it of an extracted
// string that holds "b" (the cost read) and not of one without (the cost never read),
// and rankings under the table keep to the plain ones either way.
void checkWholeHundredths(std::mt19937& rng) {
    const double slack = qorn::fill::kWholeHundredthsSlack / 100.0;
    const std::pair<double, bool> cases[] = {
        {2.54, true}, {2.55, true}, {2.56, false},                    // a byte's largest count
        {0.5 + 0.5 * slack, true}, {0.5 + 2.0 * slack, false},        // the slack above
        {0.5 - 0.5 * slack, true}, {0.5 - 2.0 * slack, false},        // and below
    };
    for (const auto& [cost, whole] : cases) {
        qorn::TransitionsMap table;
        table["a"]["a"] = 1.0;
        table["b"]["b"] = 1.0;
        table["a"]["b"] = 1.0 - cost;
        table["b"]["a"] = 0.5;
        const qorn::PairCosts costs(table);
        const std::string withB = "abba", withoutB = "aaaa";
        qorn::SharedPrefixScorer reading(withB, costs);
        check(reading.hundredthsExact() == whole, "whole hundredths, the cost read", withB, std::to_string(cost));
        qorn::SharedPrefixScorer unread(withoutB, costs);
        check(unread.hundredthsExact(), "whole hundredths, the cost not read", withoutB, std::to_string(cost));
        for (const std::size_t length : {20, 50}) compareRankingsUnder(rng, table, "ab", length, "ranking at whole hundredths");
    }
}

// Indexes of many options of a few lengths, where the bound leaves most of each matrix
// to fill and the candidates go side by side, against the plain rankings.
void compareRankingsSideBySide(std::mt19937& rng, std::size_t length, std::size_t options) {
    const std::string alphabet = "abcdeilnorst 01";
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < options; ++i)
        texts.push_back(randomText(rng, length + rng() % 3, alphabet));
    const std::vector<std::string_view> views(texts.begin(), texts.end());
    const qorn::TextIndex text(views, qorn::TextCosts::builtIn());
    const qorn::ByteIndex bytes(views, qorn::PairCosts::builtIn());
    for (int query = 0; query < 3; ++query) {
        const std::string extracted = randomText(rng, length + rng() % 5, alphabet);
        for (const std::size_t n : {std::size_t{3}, std::size_t{12}}) {
            std::vector<std::pair<std::int64_t, std::size_t>> textPlain;
            std::vector<std::pair<double, std::size_t>> bytesPlain;
            for (std::size_t i = 0; i < texts.size(); ++i) {
                textPlain.emplace_back(qorn::reference::textDistance(extracted, texts[i], qorn::TextCosts::builtIn()), i);
                bytesPlain.emplace_back(qorn::reference::distance(extracted, texts[i], qorn::defaultTransitions()), i);
            }
            std::stable_sort(textPlain.begin(), textPlain.end(), [](auto& a, auto& b) { return a.first < b.first; });
            std::stable_sort(bytesPlain.begin(), bytesPlain.end(), [](auto& a, auto& b) { return a.first < b.first; });
            const auto textRanked = text.best(extracted, n);
            const auto bytesRanked = bytes.best(extracted, n);
            bool ok = textRanked.size() == n && bytesRanked.size() == n;
            for (std::size_t r = 0; ok && r < n; ++r)
                ok = textRanked[r].position == textPlain[r].second &&
                     same(textRanked[r].distance, qorn::fromHundredths(textPlain[r].first)) &&
                     bytesRanked[r].position == bytesPlain[r].second && same(bytesRanked[r].distance, bytesPlain[r].first);
            check(ok, "ranking side by side", extracted, texts[0]);
        }
    }
}

// Text rankings against the plain distances, best first, ties in list order.
void checkTextRanking(const std::string& extracted, const std::vector<std::string>& texts, std::size_t n,
                      const char* what) {
    const std::vector<std::string_view> views(texts.begin(), texts.end());
    const qorn::TextIndex index(views, qorn::TextCosts::builtIn());
    std::vector<std::pair<std::int64_t, std::size_t>> plain;
    for (std::size_t i = 0; i < texts.size(); ++i)
        plain.emplace_back(qorn::reference::textDistance(extracted, texts[i], qorn::TextCosts::builtIn()), i);
    std::stable_sort(plain.begin(), plain.end(), [](auto& a, auto& b) { return a.first < b.first; });
    const auto ranked = index.best(extracted, n);
    bool ok = ranked.size() == std::min(n, texts.size());
    for (std::size_t r = 0; ok && r < ranked.size(); ++r)
        ok = ranked[r].position == plain[r].second && same(ranked[r].distance, qorn::fromHundredths(plain[r].first));
    check(ok, what, extracted, texts[0]);
}

// Seeds of q units go side by side from kSeedCellsSideBySide cells a matrix on: readings
// and candidates on both sides of it, each operand, all of them seeds (a few of one
// length and one of another) or the first N of more.
void compareSeedsAroundTheirCells(std::mt19937& rng) {
    const std::string alphabet = "abcdeilnorst 01";
    constexpr std::size_t kCells = qorn::ranking::kSeedCellsSideBySide;
    const std::pair<std::size_t, std::size_t> sizes[] = {
        {32, kCells / 32}, {32, kCells / 32 - 1}, {31, kCells / 31 + 1}, {kCells / 31 + 1, 31},
        {kCells / 32 - 1, 32}, {16, kCells / 16}, {kCells / 16, 16}, {kCells / 16 - 1, 16}};
    for (const auto& [p, q] : sizes) {
        const std::string reading = randomText(rng, p, alphabet);
        std::vector<std::string> texts;
        for (int i = 0; i < 5; ++i) {
            std::string text = reading.substr(0, std::min(p, q)) + randomText(rng, q - std::min(p, q), alphabet);
            for (int e = 0; e < 1 + i; ++e) text[rng() % q] = alphabet[rng() % alphabet.size()];
            texts.push_back(text);
        }
        texts.push_back(randomText(rng, q, alphabet));
        texts.push_back(randomText(rng, q + 1, alphabet));
        for (const std::size_t n : {1, 3, 10}) checkTextRanking(reading, texts, n, "seeds around their cells");
    }
}

// The lanes hold distances up to kAbove - 2 hundredths: while fewer than N are kept they
// are filled up to there, and the candidates past it scored on their own. Candidates of
// "z"s in place of the reading's "a"s lie on both sides of 655.33: as seeds (of the
// reading's length), and as a bucket of another length, beyond the seeds' reach.
void compareRankingsPastTheLanes() {
    const std::size_t p = 670, shorter = 600;
    const std::string reading(p, 'a');
    std::vector<std::string> texts;
    for (std::size_t k = 645; k < 665; ++k) texts.push_back(std::string(p - k, 'a') + std::string(k, 'z'));
    for (std::size_t k = 540; k < 600; k += 3) texts.push_back(std::string(shorter - k, 'a') + std::string(k, 'z'));
    std::size_t within = 0, past = 0;
    for (const std::string& text : texts)
        (qorn::reference::textDistance(reading, text, qorn::TextCosts::builtIn()) <= qorn::lockstep::kAbove - 2
             ? within
             : past)++;
    check(within >= 4 && past >= 4, "candidates on both sides of the lanes' range", reading, texts[0]);
    for (const std::size_t n : {3, 25, 40}) checkTextRanking(reading, texts, n, "ranking past the lanes' range");
}

// The text comparison's floors, the chains' and the second one from the edit distances,
// against each candidate's plain distance: never above it, whether the reading is the
// longer or the shorter side. The candidates: copies of the reading that only gain or
// lose letters (where the floors are exact, so that any excess shows), copies with
// letters replaced, swapped or shifted as well, and unrelated texts.
void compareTextFloors(std::mt19937& rng, std::size_t p, int gap) {
    const std::string alphabet = "abcdeilnorst01";
    std::u32string letters(alphabet.begin(), alphabet.end());
    std::sort(letters.begin(), letters.end());
    const std::string reading = randomText(rng, p, alphabet);
    std::vector<std::string> texts;
    for (int i = 0; i < 24; ++i) {
        std::string text = reading;
        const int edits = i % 3 == 0 ? 0 : i % 3 == 1 ? 1 + static_cast<int>(rng() % 3) : static_cast<int>(p / 4);
        for (int e = 0; e < edits; ++e) {
            const std::size_t at = rng() % (text.size() - 1);
            if (e % 3 == 0) text[at] = alphabet[rng() % alphabet.size()];
            else if (e % 3 == 1) std::swap(text[at], text[at + 1]);
            else {
                text.erase(at, 1);
                const std::size_t again = rng() % text.size();
                text.insert(again, 1, text[again]);
            }
        }
        for (int g = 0; g < gap; ++g) text.insert(rng() % (text.size() + 1), 1, alphabet[rng() % alphabet.size()]);
        for (int g = 0; g < -gap; ++g) text.erase(rng() % text.size(), 1);
        texts.push_back(text);
    }
    for (int i = 0; i < 8; ++i) texts.push_back(randomText(rng, p + gap, alphabet));

    const qorn::TextCosts& costs = qorn::TextCosts::builtIn();
    const std::u32string extracted(reading.begin(), reading.end());
    qorn::TextScorer scorer(extracted, costs, letters.data(), letters.size());
    using Traits = qorn::ranking::Floors<qorn::TextScorer>;
    const qorn::CheapPairs pairs = Traits::cheapPairs(scorer, scorer.hundredthsProfiles());
    const qorn::CheapPairs edits = Traits::secondPairs(scorer, scorer.hundredthsProfiles());
    std::vector<std::u16string> symbols;
    for (const std::string& text : texts) {
        std::u16string desired;
        for (const char c : text)
            desired += static_cast<char16_t>(std::lower_bound(letters.begin(), letters.end(), char32_t(c)) - letters.begin());
        symbols.push_back(desired);
    }
    const auto at = [&](std::size_t i) { return qorn::ranking::CandidateOf<qorn::Symbols>{symbols[i], i}; };
    const std::size_t q = p + gap, count = texts.size();
    std::vector<std::int64_t> floors(count);
    Traits::floors(scorer, pairs, q, at, 0, count, floors.data());
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), std::size_t{0});
    Traits::secondFloors(scorer, pairs, edits, q, at, order, floors.data());
    for (std::size_t i = 0; i < count; ++i)
        check(floors[i] <= qorn::reference::textDistance(reading, texts[i], costs), "text floor within the distance",
              reading, texts[i]);
}

// The forms of the lock-step fills: AVX-512 where the processor has it (AVX2
// otherwise), AVX2, and the portable one.
enum class Form { wide, avx2, portable };
void useForm(Form form) {
    width = form == Form::wide ? qorn::cpu::Width::avx512
            : form == Form::avx2 ? qorn::cpu::Width::avx2
                                 : qorn::cpu::Width::portable;
    qorn::cpu::limitWidth(width);
}

}  // namespace

int main() {
    std::mt19937 rng(20261216);
    const std::string ocr = "abcdeilmnorstuO0I1l ,.-AB";
    for (const bool vectorFill : {true, false}) {
        qorn::cpu::limitWidth(vectorFill ? qorn::cpu::Width::avx512 : qorn::cpu::Width::portable);
        compareFills(rng, qorn::defaultTransitions(), qorn::PairCosts::builtIn(), ocr, 40, 3000);
        compareFills(rng, qorn::defaultTransitions(), qorn::PairCosts::builtIn(), ocr, 300, 40);
        for (int t = 0; t < 40; ++t) {
            const qorn::TransitionsMap table = randomTable(rng, t % 2 == 1);
            const qorn::PairCosts costs(table);
            compareFills(rng, table, costs, "abcdABx", 30, 100);
        }
    }
    for (const Form form : {Form::wide, Form::avx2, Form::portable}) {
        useForm(form);
        // Rows on both sides of the vector forms' block (16) and of two; lanes on both
        // sides of none, of an AVX2 register's sixteen and of all; desired strings of one
        // column (and so of two columns a pass, one left over) and more; values past the
        // 16-bit limit.
        for (const std::size_t p : {1, 7, 8, 9, 16, 17, 31, 32, 33, 40, 64, 65})
            for (const std::size_t lanes : {1, 15, 16, 17, 31, 32})
                compareLockStep(rng, p, 1 + rng() % 12, lanes, false);
        compareLockStep(rng, 300, 300, 32, true);
        // Symbols on both sides of 128, which a table looks up in its upper half, and
        // an alphabet too large for tables.
        for (const Alphabet alphabet : {Alphabet::bytes, Alphabet::tooManyForTables})
            for (const std::size_t p : {1, 17, 40})
                for (const std::size_t lanes : {1, 32}) {
                    compareLockStep(rng, p, 1 + rng() % 12, lanes, false, 0, alphabet);
                    compareLockStep(rng, p, 1 + rng() % 12, lanes, false, 5, alphabet);
                }
        // Long matrices under limits that leave a band of rows: the rows filled come in
        // blocks of 16, so readings on both sides of one, two, three and six blocks,
        // the desired side as long or longer.
        for (const std::size_t p : {15, 16, 17, 31, 32, 33, 47, 48, 49, 95, 96, 97})
            for (const std::size_t lanes : {1, 16, 17, 32})
                for (int t = 0; t < 4; ++t) compareLockStep(rng, p, p / 2 + 1 + rng() % (p + 40), lanes, false);
        for (const std::size_t p : {20, 40, 70}) compareLockStepAlongTheTop(p, 2 * p + 10);
        // Rows of a few distinct ones, filled by shared entry: the entries gathered in
        // one, two and three blocks, the rows in three to seven.
        for (const std::size_t p : {33, 48, 49, 65, 97})
            for (const std::size_t distinct : {1, 16, 17, 32, 33})
                for (const std::size_t lanes : {1, 16, 17, 32}) {
                    compareLockStep(rng, p, 1 + rng() % 12, lanes, false, distinct);
                    compareLockStep(rng, p, p / 2 + 1 + rng() % (p + 40), lanes, false, distinct);
                }
        for (const std::size_t lanes : {1, 7, 8}) walkOfLanesAllOut(40, 30, lanes);
        // Desired strings on both sides of the sixteen columns whose symbols the AVX-512
        // forms transpose at once, and of two such blocks, by position and by entry.
        for (const std::size_t q : {15, 16, 17, 31, 32, 33})
            for (const std::size_t lanes : {17, 32}) {
                compareLockStep(rng, 20, q, lanes, false);
                compareLockStep(rng, 40, q, lanes, false, 5, Alphabet::bytes);
                compareWalkFloors(rng, 20, q, lanes, false);
                compareWalkFloors(rng, 40, q, lanes, false, 7);
            }
        // Rows on both sides of the vector forms' block (16), of two and of four; lanes
        // on both sides of the walk's eight, of sixteen and of all; desired strings of
        // one column, two, three and many.
        for (const std::size_t p : {1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 39, 40, 41, 64, 65})
            for (const std::size_t lanes : {1, 8, 9, 16, 17, 32})
                for (const std::size_t q : {std::size_t{1}, std::size_t{2}, std::size_t{3}, 4 + rng() % 70})
                    compareWalkFloors(rng, p, q, lanes, false);
        // Sums on both sides of the 16-bit cap: about 128 rows and columns of 200 to 255.
        for (const std::size_t p : {100, 128, 129, 150})
            for (int t = 0; t < 3; ++t) compareWalkFloors(rng, p, p - 5 + rng() % 10, 32, true);
        for (const std::size_t p : {33, 49, 65, 81})
            for (const std::size_t distinct : {16, 17, 33})
                for (const std::size_t lanes : {1, 16, 17, 32})
                    compareWalkFloors(rng, p, 2 + rng() % 90, lanes, false, distinct);
        // Readings of one 64-bit word of rows for the floors, two (the vector form's
        // most), and three.
        for (const std::size_t length : {10, 36, 62, 80, 126, 150}) compareRankingsSideBySide(rng, length, 200);
        compareSeedsAroundTheirCells(rng);
        compareRankingsPastTheLanes();
        for (int t = 0; t < 300; ++t) compareRankingsUnderTies(rng, 12 + rng() % 60, t % 2 == 0);
        checkWholeHundredths(rng);
        checkOfferedAlready(rng);
    }
    for (const Form form : {Form::wide, Form::avx2}) {
        useForm(form);
        checkEntryProfiles(rng, qorn::cpu::allows(qorn::cpu::Set::avx512Lookups));
    }
    for (const Form form : {Form::wide, Form::avx2, Form::portable}) {
        useForm(form);
        // Fields of 16 and 32 rows (four or two texts a register), one word and two
        // (the vector forms; AVX-512 takes two words, two or four texts a register), three,
        // and the carries between them.
        for (const std::size_t p : {1, 2, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 129, 200})
            // Every batch from one text to kBatch, so both sides of the registers' one,
            // two, four and eight texts, of the chains' groups of eight and of the edit
            // distances' half batch, each sparse and dense, under one to four thresholds
            // (both sides of the layouts of two).
            for (std::size_t t = 0; t < 4 * qorn::CheapPairs::kBatch; ++t) {
                const std::size_t count = 1 + t / 4, thresholds = 1 + t % 4;
                compareCheapPairs<std::u16string>(rng, p, 1 + rng() % 150, count, rng() % 2 == 0, thresholds);
                compareCheapPairs<std::string>(rng, p, 1 + rng() % 150, count, rng() % 2 == 0, thresholds);
            }
        // Desired strings of one column to a few past the early end's second look, four
        // columns after the first (a batch may end before its first column, at a look, or
        // between two), and on both sides of a word and of two, for readings on both sides
        // of the 32-row fields (which never end early), of one word and of two.
        for (const std::size_t p : {31, 32, 33, 40, 63, 64, 65, 127, 128, 129})
            for (const std::size_t q : {1, 2, 3, 4, 5, 7, 8, 9, 63, 64, 65, 127, 128, 129})
                for (const std::size_t count : {2, 3, 16}) {
                    compareCheapPairs<std::u16string>(rng, p, q, count, false, 4);
                    compareCheapPairs<std::u16string>(rng, p, q, count, true, 2);
                }
    }
    for (const Form form : {Form::wide, Form::avx2, Form::portable}) {
        useForm(form);
        // Readings of one 16-, 32- and 64-bit field of rows, two words and more, shorter
        // and longer than the candidates.
        for (const std::size_t p : {12, 16, 17, 40, 64, 65, 80, 130, 200})
            for (const int gap : {-3, -1, 0, 1, 2})
                for (int t = 0; t < 3; ++t) compareTextFloors(rng, p, gap);
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
