// Many desired strings of one length against one extracted string in lock-step: one
// desired string a vector lane, thirty-two at a time, the matrices filled column by
// column (one desired position at a time) with every lane at the same column. The pair
// costs of a column come from each lane's profile (its desired symbol's cost against
// every extracted position): in AVX2, sixteen lanes a register, sixteen rows of them
// gathered by one transposition; in AVX-512, thirty-two lanes a register, each row's
// costs looked up by the lanes' symbols in a table of that row's costs, and two
// columns filled in one pass over the rows, so that each column's chain of minima
// runs beside the other's.
//
// Values are whole units in 16 bits that saturate at kAbove, so a value below kAbove
// is exact for the costs given; a lane whose every cell of some column lies above the
// limit can no longer end within it and is left to run on unread, and the vector form
// leaves out the rows of a column that lie above the limit in every lane (with the
// least the rest of a path adds). The recurrence:
//   D(i, k) = min(D(i-1, k-1) + c, D(i-1, k) + vertical, D(i, k-1) + horizontal),
//   vertical = min(extra, c + repeated), horizontal = min(dropped, c + repeated),
//   D(i, -1) = (i + 1) extra, D(-1, k) = (k + 1) dropped, D(-1, -1) = 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qorn::lockstep {

inline constexpr std::size_t kLanes = 32;
// A value above every limit: saturated, or nothing to tell.
inline constexpr std::uint16_t kAbove = 0xFFFF;

// Profiles hold one cost a byte for each extracted position, padded with bytes that
// are read but never used to a multiple of this.
inline constexpr std::size_t kProfilePadding = 32;
constexpr std::size_t paddedProfile(std::size_t p) { return (p + kProfilePadding - 1) / kProfilePadding * kProfilePadding; }

// The costs of the moves that pair nothing, in the units of the profiles; kAbove bars
// a move.
struct Moves {
    std::uint16_t dropped = 0;
    std::uint16_t extra = 0;
    std::uint16_t repeated = kAbove;  // kAbove: no second pairing
};

// Working memory of the fill, kept from one group to the next.
struct Workspace {
    std::vector<std::uint16_t> columns;  // two columns of (p + 1) cells of kLanes lanes
    std::vector<std::uint16_t> band;     // the least the rest of a path adds, by diagonal
    std::vector<std::uint16_t> entries;  // a column's costs by entry, kLanes lanes each
};

// Where each extracted position's costs lie in the profiles. Positions that cost the
// same against every symbol (an extracted symbol seen again) can share an entry, and a
// column's costs are then gathered once for each entry instead of once for each row:
// a line of text of some 80 bytes holds some 24 distinct ones.
struct Entries {
    const std::uint16_t* of = nullptr;  // by extracted position; nullptr: entry i is position i
    std::size_t count = 0;              // entries a profile holds, when `of` is given
    // Each entry's costs by symbol, kTableSize bytes an entry (symbols past the alphabet
    // cost 0): where a row's costs are looked up by the lanes' symbols. nullptr when the
    // alphabet does not fit a table; the fills then gather by transposition.
    const std::uint8_t* tables = nullptr;
};
inline constexpr std::size_t kTableSize = 256;

// Profiles by shared entry, made from profiles by position (`alphabetSize` of them, p
// costs each, padded as `fill` takes them), and the tables of their costs by symbol
// where the alphabet fits one. A fill by transposition gathers blocks of kEntryBlock
// rows, and entries are shared for it only where they take at least two blocks fewer
// than the positions do; a fill by table looks each entry up once a column, and they
// are shared wherever they are fewer than the positions. Otherwise the profiles by
// position serve as they are.
inline constexpr std::size_t kEntryBlock = 16;
class EntryProfiles {
public:
    EntryProfiles(const std::uint8_t* const* byPosition, std::size_t alphabetSize, std::size_t p);
    const std::uint8_t* const* profileOf() const { return profileOf_.data(); }
    Entries entries() const {
        return {entryOf_.empty() ? nullptr : entryOf_.data(), count_, tables_.empty() ? nullptr : tables_.data()};
    }

private:
    void shareEntries(const std::uint8_t* const* byPosition, std::size_t alphabetSize, std::size_t p);

    std::vector<std::uint16_t> entryOf_;  // empty when the positions serve as they are
    std::vector<std::uint8_t> costs_;     // alphabetSize profiles of count_ costs, padded
    std::vector<const std::uint8_t*> profileOf_;
    std::vector<std::uint8_t> tables_;    // by entry (or position), kTableSize costs each
    std::size_t count_ = 0;
};

// Fills the matrices of up to kLanes desired strings of q symbols each against an
// extracted string of p positions (p, q >= 1). texts[lane] holds lane's q symbols, for
// all kLanes lanes: lanes past `lanes` may repeat any text, and their values are not
// given out. profileOf[symbol] is the profile of a symbol (a char as unsigned), its
// costs by position or, with `entries`, by entry. Writes each lane's last cell to
// last[lane]: exact when within `limit`; anything above `limit` otherwise. No cost is
// negative, so no value decreases along a path: a column whose cells all lie above the
// limit tells a lane out.
template <class Symbol>
void fill(const Symbol* const* texts, const std::uint8_t* const* profileOf, std::size_t lanes,
          std::size_t p, std::size_t q, const Moves& moves, std::uint16_t limit, std::uint16_t* last,
          Workspace& workspace, const Entries& entries = {});

// A symbol as an index into profileOf.
inline std::size_t indexOf(char symbol) { return static_cast<unsigned char>(symbol); }
inline std::size_t indexOf(char16_t symbol) { return symbol; }

}  // namespace qorn::lockstep

namespace qorn::lockstep {

// The byte fill with the walk's penalties carried, side by side and exact: eight desired
// strings of one length in lanes of doubles, each cell the same double as in the
// row-by-row fill and the same walk from it, under a table without negative costs.
inline constexpr std::size_t kWalkLanes = 8;
// Walk profiles hold one cost a double for each extracted position, padded to this.
constexpr std::size_t paddedWalkProfile(std::size_t p) { return (p + 3) / 4 * 4; }

struct WalkWorkspace {
    std::vector<double> columns;  // two columns of p cells, values and penalties, of kWalkLanes lanes
    std::vector<std::uint32_t> sums, steps;  // the column of fillWalkFloors (the vector form's
                                             // steps hold its doubled diagonal moves)
    std::vector<std::uint32_t> offDiagonal;  // each diagonal plus its steps to the last cell
    std::vector<std::uint16_t> entries;      // a column's costs by entry, kLanes lanes each
};

// As fill, for the byte fill: texts[lane] holds lane's q bytes for all kWalkLanes lanes,
// profileOf[byte] the costs of a desired byte (as unsigned) against every extracted
// byte. Writes each lane's last cell and the penalties of the walk from it, so that
// its distance is addPenalties(last, penalties); a lane whose every cell of some column
// lies above `threshold` is out, and gets a last cell above `threshold` (infinity, and
// no penalties, if it was not computed).
void fillWalk(const char* const* texts, const double* const* profileOf, std::size_t lanes, std::size_t p,
              std::size_t q, double threshold, double* last, double* penalties, WalkWorkspace& workspace);

// A floor under the walk's distance without doubles, when the hundredths profiles of
// `fill` hold every pair cost exactly: each cell holds the least sum of pair costs, in
// hundredths, exact, and the fewest steps off the diagonal that the walk can take from
// it back to the first cell. Where hundredths tell the walk's way the doubles tell it
// too (a sum of doubles lies far closer than a hundredth to its sum in hundredths);
// where they tie, the doubles may tie or not, and the cell takes the fewest steps of
// any way out of the tie. Writes each lane's floor, its last cell's sum plus
// `stepUnits` for each of its steps: exact while that sum lies below kWalkFloorSumCap;
// otherwise at least kWalkFloorSumCap, and never above the walk's distance (the vector
// form's sums saturate there). texts[lane] holds lane's q bytes for all kLanes lanes,
// and profileOf and `entries` are as for `fill`.
//
// `mostSteps`: the most steps off the diagonal that the walk of any lane may take and
// still end within `limit` (the limit less the lane's least sum, in steps). A walk that
// reaches diagonal d (rows less columns) takes at least |d - gap| + |d| such steps, gap
// being the last cell's diagonal, so the AVX-512 form counts steps on the diagonals a
// walk within mostSteps reaches alone, and none on the others. Floors within the limit
// are the same as without it; one above the limit may lie higher, even above the walk's
// distance, but only where that distance lies above the limit too.
inline constexpr std::uint32_t kWalkFloorSumCap = 0x7FFF;
inline constexpr std::uint32_t kAnySteps = 0xFFFFFFFF;
void fillWalkFloors(const char* const* texts, const std::uint8_t* const* profileOf, std::size_t lanes, std::size_t p,
                    std::size_t q, std::uint32_t stepUnits, std::uint32_t limit, std::uint32_t* floors,
                    WalkWorkspace& workspace, const Entries& entries = {}, std::uint32_t mostSteps = kAnySteps);

}  // namespace qorn::lockstep
