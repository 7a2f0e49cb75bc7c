#pragma once
// Text helpers for bytes that come from the kernel, files and child processes.

#include <string>
#include <string_view>
#include <vector>

namespace Common {

// Decodes bytes as UTF-8, replacing each maximal ill-formed subsequence with
// one U+FFFD. The result is always valid UTF-8.
std::string decodeUTF8(std::string_view bytes);

// True when the bytes are well-formed UTF-8.
bool isValidUTF8(std::string_view bytes);

// Cuts text into lines at every newline character: LF, CR, CRLF (one break),
// VT, FF, U+0085, U+2028 and U+2029. Empty lines are dropped.
std::vector<std::string> splitLines(std::string_view text);

// The first count characters (user-perceived characters: grapheme clusters)
// of text, decoded as UTF-8 first; the whole text when it has fewer.
std::string prefixCharacters(std::string_view text, std::size_t count);

// Trims blanks (space and tab) from both ends.
std::string trimBlanks(std::string_view text);

// Trims tabs and the space separators (Unicode class Zs: the space, U+00A0,
// U+3000, ...) from both ends; line ends and ill-formed bytes stay.
std::string trimSpaceSeparators(std::string_view text);

// Trims white space and line ends from both ends: every character of the
// Unicode Z category plus the control characters U+0009 to U+000D and U+0085.
std::string trimWhitespaceAndNewlines(std::string_view text);

} // namespace Common
