#pragma once
// Strict access to JSON documents read from outside (engine answers, files).
// A required key that is absent or null fails; a value of the wrong type fails
// even under a defaulted key; whole-valued numbers are accepted as integers
// within range, fractional ones are not; booleans are only true and false.
// Nothing here throws.

#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

namespace Common {

using Json = nlohmann::json;

struct JsonError {
    std::string message;
    std::string description() const { return message; }
    bool operator==(const JsonError&) const = default;
};

inline constexpr std::size_t defaultJsonDepthLimit = 512;

// Parses a whole document. Deeper nesting than maxDepth fails cleanly.
std::expected<Json, JsonError> parseJson(std::string_view text,
                                         std::size_t maxDepth = defaultJsonDepthLimit);

// Converts one value to T. T is bool, any integer type (a number that is
// whole and fits), double (any number), std::string, Json (any value),
// std::vector<U> (an array whose every element converts to U) or
// std::map<std::string, U> (an object whose every member converts to U).
template <class T>
std::expected<T, JsonError> jsonAs(const Json& value);

// The value under key of an object: absent or null fails.
template <class T>
std::expected<T, JsonError> jsonRequired(const Json& object, std::string_view key);

// The value under key of an object; absent or null gives fallback, a present
// value of the wrong type fails.
template <class T>
std::expected<T, JsonError> jsonDefaulted(const Json& object, std::string_view key, T fallback);

// Like jsonDefaulted, but absent or null gives std::nullopt.
template <class T>
std::expected<std::optional<T>, JsonError> jsonOptional(const Json& object, std::string_view key);

// Checks that a value is an object / array.
std::expected<void, JsonError> jsonExpectObject(const Json& value);
std::expected<void, JsonError> jsonExpectArray(const Json& value);

// Reads every element of an array with read, a function from const Json& to
// std::expected<U, JsonError>. A value that is no array fails as
// jsonExpectArray does; an element's error gets its place in front ("[2]: ...").
template <class Read>
auto jsonArrayOf(const Json& value, Read read)
    -> std::expected<std::vector<typename std::invoke_result_t<Read, const Json&>::value_type>, JsonError>;

// ---------------------------------------------------------------------------
// Implementation.

namespace detail {

std::expected<bool, JsonError> jsonBool(const Json& value);
std::expected<std::int64_t, JsonError> jsonSigned(const Json& value, std::int64_t min, std::int64_t max);
std::expected<std::uint64_t, JsonError> jsonUnsigned(const Json& value, std::uint64_t max);
std::expected<double, JsonError> jsonDouble(const Json& value);
std::expected<std::string, JsonError> jsonString(const Json& value);

// The member under key of an object, or nullptr when it is absent or null.
// Fails when `object` is not an object.
std::expected<const Json*, JsonError> jsonMember(const Json& object, std::string_view key);

// The error of a member, with the key in front of its message.
JsonError jsonKeyError(std::string_view key, const JsonError& error);
// The error of an array element or object member, with its place in front.
JsonError jsonIndexError(std::size_t index, const JsonError& error);
JsonError jsonMissingKey(std::string_view key);

template <class T>
struct IsVector : std::false_type {};
template <class U>
struct IsVector<std::vector<U>> : std::true_type {};

template <class T>
struct IsStringMap : std::false_type {};
template <class U>
struct IsStringMap<std::map<std::string, U>> : std::true_type {};

} // namespace detail

// A member's error with its key in front ("\"Key\": ..."), and an element's
// with its index ("[3]: ..."), for readers that walk a document themselves.
using detail::jsonIndexError;
using detail::jsonKeyError;

template <class Read>
auto jsonArrayOf(const Json& value, Read read)
    -> std::expected<std::vector<typename std::invoke_result_t<Read, const Json&>::value_type>, JsonError> {
    using Element = typename std::invoke_result_t<Read, const Json&>::value_type;
    if (auto checked = jsonExpectArray(value); !checked) return std::unexpected(checked.error());
    std::vector<Element> result;
    result.reserve(value.size());
    std::size_t index = 0;
    for (const Json& element : value) {
        auto converted = read(element);
        if (!converted) return std::unexpected(jsonIndexError(index, converted.error()));
        result.push_back(std::move(*converted));
        ++index;
    }
    return result;
}

template <class T>
std::expected<T, JsonError> jsonAs(const Json& value) {
    if constexpr (std::is_same_v<T, Json>) {
        return value;
    } else if constexpr (std::is_same_v<T, bool>) {
        return detail::jsonBool(value);
    } else if constexpr (std::signed_integral<T>) {
        auto number = detail::jsonSigned(value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
        if (!number) return std::unexpected(number.error());
        return static_cast<T>(*number);
    } else if constexpr (std::unsigned_integral<T>) {
        auto number = detail::jsonUnsigned(value, std::numeric_limits<T>::max());
        if (!number) return std::unexpected(number.error());
        return static_cast<T>(*number);
    } else if constexpr (std::is_same_v<T, double>) {
        return detail::jsonDouble(value);
    } else if constexpr (std::is_same_v<T, std::string>) {
        return detail::jsonString(value);
    } else if constexpr (detail::IsVector<T>::value) {
        if (auto checked = jsonExpectArray(value); !checked) return std::unexpected(checked.error());
        T result;
        result.reserve(value.size());
        std::size_t index = 0;
        for (const Json& element : value) {
            auto converted = jsonAs<typename T::value_type>(element);
            if (!converted) return std::unexpected(detail::jsonIndexError(index, converted.error()));
            result.push_back(std::move(*converted));
            ++index;
        }
        return result;
    } else if constexpr (detail::IsStringMap<T>::value) {
        if (auto checked = jsonExpectObject(value); !checked) return std::unexpected(checked.error());
        T result;
        for (const auto& [key, member] : value.items()) {
            auto converted = jsonAs<typename T::mapped_type>(member);
            if (!converted) return std::unexpected(detail::jsonKeyError(key, converted.error()));
            result.emplace(key, std::move(*converted));
        }
        return result;
    } else {
        static_assert(sizeof(T) == 0, "jsonAs: unsupported type");
    }
}

template <class T>
std::expected<T, JsonError> jsonRequired(const Json& object, std::string_view key) {
    auto member = detail::jsonMember(object, key);
    if (!member) return std::unexpected(member.error());
    if (*member == nullptr) return std::unexpected(detail::jsonMissingKey(key));
    auto converted = jsonAs<T>(**member);
    if (!converted) return std::unexpected(detail::jsonKeyError(key, converted.error()));
    return converted;
}

template <class T>
std::expected<T, JsonError> jsonDefaulted(const Json& object, std::string_view key, T fallback) {
    auto member = detail::jsonMember(object, key);
    if (!member) return std::unexpected(member.error());
    if (*member == nullptr) return fallback;
    auto converted = jsonAs<T>(**member);
    if (!converted) return std::unexpected(detail::jsonKeyError(key, converted.error()));
    return converted;
}

template <class T>
std::expected<std::optional<T>, JsonError> jsonOptional(const Json& object, std::string_view key) {
    auto member = detail::jsonMember(object, key);
    if (!member) return std::unexpected(member.error());
    if (*member == nullptr) return std::optional<T>{};
    auto converted = jsonAs<T>(**member);
    if (!converted) return std::unexpected(detail::jsonKeyError(key, converted.error()));
    return std::optional<T>(std::move(*converted));
}

} // namespace Common
