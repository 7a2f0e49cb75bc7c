#include "Common/JsonWriter.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "Common/Text.h"

namespace Common {
JsonTextWriter::JsonTextWriter(JsonStyle style, JsonSlashes slashes)
    : pretty_(style == JsonStyle::pretty), escapeSlashes_(slashes == JsonSlashes::escaped) {}

namespace {

// A comma, a line feed and the indent of 16 levels: a line break is one piece
// of it, a deeper indent adds the rest of its spaces a piece at a time.
constexpr std::string_view lineBreak = ",\n                                ";
constexpr std::size_t indentPiece = lineBreak.size() - 2;

} // namespace

void JsonTextWriter::newline(std::size_t depth, bool afterComma) {
    if (!pretty_) {
        if (afterComma) out_ += ',';
        return;
    }
    std::size_t spaces = depth * 2;
    const std::size_t first = std::min(spaces, indentPiece);
    out_.append(lineBreak.data() + (afterComma ? 0 : 1), (afterComma ? 2 : 1) + first);
    for (spaces -= first; spaces > 0;) {
        const std::size_t n = std::min(spaces, indentPiece);
        out_.append(lineBreak.data() + 2, n);
        spaces -= n;
    }
}

// An element of an array starts on its own line after a comma; a member's
// value follows its key.
void JsonTextWriter::beforeValue() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (hasElements_.empty()) return;
    const bool comma = hasElements_.back() != 0;
    hasElements_.back() = 1;
    newline(hasElements_.size(), comma);
}

void JsonTextWriter::beginArray() {
    beforeValue();
    out_ += '[';
    hasElements_.push_back(0);
}

void JsonTextWriter::beginObject() {
    beforeValue();
    out_ += '{';
    hasElements_.push_back(0);
}

void JsonTextWriter::endArray() {
    const bool any = hasElements_.back() != 0;
    hasElements_.pop_back();
    if (any) newline(hasElements_.size());
    out_ += ']';
}

void JsonTextWriter::endObject() {
    const bool any = hasElements_.back() != 0;
    hasElements_.pop_back();
    if (any) newline(hasElements_.size());
    out_ += '}';
}

void JsonTextWriter::key(std::string_view name) {
    beforeValue();
    appendString(name, pretty_ ? std::string_view(" : ") : std::string_view(":"));
    afterKey_ = true;
}

void JsonTextWriter::null() {
    beforeValue();
    out_ += "null";
}

void JsonTextWriter::value(bool flag) {
    beforeValue();
    out_ += flag ? "true" : "false";
}

namespace {

template <class Number>
void appendNumber(std::string& out, Number number) {
    std::array<char, 64> buffer{};
    auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number);
    (void)error;
    out.append(buffer.data(), end);
}

} // namespace

void JsonTextWriter::value(std::int64_t number) {
    beforeValue();
    appendNumber(out_, number);
}

void JsonTextWriter::value(std::uint64_t number) {
    beforeValue();
    appendNumber(out_, number);
}

bool JsonTextWriter::value(double number) {
    if (!std::isfinite(number)) return false;
    beforeValue();
    appendNumber(out_, number);
    return true;
}

void JsonTextWriter::value(std::string_view text) {
    beforeValue();
    appendString(text);
}

void JsonTextWriter::appendString(std::string_view raw, std::string_view after) {
    // Most text is ASCII that needs no escape: it is copied whole after one
    // look at its bytes, a short one with its quotes in one piece.
    const auto plainASCII = [this](unsigned char byte) {
        return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\' && (byte != '/' || !escapeSlashes_);
    };
    if (std::all_of(raw.begin(), raw.end(), [&](char c) { return plainASCII(static_cast<unsigned char>(c)); })) {
        std::array<char, 128> piece;
        if (raw.size() + after.size() + 2 <= piece.size()) {
            char* end = piece.data();
            *end++ = '"';
            end = std::copy(raw.begin(), raw.end(), end);
            *end++ = '"';
            end = std::copy(after.begin(), after.end(), end);
            out_.append(piece.data(), end);
        } else {
            out_ += '"';
            out_.append(raw);
            out_ += '"';
            out_.append(after);
        }
        return;
    }
    // Text is written as well-formed UTF-8: a stray byte becomes U+FFFD.
    std::string repaired;
    std::string_view text = raw;
    if (!isValidUTF8(raw)) {
        repaired = decodeUTF8(raw);
        text = repaired;
    }
    out_ += '"';
    // Bytes that need no escape are copied a run at a time.
    const auto plain = [this](unsigned char byte) {
        return byte >= 0x20 && byte != '"' && byte != '\\' && (byte != '/' || !escapeSlashes_);
    };
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (plain(static_cast<unsigned char>(c))) continue;
        out_.append(text.data() + run, i - run);
        run = i + 1;
        switch (c) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '/': out_ += "\\/"; break;
        case '\b': out_ += "\\b"; break;
        case '\f': out_ += "\\f"; break;
        case '\n': out_ += "\\n"; break;
        case '\r': out_ += "\\r"; break;
        case '\t': out_ += "\\t"; break;
        default: {
            static constexpr char hex[] = "0123456789abcdef";
            const auto byte = static_cast<unsigned char>(c);
            out_ += "\\u00";
            out_ += hex[byte >> 4];
            out_ += hex[byte & 0xF];
        }
        }
    }
    out_.append(text.data() + run, text.size() - run);
    out_ += '"';
    out_.append(after);
}

std::string JsonTextWriter::take() {
    std::string text = std::move(out_);
    out_.clear();
    hasElements_.clear();
    afterKey_ = false;
    return text;
}

namespace {

// False when the value holds something JSON cannot carry (a non-finite
// number, binary data, a discarded value).
bool write(JsonTextWriter& out, const Json& value) {
    switch (value.type()) {
    case Json::value_t::null: out.null(); return true;
    case Json::value_t::boolean: out.value(value.get_ref<const Json::boolean_t&>()); return true;
    case Json::value_t::number_integer:
        out.value(static_cast<std::int64_t>(value.get_ref<const Json::number_integer_t&>()));
        return true;
    case Json::value_t::number_unsigned:
        out.value(static_cast<std::uint64_t>(value.get_ref<const Json::number_unsigned_t&>()));
        return true;
    case Json::value_t::number_float: return out.value(value.get_ref<const Json::number_float_t&>());
    case Json::value_t::string: out.value(std::string_view(value.get_ref<const Json::string_t&>())); return true;
    case Json::value_t::array:
        out.beginArray();
        for (const Json& element : value.get_ref<const Json::array_t&>()) {
            if (!write(out, element)) return false;
        }
        out.endArray();
        return true;
    case Json::value_t::object:
        // The object's map keeps its keys in byte order, which is the sorted order.
        out.beginObject();
        for (const auto& [name, member] : value.get_ref<const Json::object_t&>()) {
            out.key(name);
            if (!write(out, member)) return false;
        }
        out.endObject();
        return true;
    case Json::value_t::binary:
    case Json::value_t::discarded: return false;
    }
    return false;
}

} // namespace

std::optional<std::string> encodeJson(const Json& value, JsonStyle style, JsonSlashes slashes) {
    JsonTextWriter writer(style, slashes);
    if (!write(writer, value)) return std::nullopt;
    return writer.take();
}

} // namespace Common
