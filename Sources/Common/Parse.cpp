/*
 * Splits text in one forward pass into views of the caller's text, which must outlive them.
 */
#include "Common/Parse.h"

namespace Common {

std::vector<std::string_view> splitBlanks(std::string_view text) {
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        const std::size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
        // Trailing blanks leave i at start, so they add no field.
        if (i > start) fields.push_back(text.substr(start, i - start));
    }
    return fields;
}

} // namespace Common
