#pragma once
// The one JSON writer for documents the program prints or saves: keys sorted,
// "/" written as "\/", doubles in their shortest round-trip form (12.0 -> 12),
// integers as signed or unsigned 64-bit. Non-finite numbers make the encode
// fail; nothing partial is returned.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Writes one document piece by piece, in exactly the form encodeJson gives the
// same value, for reports too large to build as a value first. The caller
// writes each object's members in sorted key order. Text that is not
// well-formed UTF-8 is repaired as encodeJson repairs it.
class JsonTextWriter {
public:
    explicit JsonTextWriter(JsonStyle style, JsonSlashes slashes = JsonSlashes::escaped);

    void beginArray();
    void endArray();
    void beginObject();
    void endObject();
    // The next member's key; its value follows.
    void key(std::string_view name);

    void null();
    void value(bool flag);
    void value(std::int64_t number);
    void value(std::uint64_t number);
    void value(std::int32_t number) { value(static_cast<std::int64_t>(number)); }
    void value(std::uint32_t number) { value(static_cast<std::uint64_t>(number)); }
    void value(std::uint16_t number) { value(static_cast<std::uint64_t>(number)); }
    // False, writing nothing, for a number that is not finite.
    [[nodiscard]] bool value(double number);
    void value(std::string_view text);
    void value(const char* text) { value(std::string_view(text)); }

    // The text so far, left empty.
    std::string take();

    // The text written since the start or since it was last dropped. A long
    // document can be passed on a piece at a time: its text so far, then
    // dropWritten(), the document going on where it was.
    std::string_view written() const { return out_; }
    void dropWritten() { out_.clear(); }

private:
    void beforeValue();
    // The text as a JSON string, then `after` as it is.
    void appendString(std::string_view raw, std::string_view after = {});
    // A line break and the indent of `depth` levels (pretty style only), after
    // a comma when one is due.
    void newline(std::size_t depth, bool afterComma = false);

    bool pretty_;
    bool escapeSlashes_;
    bool afterKey_ = false;
    std::vector<char> hasElements_; // one per open array or object: whether it has any yet
    std::string out_;
};

} // namespace Common
