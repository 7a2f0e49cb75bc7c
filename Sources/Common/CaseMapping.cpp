/*
 * Lower-cases text along two paths: pure ASCII is changed byte by byte on a copy, anything else
 * goes through ICU, with the root locale so that the user's language has no influence.
 */
#include "Common/CaseMapping.h"

#include <cstdint>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "Common/Text.h"

namespace Common {

std::string lowercased(std::string_view bytes) {
    bool ascii = true;
    for (const unsigned char c : bytes) ascii = ascii && c < 0x80;
    if (ascii) {
        std::string out(bytes);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
    // Decoding first gives ICU well-formed UTF-8.
    const std::string text = decodeUTF8(bytes);
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

} // namespace Common
