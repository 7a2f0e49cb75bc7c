#pragma once
// Reading numbers and fields out of text written by the kernel and by system
// programs. Nothing here depends on the C locale.

#include <charconv>
#include <concepts>
#include <optional>
#include <string_view>
#include <vector>

namespace Common {

// The whole text as a number of the base: digits only (no sign, no blanks,
// no "0x"), nothing left over, within the type's range; absent otherwise.
template <std::integral T>
std::optional<T> parseDigits(std::string_view text, int base = 10) {
    if (text.empty()) return std::nullopt;
    for (const char c : text) {
        const bool digit = (c >= '0' && c <= '9' && c - '0' < base) ||
                           (base > 10 && ((c >= 'a' && c < 'a' + base - 10) || (c >= 'A' && c < 'A' + base - 10)));
        if (!digit) return std::nullopt;
    }
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The fields of text between runs of blanks (space and tab); never an empty field.
std::vector<std::string_view> splitBlanks(std::string_view text);

} // namespace Common
