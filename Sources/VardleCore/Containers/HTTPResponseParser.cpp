#include "VardleCore/Containers/HTTPResponseParser.h"

#include "Common/CaseMapping.h"

#include <charconv>
#include <limits>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>

#include "Common/Text.h"

namespace VardleCore {
namespace {

constexpr std::string_view lineEnd = "\r\n";
constexpr std::string_view headerEnd = "\r\n\r\n";

// Removes blanks, tabs and the other space separators (Unicode Zs) from both
// ends of valid UTF-8 text; line breaks stay.
bool isTrimmed(UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; }

std::string trimSpaces(std::string_view text) {
    const auto isAsciiTrimmed = [](char c) { return c == ' ' || c == '\t'; };
    bool ascii = true;
    for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
        const std::size_t first = [&] {
            std::size_t i = 0;
            while (i < text.size() && isAsciiTrimmed(text[i])) ++i;
            return i;
        }();
        std::size_t last = text.size();
        while (last > first && isAsciiTrimmed(text[last - 1])) --last;
        return std::string(text.substr(first, last - first));
    }
    const icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    std::int32_t start = 0;
    while (start < unicode.length() && isTrimmed(unicode.char32At(start))) {
        start = unicode.moveIndex32(start, 1);
    }
    std::int32_t end = unicode.length();
    while (end > start) {
        const std::int32_t previous = unicode.moveIndex32(end, -1);
        if (!isTrimmed(unicode.char32At(previous))) break;
        end = previous;
    }
    std::string result;
    unicode.tempSubStringBetween(start, end).toUTF8String(result);
    return result;
}

using Common::lowercased;

// An optional "+" or "-" followed by one or more digits of the base and
// nothing else, within the signed 64-bit range.
std::optional<std::int64_t> parseInteger(std::string_view text, int base) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        const bool digit = (c >= '0' && c <= '9') ||
                           (base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
        if (!digit) return std::nullopt;
    }
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    constexpr auto maxPositive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        if (magnitude > maxPositive + 1) return std::nullopt;
        if (magnitude == maxPositive + 1) return std::numeric_limits<std::int64_t>::min();
        return -static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > maxPositive) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

// Splits at CR LF pairs only; a lone CR or LF stays inside its line.
std::vector<std::string_view> splitAtLineEnds(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t found = text.find(lineEnd, start);
        if (found == std::string_view::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, found - start));
        start = found + lineEnd.size();
    }
}

// The status of a status line: at least two words separated by runs of
// blanks, the first beginning with "HTTP/1.", the second a decimal integer.
std::optional<std::int64_t> parseStatusLine(std::string_view line) {
    auto skipBlanks = [&line] {
        while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    };
    auto takeWord = [&line] {
        const std::size_t end = std::min(line.find(' '), line.size());
        std::string_view word = line.substr(0, end);
        line.remove_prefix(end);
        return word;
    };
    skipBlanks();
    const std::string_view version = takeWord();
    skipBlanks();
    const std::string_view code = takeWord();
    if (version.empty() || code.empty() || !version.starts_with("HTTP/1.")) return std::nullopt;
    return parseInteger(code, 10);
}

} // namespace

std::string HTTPError::description() const {
    switch (kind) {
    case Kind::malformed:
        return fmt::format("malformed(\"{}\")", message);
    case Kind::incompleteBody:
        return "incompleteBody";
    }
    return {};
}

std::expected<HTTPResponse, HTTPError> HTTPResponseParser::parse(std::string_view data) {
    const std::size_t end = data.find(headerEnd);
    if (end == std::string_view::npos) {
        return std::unexpected(HTTPError::malformed("no header end"));
    }
    const std::string head = Common::decodeUTF8(data.substr(0, end));
    const std::string_view rest = data.substr(end + headerEnd.size());

    const std::vector<std::string_view> lines = splitAtLineEnds(head);
    const std::optional<std::int64_t> status = parseStatusLine(lines.front());
    if (!status) {
        return std::unexpected(HTTPError::malformed("bad status line"));
    }

    HTTPResponse response;
    response.status = *status;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        response.headers[lowercased(line.substr(0, colon))] = trimSpaces(line.substr(colon + 1));
    }

    if (const auto coding = response.headers.find("transfer-encoding");
        coding != response.headers.end() && lowercased(coding->second).find("chunked") != std::string::npos) {
        auto body = decodeChunked(rest);
        if (!body) return std::unexpected(body.error());
        response.body = std::move(*body);
        return response;
    }
    if (const auto length = response.headers.find("content-length"); length != response.headers.end()) {
        // A negative length is taken like a missing one: the whole rest is the body.
        if (const auto n = parseInteger(length->second, 10); n && *n >= 0) {
            if (rest.size() < static_cast<std::uint64_t>(*n)) {
                return std::unexpected(HTTPError::incompleteBody());
            }
            response.body = std::string(rest.substr(0, static_cast<std::size_t>(*n)));
            return response;
        }
    }
    response.body = std::string(rest);
    return response;
}

std::expected<std::string, HTTPError> HTTPResponseParser::decodeChunked(std::string_view data) {
    std::string output;
    std::size_t position = 0;
    for (;;) {
        const std::size_t lineStop = data.find(lineEnd, position);
        if (lineStop == std::string_view::npos) {
            return std::unexpected(HTTPError::incompleteBody());
        }
        const std::string sizeLine = Common::decodeUTF8(data.substr(position, lineStop - position));
        // The first run of characters other than ";": a chunk extension is ignored.
        const std::size_t first = sizeLine.find_first_not_of(';');
        std::string_view sizeText;
        if (first != std::string::npos) {
            const std::size_t stop = std::min(sizeLine.find(';', first), sizeLine.size());
            sizeText = std::string_view(sizeLine).substr(first, stop - first);
        }
        const std::optional<std::int64_t> size = parseInteger(trimSpaces(sizeText), 16);
        if (!size || *size < 0) {
            return std::unexpected(HTTPError::malformed("bad chunk size"));
        }
        if (*size == 0) {
            return output;
        }
        const std::size_t dataStart = lineStop + lineEnd.size();
        const std::size_t available = data.size() - dataStart;
        if (available < 2 || available - 2 < static_cast<std::uint64_t>(*size)) {
            return std::unexpected(HTTPError::incompleteBody());
        }
        const auto chunkSize = static_cast<std::size_t>(*size);
        output.append(data.substr(dataStart, chunkSize));
        // The chunk's closing two bytes are skipped without being examined.
        position = dataStart + chunkSize + 2;
    }
}

} // namespace VardleCore
