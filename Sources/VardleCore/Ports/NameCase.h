#pragma once
// Lower-casing of process names and path components, locale-independent
// (full Unicode case mapping of the root locale).

#include <string>
#include <string_view>

namespace VardleCore {

std::string lowerCasedName(std::string_view text);

} // namespace VardleCore
