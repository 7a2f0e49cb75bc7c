/*
 * Writes names and values in two steps: a CaseValue holds its finished text from construction on,
 * with strings passed through quotedText, and caseText only joins those pieces, so it must not
 * quote them again.
 */
#include "Common/CaseText.h"

#include "Common/Text.h"

namespace Common {

std::string quotedText(std::string_view text) {
    const std::string wellFormed = decodeUTF8(text);
    std::string quoted = "\"";
    for (char c : wellFormed) {
        switch (c) {
        case '"': quoted += "\\\""; break;
        case '\'': quoted += "\\'"; break;
        case '\\': quoted += "\\\\"; break;
        case '\0': quoted += "\\0"; break;
        case '\t': quoted += "\\t"; break;
        case '\n': quoted += "\\n"; break;
        case '\r': quoted += "\\r"; break;
        default: {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte == 0x7F) {
                static constexpr char hex[] = "0123456789ABCDEF";
                quoted += "\\u{";
                quoted += hex[byte >> 4];
                quoted += hex[byte & 0xF];
                quoted += '}';
            } else {
                quoted += c;
            }
        }
        }
    }
    quoted += '"';
    return quoted;
}

std::string caseText(std::string_view name, std::initializer_list<CaseField> fields) {
    std::string text(name);
    // A case without values is the bare name, without empty parentheses.
    if (fields.size() == 0) return text;
    text += '(';
    bool first = true;
    for (const CaseField& field : fields) {
        if (!first) text += ", ";
        first = false;
        if (!field.label.empty()) {
            text += field.label;
            text += ": ";
        }
        text += field.value.text;
    }
    text += ')';
    return text;
}

} // namespace Common
