#include "VardleCore/Containers/HTTPResponseParser.h"

#include <fmt/format.h>

namespace VardleCore {

std::string HTTPError::description() const {
    switch (kind) {
    case Kind::malformed:
        return fmt::format("malformed(\"{}\")", message);
    case Kind::incompleteBody:
        return "incompleteBody";
    }
    return {};
}

std::expected<HTTPResponse, HTTPError> HTTPResponseParser::parse(std::string_view) {
    return std::unexpected(HTTPError::malformed("no header end"));
}

std::expected<std::string, HTTPError> HTTPResponseParser::decodeChunked(std::string_view) {
    return std::unexpected(HTTPError::incompleteBody());
}

} // namespace VardleCore
