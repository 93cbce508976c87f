// Text as the comparison made for recognised text sees it: characters (Unicode code
// points) in canonical composition, blanks tidied, the desired side lowered.
#pragma once

#include <string>
#include <string_view>

namespace qorn::text {

using Characters = std::u32string;
using CharactersView = std::u32string_view;

// The characters of UTF-8 text. A byte that is not part of a well-formed sequence
// becomes a character of its own, U+DC80 plus the byte (as Python's surrogateescape
// decodes it), so any bytes decode and no two byte strings decode alike.
Characters decode(std::string_view bytes);

// The UTF-8 bytes of characters, each escaped byte back as that byte.
std::string encode(CharactersView characters);

// Canonical composition (NFC): an accented letter written as a letter and a combining
// mark becomes the one character that stands for both.
Characters composed(CharactersView characters);

// The simple (one to one) lower-case mapping; other characters stay.
char32_t lowered(char32_t c);

// The character lowered and without its marks, where that is one other letter or digit
// (é, É, è -> e; ł -> l; ø -> o), and typographic quotes and dashes as their plain
// forms (’ -> ', – -> -); otherwise the character lowered.
char32_t folded(char32_t c);

// White space: the characters Unicode counts as such.
bool isBlank(char32_t c);

// Decoded and composed, blanks trimmed at both ends and every run of them made one
// space: the text that takes part in a comparison.
Characters cleaned(std::string_view bytes);

// Every character lowered.
Characters loweredText(CharactersView characters);

}  // namespace qorn::text
