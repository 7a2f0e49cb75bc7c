#pragma once
// Reading numbers and fields out of text written by the kernel and by system
// programs. Nothing here depends on the C locale.

#include <charconv>
#include <concepts>
#include <limits>
#include <type_traits>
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

// Like parseDigits, after an optional "+" or "-": the whole text as a signed
// number of the base within the type's range (its most negative value
// included); absent otherwise.
template <std::signed_integral T>
std::optional<T> parseSignedDigits(std::string_view text, int base = 10) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    using Magnitude = std::make_unsigned_t<T>;
    const std::optional<Magnitude> magnitude = parseDigits<Magnitude>(text, base);
    if (!magnitude) return std::nullopt;
    constexpr auto largest = static_cast<Magnitude>(std::numeric_limits<T>::max());
    if (!negative) {
        if (*magnitude > largest) return std::nullopt;
        return static_cast<T>(*magnitude);
    }
    if (*magnitude > largest + 1) return std::nullopt;
    if (*magnitude == largest + 1) return std::numeric_limits<T>::min();
    return static_cast<T>(-static_cast<T>(*magnitude));
}

// The fields of text between runs of blanks (space and tab); never an empty field.
std::vector<std::string_view> splitBlanks(std::string_view text);

} // namespace Common
