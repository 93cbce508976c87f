// The vector forms of the cheap pairs' chains and edit distances, AVX2
// (cheap_pairs_avx2.cpp) and AVX-512 (cheap_pairs_avx512.cpp): their entry points, which
// the chooser in cheap_pairs.cpp calls. Each takes a whole batch of CheapPairs::kBatch
// texts (a batch short of it repeats a text) and writes kMostThresholds counts a text,
// those past the thresholds given left for the caller.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cheap_pairs.hpp"

namespace qorn {

namespace cheap_pairs_avx2 {
// For extracted strings of up to `kMostWords` words.
inline constexpr std::size_t kMostWords = 2;
void buildMasks(const std::uint8_t* const* profileOf, std::size_t alphabetSize, std::size_t p, std::size_t words,
                const std::uint8_t* thresholds, std::size_t count, std::uint64_t* masks);
void costRange(const std::uint8_t* const* profileOf, std::size_t alphabetSize, std::size_t p, std::uint8_t& least,
               std::uint8_t& dearest);
// The chains of CheapPairs::kBatch texts, eight at once and as many eights as reach
// `count`, a register a word of rows.
template <class Symbol>
void wideChains(const std::uint64_t* masks, std::size_t words, std::uint64_t lastWord, const Symbol* const* texts,
                std::size_t count, std::size_t q, std::size_t* chains);
// As wideChains, from masks packed in fields of `fieldRows` (16 or 32) bits, the rows
// of the field given by lastWord.
template <class Symbol>
void packedChains(const std::uint64_t* packed, std::size_t fieldRows, std::uint64_t lastWord,
                  const Symbol* const* texts, std::size_t count, std::size_t q, std::size_t* chains);
// The edit distances of CheapPairs::kBatch texts at once, as the chains, under
// `thresholds` thresholds; of half as many when `count` is no more. From masks packed
// in fields of `fieldRows` (16 or 32) bits, or by words when fieldRows is 0.
template <class Symbol>
void edits(const std::uint64_t* masks, std::size_t fieldRows, std::size_t words, std::size_t thresholds,
           std::uint64_t lastWord, const Symbol* const* texts, std::size_t count, std::size_t q, std::size_t* edits);
}  // namespace cheap_pairs_avx2

namespace cheap_pairs_avx512 {
// The chains of CheapPairs::kBatch texts, from masks packed in fields of 32 rows
// (fieldRows 32) or by words (fieldRows 0, one word or two).
template <class Symbol>
void chains(const std::uint64_t* masks, std::size_t fieldRows, std::size_t words, std::uint64_t lastWord,
            const Symbol* const* texts, std::size_t q, std::size_t* chains, const CheapPairs::EarlyEnd* end);
// As the AVX2 form, for extracted strings of two words, from the masks by words.
template <class Symbol>
void twoWordEdits(const std::uint64_t* masks, std::size_t thresholds, std::uint64_t lastWord,
                  const Symbol* const* texts, std::size_t count, std::size_t q, std::size_t* edits);
}  // namespace cheap_pairs_avx512

}  // namespace qorn
