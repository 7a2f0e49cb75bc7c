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

// Whether "/" inside strings is written as "\/" (the default) or as it is.
enum class JsonSlashes {
    escaped,
    unescaped,
};

// The encoded text, or std::nullopt when the value holds a non-finite number
// (or binary data). Text that is not well-formed UTF-8 is written with each
// ill-formed sequence replaced by U+FFFD.
std::optional<std::string> encodeJson(const Json& value, JsonStyle style,
                                      JsonSlashes slashes = JsonSlashes::escaped);

} // namespace Common
