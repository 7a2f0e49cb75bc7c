#pragma once
// Strict access to JSON documents read from outside (engine answers, files).
// A required key that is absent or null fails; a value of the wrong type fails
// even under a defaulted key; whole-valued numbers are accepted as integers
// within range, fractional ones are not; booleans are only true and false.
// Nothing here throws.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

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

// Converts one value to T. T is one of bool, std::int32_t, std::int64_t,
// std::uint64_t, double, std::string, Json (any value), or the container
// checks below.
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

} // namespace Common
