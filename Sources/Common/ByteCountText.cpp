/*
 * Picks the largest decimal unit the count reaches, formats the scaled number with that unit's
 * digits, and moves up a unit when rounding gives 1000.
 */
#include "Common/ByteCountText.h"

#include <array>
#include <string_view>

#include "Common/NumberText.h"

namespace Common {
namespace {

struct Unit {
    std::string_view name;
    int fractionDigits;
};

constexpr std::array<Unit, 7> units{{
    {"bytes", 0},
    {"KB", 0},
    {"MB", 1},
    {"GB", 2},
    {"TB", 2},
    {"PB", 2},
    {"EB", 2},
}};

void dropTrailingZeros(std::string& text) {
    // Whole numbers stay as they are; otherwise "100" would shrink to "1".
    if (text.find('.') == std::string::npos) return;
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
}

} // namespace

std::string byteCountText(std::uint64_t bytes) {
    if (bytes < 1000) return decimalText(bytes) + (bytes == 1 ? " byte" : " bytes");
    std::size_t index = 1;
    double scale = 1000.0;
    // The index test comes first: past EB the threshold would be 10^21, too large for 64 bits.
    while (index + 1 < units.size() && bytes >= static_cast<std::uint64_t>(scale * 1000.0)) {
        ++index;
        scale *= 1000.0;
    }
    for (;; ++index, scale *= 1000.0) {
        std::string number = fixedText(static_cast<double>(bytes) / scale, units[index].fractionDigits);
        // Needed before the comparison: 999,990,000 bytes gives "1000.0" in MB, then "1000", and
        // the next pass returns "1 GB".
        dropTrailingZeros(number);
        // Rounded up to a thousand: the next unit says it better.
        if (number == "1000" && index + 1 < units.size()) continue;
        return number + " " + std::string(units[index].name);
    }
}

} // namespace Common
