/*
 * Turns text into Json values and Json values into C++ ones, reporting failures as JsonError.
 * parseJson checks the nesting on the raw text before the library parses it. The templates in the
 * header then pick a converter from the detail namespace by target type, and look up members
 * through jsonMember. Converters test the stored type first and describe a mismatch through
 * typeMismatch; callers further out put the key or index in front of that message.
 */
#include "Common/Json.h"

#include <cmath>

#include <fmt/format.h>

namespace Common {
namespace {

// The phrases carry their article, so they fit straight into "expected ..., found ...".
std::string typeName(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "a number";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    case Json::value_t::binary: return "binary data";
    case Json::value_t::discarded: return "nothing";
    }
    return "nothing";
}

JsonError typeMismatch(std::string_view expected, const Json& found) {
    return JsonError{fmt::format("expected {}, found {}", expected, typeName(found))};
}

// The nesting depth of a JSON text, counted over brackets outside strings;
// stops counting as soon as the limit is passed.
bool nestingWithin(std::string_view text, std::size_t maxDepth) {
    // Brackets are counted without matching their kinds, since malformed text is left to the
    // parser. In {"a":"[[["} the depth reaches 1, because the brackets in the string are skipped.
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            continue;
        }
        switch (c) {
        case '"': inString = true; break;
        case '[':
        case '{':
            if (++depth > maxDepth) return false;
            break;
        case ']':
        case '}':
            // The depth is unsigned, so a stray closing bracket at depth 0 must not lower it, or
            // it would wrap round to a huge number.
            if (depth > 0) --depth;
            break;
        default: break;
        }
    }
    return true;
}

// Whole-valued and inside [low, high) for a double.
bool wholeWithin(double number, double low, double highExclusive) {
    // The upper bound is exclusive because 2^63 and 2^64 are exact doubles, while the largest
    // 64-bit integers, one below them, are not.
    return std::isfinite(number) && std::trunc(number) == number && number >= low && number < highExclusive;
}

} // namespace

std::expected<Json, JsonError> parseJson(std::string_view text, std::size_t maxDepth) {
    // This bounds the depth of what is parsed, and so the recursion of code that walks it, such as
    // the writer in JsonWriter.cpp.
    if (!nestingWithin(text, maxDepth)) {
        return std::unexpected(JsonError{fmt::format("nested deeper than {} levels", maxDepth)});
    }
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception& error) {
        // The parser reports malformed text by throwing; the second handler takes other standard
        // exceptions, such as a failed allocation.
        return std::unexpected(JsonError{error.what()});
    } catch (const std::exception& error) {
        return std::unexpected(JsonError{error.what()});
    }
}

std::expected<void, JsonError> jsonExpectObject(const Json& value) {
    if (!value.is_object()) return std::unexpected(typeMismatch("an object", value));
    return {};
}

std::expected<void, JsonError> jsonExpectArray(const Json& value) {
    if (!value.is_array()) return std::unexpected(typeMismatch("an array", value));
    return {};
}

namespace detail {

std::expected<bool, JsonError> jsonBool(const Json& value) {
    // get_ref converts nothing and throws for another stored type, so this test must come first.
    // The number 1 and the string "true" are refused.
    if (!value.is_boolean()) return std::unexpected(typeMismatch("a boolean", value));
    return value.get_ref<const Json::boolean_t&>();
}

// Reads each of the library's three number forms against the caller's range. For -128...127, 12
// and 12.0 both give 12, 200 is out of range, and 12.5 fails as fractional.
std::expected<std::int64_t, JsonError> jsonSigned(const Json& value, std::int64_t min, std::int64_t max) {
    const JsonError outOfRange{fmt::format("number out of range {}...{}", min, max)};
    switch (value.type()) {
    case Json::value_t::number_integer: {
        const auto number = value.get_ref<const Json::number_integer_t&>();
        if (number < min || number > max) return std::unexpected(outOfRange);
        return number;
    }
    case Json::value_t::number_unsigned: {
        const auto number = value.get_ref<const Json::number_unsigned_t&>();
        // Only the upper bound needs testing, given a min of zero or less. The cast relies on max
        // not being negative, which holds for the type limits jsonAs passes.
        if (number > static_cast<std::uint64_t>(max)) return std::unexpected(outOfRange);
        return static_cast<std::int64_t>(number);
    }
    case Json::value_t::number_float: {
        const auto number = value.get_ref<const Json::number_float_t&>();
        // 2^63 is exact as a double; every whole double below it converts exactly.
        if (!wholeWithin(number, -9223372036854775808.0, 9223372036854775808.0)) {
            return std::unexpected(JsonError{"expected an integer, found a fractional or too large number"});
        }
        // Converting a double outside the integer's range is undefined, so the cast comes after
        // the 2^63 check; the caller's narrower range is tested on the integer.
        const auto whole = static_cast<std::int64_t>(number);
        if (whole < min || whole > max) return std::unexpected(outOfRange);
        return whole;
    }
    default: return std::unexpected(typeMismatch("an integer", value));
    }
}

std::expected<std::uint64_t, JsonError> jsonUnsigned(const Json& value, std::uint64_t max) {
    const JsonError outOfRange{fmt::format("number out of range 0...{}", max)};
    switch (value.type()) {
    case Json::value_t::number_integer: {
        const auto number = value.get_ref<const Json::number_integer_t&>();
        // The sign is tested before the cast, which would turn -1 into 2^64 - 1.
        if (number < 0 || static_cast<std::uint64_t>(number) > max) return std::unexpected(outOfRange);
        return static_cast<std::uint64_t>(number);
    }
    case Json::value_t::number_unsigned: {
        const auto number = value.get_ref<const Json::number_unsigned_t&>();
        if (number > max) return std::unexpected(outOfRange);
        return number;
    }
    case Json::value_t::number_float: {
        const auto number = value.get_ref<const Json::number_float_t&>();
        // Tested apart from the range so that each failure gets its own message: 1.5 is reported
        // as fractional, -1.0 as out of range.
        if (!std::isfinite(number) || std::trunc(number) != number) {
            return std::unexpected(JsonError{"expected an integer, found a fractional number"});
        }
        // 2^64 is exact as a double.
        if (!wholeWithin(number, 0.0, 18446744073709551616.0)) return std::unexpected(outOfRange);
        const auto whole = static_cast<std::uint64_t>(number);
        if (whole > max) return std::unexpected(outOfRange);
        return whole;
    }
    default: return std::unexpected(typeMismatch("an integer", value));
    }
}

std::expected<double, JsonError> jsonDouble(const Json& value) {
    switch (value.type()) {
    case Json::value_t::number_integer:
        // Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
        return static_cast<double>(value.get_ref<const Json::number_integer_t&>());
    case Json::value_t::number_unsigned:
        return static_cast<double>(value.get_ref<const Json::number_unsigned_t&>());
    case Json::value_t::number_float:
        return value.get_ref<const Json::number_float_t&>();
    default: return std::unexpected(typeMismatch("a number", value));
    }
}

std::expected<std::string, JsonError> jsonString(const Json& value) {
    if (!value.is_string()) return std::unexpected(typeMismatch("a string", value));
    return value.get_ref<const Json::string_t&>();
}

// The pointer refers into the object, so it is valid only while the object lives and the member
// stays in place.
std::expected<const Json*, JsonError> jsonMember(const Json& object, std::string_view key) {
    if (!object.is_object()) return std::unexpected(typeMismatch("an object", object));
    const auto& members = object.get_ref<const Json::object_t&>();
    const auto found = members.find(std::string(key));
    // Absent and null share one result, nullptr, leaving jsonRequired, jsonDefaulted and
    // jsonOptional to decide what it means.
    if (found == members.end() || found->second.is_null()) return nullptr;
    return &found->second;
}

// Prefixes pile up from the inside out: a string at index 2 of a list of integers under "ids"
// reads "ids": [2]: expected an integer, found a string.
JsonError jsonKeyError(std::string_view key, const JsonError& error) {
    return JsonError{fmt::format("\"{}\": {}", key, error.message)};
}

JsonError jsonIndexError(std::size_t index, const JsonError& error) {
    return JsonError{fmt::format("[{}]: {}", index, error.message)};
}

JsonError jsonMissingKey(std::string_view key) {
    return JsonError{fmt::format("missing value for key \"{}\"", key)};
}

} // namespace detail

} // namespace Common
