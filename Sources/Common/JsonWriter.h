#pragma once
// The one JSON writer for documents the program prints or saves: keys sorted,
// "/" written as "\/", doubles in their shortest round-trip form (12.0 -> 12),
// integers as signed or unsigned 64-bit. Non-finite numbers make the encode
// fail; nothing partial is returned.

#include <optional>
#include <string>

#include "Common/Json.h"

namespace Common {

enum class JsonStyle {
    compact, // no white space at all
    pretty,  // 2-space indent, "key" : value, one member or element per line, [] and {} when empty
};

std::optional<std::string> encodeJson(const Json& value, JsonStyle style);

} // namespace Common
