#pragma once
// Case mapping of texts by Unicode's rules.

#include <string>
#include <string_view>

namespace Common {

// The text in lower case by Unicode's default (root locale) full mapping,
// decoded as UTF-8 first; ASCII-only text takes a fast path with the same
// result.
std::string lowercased(std::string_view text);

} // namespace Common
