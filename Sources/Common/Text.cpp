/*
 * Decodes, checks, splits and trims text that may hold ill-formed UTF-8. nextScalar is the shared
 * decoding step: it takes at least one byte each time, so loops advancing by its length come to an
 * end, and it marks a bad sequence for its caller to replace, reject or keep. Line splitting and
 * blank trimming compare bytes directly, and prefixCharacters decodes first, then has ICU find the
 * character boundaries.
 */
#include "Common/Text.h"

#include <cstdint>

#include <memory>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

namespace Common {
namespace {

// Lies above U+10FFFF, so no decoded scalar can equal it.
constexpr char32_t invalidScalar = 0xFFFFFFFF;

struct Scalar {
    char32_t value;     // invalidScalar for an ill-formed sequence
    std::size_t length; // bytes taken: the whole scalar, or the maximal ill-formed subpart
};

bool isContinuation(unsigned char byte) { return byte >= 0x80 && byte <= 0xBF; }

// Reads the scalar at position `at` (which must be inside the text). An
// ill-formed sequence takes its maximal subpart: the longest prefix of a
// well-formed sequence, or the single byte when no well-formed sequence
// starts with it (Unicode, chapter 3, "U+FFFD Substitution of Maximal Subparts").
Scalar nextScalar(std::string_view text, std::size_t at) {
    auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byteAt(at);
    if (lead < 0x80) return {lead, 1};

    // Only the second byte has limits that depend on the lead, so they start as the full
    // continuation range and are narrowed for four leads. Stray continuation bytes, C0, C1 and
    // anything from F5 up can start no sequence and are taken singly.
    std::size_t length = 0;
    unsigned char secondLow = 0x80;
    unsigned char secondHigh = 0xBF;
    char32_t value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        if (lead == 0xE0) secondLow = 0xA0;  // no overlong forms
        if (lead == 0xED) secondHigh = 0x9F; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xF0) secondLow = 0x90;  // no overlong forms
        if (lead == 0xF4) secondHigh = 0x8F; // nothing above U+10FFFF
    } else {
        return {invalidScalar, 1};
    }

    std::size_t taken = 1;
    // E2 82 AC builds 0x2, 0x82, then 0x20AC. In E2 82 41 the third byte does not fit, so two
    // bytes are taken as ill-formed and 41 is read next as a scalar of its own.
    for (; taken < length; ++taken) {
        if (at + taken >= text.size()) return {invalidScalar, taken};
        const unsigned char byte = byteAt(at + taken);
        const bool fits = taken == 1 ? (byte >= secondLow && byte <= secondHigh) : isContinuation(byte);
        if (!fits) return {invalidScalar, taken};
        value = (value << 6) | (byte & 0x3F);
    }
    return {value, length};
}

bool isWhitespaceOrNewline(char32_t scalar) {
    // The marker is not a code point, so it is turned away before the ICU lookup. Ill-formed bytes
    // therefore count as content and stop the trimming.
    if (scalar == invalidScalar) return false;
    // Unicode classes these as control characters, not separators, so the category switch below
    // would miss them.
    if ((scalar >= 0x09 && scalar <= 0x0D) || scalar == 0x85) return true;
    switch (u_charType(static_cast<UChar32>(scalar))) {
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
        return true;
    default:
        return false;
    }
}

bool isTabOrSpaceSeparator(char32_t scalar) {
    if (scalar == invalidScalar) return false;
    return scalar == '\t' || u_charType(static_cast<UChar32>(scalar)) == U_SPACE_SEPARATOR;
}

// The text without the scalars that trimmed(scalar) holds at either end.
template <class Trimmed>
std::string trimScalars(std::string_view text, Trimmed trimmed) {
    // Walk forward once, remembering where the last kept scalar ends.
    std::size_t start = text.size();
    std::size_t end = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const Scalar scalar = nextScalar(text, at);
        // Each kept scalar moves end past itself, so trimmable scalars between two kept ones stay
        // in the result.
        if (!trimmed(scalar.value)) {
            // A start equal to the size means nothing was kept yet; at is smaller than the size
            // here, so the two cannot be confused.
            if (start == text.size()) start = at;
            end = at + scalar.length;
        }
        at += scalar.length;
    }
    // Holds for empty text and for text trimmed away entirely, where start is still the size and
    // end is 0.
    if (start >= end) return {};
    return std::string(text.substr(start, end - start));
}

// The number of bytes of the newline character at `at`, or 0.
std::size_t newlineLength(std::string_view text, std::size_t at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte == '\n' || byte == '\r' || byte == '\v' || byte == '\f') return 1;
    // The length is checked before a later byte is read, so a sequence cut off by the end of the
    // text is no newline.
    if (byte == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x85) return 2;
    if (byte == 0xE2 && at + 2 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x80) {
        const auto third = static_cast<unsigned char>(text[at + 2]);
        if (third == 0xA8 || third == 0xA9) return 3;
    }
    return 0;
}

} // namespace

std::string decodeUTF8(std::string_view bytes) {
    std::string result;
    // Only a first guess: one ill-formed byte becomes three bytes, so the result can outgrow it.
    result.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        const Scalar scalar = nextScalar(bytes, at);
        if (scalar.value == invalidScalar) result += "\xEF\xBF\xBD";
        else result.append(bytes.substr(at, scalar.length));
        at += scalar.length;
    }
    return result;
}

bool isValidUTF8(std::string_view bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (static_cast<unsigned char>(bytes[at]) < 0x80) { // ASCII, the common case
            ++at;
            continue;
        }
        const Scalar scalar = nextScalar(bytes, at);
        if (scalar.value == invalidScalar) return false;
        at += scalar.length;
    }
    return true;
}

std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t length = newlineLength(text, at);
        if (length == 0) {
            // Stepping by single bytes is enough, because no continuation byte equals a first byte
            // that newlineLength looks for.
            ++at;
            continue;
        }
        // CR and LF are two breaks here, but the empty line between them is dropped, so CRLF acts
        // as one: "a\r\n\nb" gives "a" and "b".
        if (at > start) lines.emplace_back(text.substr(start, at - start));
        at += length;
        start = at;
    }
    if (text.size() > start) lines.emplace_back(text.substr(start));
    return lines;
}

std::string trimBlanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

std::string trimSpaceSeparators(std::string_view text) { return trimScalars(text, isTabOrSpaceSeparator); }

std::string trimWhitespaceAndNewlines(std::string_view text) { return trimScalars(text, isWhitespaceOrNewline); }

std::string prefixCharacters(std::string_view bytes, std::size_t count) {
    // The UText refers to these bytes without copying them, so text must stay alive and unchanged
    // while the iterator is in use.
    const std::string text = decodeUTF8(bytes);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_FAILURE(status) || !characters || utext == nullptr) {
        if (utext != nullptr) utext_close(utext);
        return text.substr(0, count); // ASCII-safe fallback; never reached with a working ICU
    }
    characters->setText(utext, status);
    // Boundaries in a UTF-8 UText are byte offsets, so end can cut text directly. With a count of
    // 0 the loop does not run and the result is empty.
    std::int32_t end = characters->first();
    for (std::size_t taken = 0; taken < count; ++taken) {
        const std::int32_t next = characters->next();
        if (next == icu::BreakIterator::DONE) {
            end = static_cast<std::int32_t>(text.size());
            break;
        }
        end = next;
    }
    utext_close(utext);
    return text.substr(0, static_cast<std::size_t>(end));
}

} // namespace Common
