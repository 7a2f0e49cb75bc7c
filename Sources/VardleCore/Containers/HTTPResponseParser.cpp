/*
 * Turns the raw bytes of one HTTP/1.x answer into a status, a header map and a plain body. The
 * parser cuts the input at the first blank line, takes the status from the first line of the head
 * and the fields from the lines after it. The headers then choose how the body is delimited:
 * chunked coding first, then a usable Content-Length, else all remaining bytes. Failures come back
 * as HTTPError values, and no state is kept between calls.
 */
#include "VardleCore/Containers/HTTPResponseParser.h"

#include "Common/CaseMapping.h"

#include <optional>
#include <vector>

#include <fmt/format.h>

#include "Common/Parse.h"
#include "Common/Text.h"

namespace VardleCore {
namespace {

constexpr std::string_view lineEnd = "\r\n";
constexpr std::string_view headerEnd = "\r\n\r\n";

using Common::lowercased;

// Splits at CR LF pairs only; a lone CR or LF stays inside its line.
std::vector<std::string_view> splitAtLineEnds(std::string_view text) {
    // The result has at least one element, even for empty text, so a caller may take front()
    // without a check.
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
        // find gives npos when no blank is left; min turns that into the rest of the line. An
        // exhausted line yields an empty word, which the check below rejects.
        const std::size_t end = std::min(line.find(' '), line.size());
        std::string_view word = line.substr(0, end);
        line.remove_prefix(end);
        return word;
    };
    skipBlanks();
    const std::string_view version = takeWord();
    skipBlanks();
    const std::string_view code = takeWord();
    // "HTTP/1.1 404 Not Found" gives the words "HTTP/1.1" and "404"; the reason phrase is never
    // looked at.
    if (version.empty() || code.empty() || !version.starts_with("HTTP/1.")) return std::nullopt;
    return Common::parseSignedDigits<std::int64_t>(code, 10);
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
    // Only the head is decoded as text. The body is cut from the raw bytes, so binary content
    // keeps its bytes and its length still agrees with Content-Length. The lines below are views
    // into this string, which must outlive them.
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
        // A line without a colon is skipped rather than failing the answer. The split is at the
        // first colon, so later ones stay in the value.
        if (colon == std::string_view::npos) continue;
        response.headers[lowercased(line.substr(0, colon))] = Common::trimSpaceSeparators(line.substr(colon + 1));
    }

    // Chunked coding is tested before Content-Length and wins when both are present. The substring
    // test also accepts a list such as "gzip, chunked", of which only the chunking is removed.
    if (const auto coding = response.headers.find("transfer-encoding");
        coding != response.headers.end() && lowercased(coding->second).find("chunked") != std::string::npos) {
        auto body = decodeChunked(rest);
        if (!body) return std::unexpected(body.error());
        response.body = std::move(*body);
        return response;
    }
    if (const auto length = response.headers.find("content-length"); length != response.headers.end()) {
        // A negative length is taken like a missing one: the whole rest is the body.
        if (const auto n = Common::parseSignedDigits<std::int64_t>(length->second, 10); n && *n >= 0) {
            if (rest.size() < static_cast<std::uint64_t>(*n)) {
                return std::unexpected(HTTPError::incompleteBody());
            }
            // Bytes beyond the announced length are dropped.
            response.body = std::string(rest.substr(0, static_cast<std::size_t>(*n)));
            return response;
        }
    }
    response.body = std::string(rest);
    return response;
}

// Each round reads a size line, then copies that many bytes. With "5\r\nhello\r\n0\r\n\r\n" the
// first size line stops at 1, the data starts at 3, and the next round begins at 3 + 5 + 2 = 10,
// on the "0".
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
        const std::optional<std::int64_t> size = Common::parseSignedDigits<std::int64_t>(Common::trimSpaceSeparators(sizeText), 16);
        if (!size || *size < 0) {
            return std::unexpected(HTTPError::malformed("bad chunk size"));
        }
        // The zero chunk ends the body; whatever follows it, trailer fields included, is not read.
        if (*size == 0) {
            return output;
        }
        const std::size_t dataStart = lineStop + lineEnd.size();
        const std::size_t available = data.size() - dataStart;
        // Testing for 2 first keeps the unsigned subtraction from wrapping, and subtracting there
        // avoids adding 2 to a huge announced size.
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
