#pragma once
// Reads one complete raw HTTP/1.x answer of an engine: status line, headers and
// a body delimited by chunked coding, Content-Length, or the end of the input.
// Pure functions; nothing here throws.

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>

namespace VardleCore {

struct HTTPResponse {
    std::int64_t status = 0;
    std::map<std::string, std::string> headers; // names lower-cased; the last value wins
    std::string body;                           // bytes, transfer coding removed

    bool operator==(const HTTPResponse&) const = default;
};

struct HTTPError {
    enum class Kind {
        malformed,      // message is "no header end", "bad status line" or "bad chunk size"
        incompleteBody, // the answer ends before the body it announces
    };

    Kind kind = Kind::malformed;
    std::string message; // only for malformed

    static HTTPError malformed(std::string text) { return {Kind::malformed, std::move(text)}; }
    static HTTPError incompleteBody() { return {Kind::incompleteBody, {}}; }

    // malformed("bad status line"), incompleteBody
    std::string description() const;

    bool operator==(const HTTPError&) const = default;
};

struct HTTPResponseParser {
    static std::expected<HTTPResponse, HTTPError> parse(std::string_view data);
    // Removes the chunked transfer coding from a body that begins with its
    // first chunk-size line.
    static std::expected<std::string, HTTPError> decodeChunked(std::string_view data);
};

} // namespace VardleCore
