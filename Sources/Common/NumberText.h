#pragma once
// Numbers as text for sentences and documents. Everything goes through
// std::to_chars, so the process locale (which the desktop toolkit switches)
// never changes a digit or the decimal point.

#include <concepts>
#include <cstdint>
#include <string>

namespace Common {

// The value with exactly `fractionDigits` digits after a "." (0 gives no
// point), rounded from the exact value of the double as printf's "%.Nf" does.
// Not-a-number and infinities are written "nan", "inf" and "-inf".
std::string fixedText(double value, int fractionDigits);

// Plain decimal digits, a minus sign for negative values, no grouping.
std::string decimalText(std::int64_t value);
std::string decimalText(std::uint64_t value);

template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, std::int64_t> && !std::same_as<T, std::uint64_t>)
std::string decimalText(T value) {
    if constexpr (std::signed_integral<T>) return decimalText(static_cast<std::int64_t>(value));
    else return decimalText(static_cast<std::uint64_t>(value));
}

// The value cut toward zero to a whole number and kept within the signed
// 64-bit range; not-a-number and the infinities give 0.
std::int64_t truncatedToInt64(double value);

} // namespace Common
