#include "Common/JsonWriter.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "Common/Text.h"

namespace Common {
namespace {

class Writer {
public:
    Writer(JsonStyle style, JsonSlashes slashes)
        : pretty_(style == JsonStyle::pretty), escapeSlashes_(slashes == JsonSlashes::escaped) {}

    // False when the value holds something JSON cannot carry (a non-finite
    // number, binary data, a discarded value).
    bool write(const Json& value, int depth) {
        switch (value.type()) {
        case Json::value_t::null:
            out_ += "null";
            return true;
        case Json::value_t::boolean:
            out_ += value.get_ref<const Json::boolean_t&>() ? "true" : "false";
            return true;
        case Json::value_t::number_integer:
            appendNumber(value.get_ref<const Json::number_integer_t&>());
            return true;
        case Json::value_t::number_unsigned:
            appendNumber(value.get_ref<const Json::number_unsigned_t&>());
            return true;
        case Json::value_t::number_float:
            return appendDouble(value.get_ref<const Json::number_float_t&>());
        case Json::value_t::string:
            appendString(value.get_ref<const Json::string_t&>());
            return true;
        case Json::value_t::array:
            return writeArray(value.get_ref<const Json::array_t&>(), depth);
        case Json::value_t::object:
            return writeObject(value.get_ref<const Json::object_t&>(), depth);
        case Json::value_t::binary:
        case Json::value_t::discarded:
            return false;
        }
        return false;
    }

    std::string take() { return std::move(out_); }

private:
    bool writeArray(const Json::array_t& array, int depth) {
        if (array.empty()) {
            out_ += "[]";
            return true;
        }
        out_ += '[';
        bool first = true;
        for (const Json& element : array) {
            if (!first) out_ += ',';
            first = false;
            newline(depth + 1);
            if (!write(element, depth + 1)) return false;
        }
        newline(depth);
        out_ += ']';
        return true;
    }

    // The object's map keeps its keys in byte order, which is the sorted order.
    bool writeObject(const Json::object_t& object, int depth) {
        if (object.empty()) {
            out_ += "{}";
            return true;
        }
        out_ += '{';
        bool first = true;
        for (const auto& [key, member] : object) {
            if (!first) out_ += ',';
            first = false;
            newline(depth + 1);
            appendString(key);
            out_ += pretty_ ? " : " : ":";
            if (!write(member, depth + 1)) return false;
        }
        newline(depth);
        out_ += '}';
        return true;
    }

    void newline(int depth) {
        if (!pretty_) return;
        out_ += '\n';
        out_.append(static_cast<std::size_t>(depth) * 2, ' ');
    }

    template <class Integer>
    void appendNumber(Integer number) {
        std::array<char, 32> buffer{};
        auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number);
        (void)error;
        out_.append(buffer.data(), end);
    }

    bool appendDouble(double number) {
        if (!std::isfinite(number)) return false;
        std::array<char, 64> buffer{};
        auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number);
        if (error != std::errc{}) return false;
        out_.append(buffer.data(), end);
        return true;
    }

    void appendString(std::string_view raw) {
        // Text is written as well-formed UTF-8: a stray byte becomes U+FFFD.
        std::string repaired;
        std::string_view text = raw;
        if (!isValidUTF8(raw)) {
            repaired = decodeUTF8(raw);
            text = repaired;
        }
        out_ += '"';
        for (char c : text) {
            switch (c) {
            case '"': out_ += "\\\""; break;
            case '\\': out_ += "\\\\"; break;
            case '/':
                if (escapeSlashes_) out_ += "\\/";
                else out_ += '/';
                break;
            case '\b': out_ += "\\b"; break;
            case '\f': out_ += "\\f"; break;
            case '\n': out_ += "\\n"; break;
            case '\r': out_ += "\\r"; break;
            case '\t': out_ += "\\t"; break;
            default: {
                auto byte = static_cast<unsigned char>(c);
                if (byte < 0x20) {
                    static constexpr char hex[] = "0123456789abcdef";
                    out_ += "\\u00";
                    out_ += hex[byte >> 4];
                    out_ += hex[byte & 0xF];
                } else {
                    out_ += c;
                }
            }
            }
        }
        out_ += '"';
    }

    bool pretty_;
    bool escapeSlashes_;
    std::string out_;
};

} // namespace

std::optional<std::string> encodeJson(const Json& value, JsonStyle style, JsonSlashes slashes) {
    Writer writer(style, slashes);
    if (!writer.write(value, 0)) return std::nullopt;
    return writer.take();
}

} // namespace Common
