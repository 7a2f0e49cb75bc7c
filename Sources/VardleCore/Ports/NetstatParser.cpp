/*
 * Extracts listening TCP sockets, with process name and pid, from netstat text. listeners splits
 * the output and parse handles each line on its own, so a line that does not fit is dropped
 * without affecting the others. parse finds the columns by position up to the process column, then
 * by pattern, because a process name may itself contain blanks. splitAddress separates the port
 * from the local address.
 */
#include "VardleCore/Ports/NetstatParser.h"

#include "Common/Parse.h"

#include <charconv>
#include <limits>
#include <memory>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "Common/Text.h"

namespace VardleCore {
namespace {

// The process column: the name, ":" and the pid, blanks, then a column of
// five lower-case hexadecimal digits.
const icu::RegexPattern* processColumnPattern() {
    // Compiled once and kept for the life of the program. If compiling fails the pointer stays
    // null and parse rejects each line that gets that far.
    static const icu::RegexPattern* const pattern = [] {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError{};
        std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
            icu::UnicodeString::fromUTF8(R"(:(\d+)\s+[0-9a-f]{5}\b)"), 0, parseError, status));
        return U_SUCCESS(status) ? compiled.release() : nullptr;
    }();
    return pattern;
}

// Only the space separates fields, and a run of spaces counts as one. The fields are views into
// line.
std::vector<std::string_view> blankSeparatedFields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        const std::size_t begin = i;
        while (i < line.size() && line[i] != ' ') ++i;
        if (i > begin) fields.push_back(line.substr(begin, i - begin));
    }
    return fields;
}

template <class Int>
std::optional<Int> decimal(std::string_view text) {
    return Common::parseDigits<Int>(text);
}

} // namespace

std::vector<NetstatListener> NetstatParser::listeners(std::string_view output) {
    std::vector<NetstatListener> result;
    for (const auto& line : Common::splitLines(output)) {
        if (auto listener = parse(line)) result.push_back(std::move(*listener));
    }
    return result;
}

std::optional<NetstatListener> NetstatParser::parse(std::string_view line) {
    // Also accepts "tcp4" and "tcp6".
    if (!line.starts_with("tcp")) return std::nullopt;
    if (line.find(" LISTEN ") == std::string_view::npos) return std::nullopt;
    const auto fields = blankSeparatedFields(line);
    if (fields.size() <= 4) return std::nullopt;
    // The fourth field is the local address.
    auto address = splitAddress(fields[3]);
    if (!address) return std::nullopt;
    std::size_t i = 0;
    while (i < fields.size() && fields[i] != "LISTEN") ++i;
    if (i == fields.size()) return std::nullopt;
    // Skips the four columns after the state; the process column starts at the fifth field past
    // LISTEN.
    const std::size_t k = i + 5;
    if (k >= fields.size()) return std::nullopt;
    // Rejoins the split fields so that a name with blanks is whole again; a run of blanks inside
    // it becomes a single one.
    std::string rest;
    for (std::size_t f = k; f < fields.size(); ++f) {
        if (f > k) rest += ' ';
        rest.append(fields[f]);
    }

    const icu::RegexPattern* pattern = processColumnPattern();
    if (pattern == nullptr) return std::nullopt;
    // The text is decoded first so that invalid bytes in a name become replacement characters
    // before ICU sees them.
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(Common::decodeUTF8(rest));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
    // "My App:812 00100" matches at the colon, giving the name "My App" and the pid 812. Requiring
    // the five hexadecimal digits keeps a colon inside a name from ending it early.
    if (U_FAILURE(status) || !matcher || !matcher->find()) return std::nullopt;
    const int32_t start = matcher->start(status);
    const icu::UnicodeString pidText = matcher->group(1, status);
    if (U_FAILURE(status)) return std::nullopt;

    std::string processName;
    // Everything before the matched colon is the name.
    text.tempSubString(0, start).toUTF8String(processName);
    std::string pidUTF8;
    pidText.toUTF8String(pidUTF8);
    // Only ASCII digits read as a decimal number.
    const auto pid = decimal<std::int32_t>(pidUTF8);
    if (!pid) return std::nullopt;
    if (processName.empty()) return std::nullopt;
    return NetstatListener{*pid, std::move(processName), std::move(address->first), address->second};
}

std::optional<std::pair<std::string, std::uint16_t>> NetstatParser::splitAddress(std::string_view text) {
    const auto dot = text.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    std::string_view portText = text.substr(dot + 1);
    if (portText.starts_with('+')) portText.remove_prefix(1);
    // Read as 32 bits so that 65536 is seen as too large and refused, not cut down to 0.
    const auto port = decimal<std::uint32_t>(portText);
    if (!port || *port > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
    return std::pair{std::string(text.substr(0, dot)), static_cast<std::uint16_t>(*port)};
}

} // namespace VardleCore
