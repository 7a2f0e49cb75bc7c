// libFuzzer target: any bytes as an engine's raw answer. The parser must
// return a response or an error, never crash, hang or read out of bounds;
// a parsed body never holds more bytes than the input.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "VardleCore/Containers/HTTPResponseParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (const auto response = VardleCore::HTTPResponseParser::parse(input)) {
        if (response->body.size() > input.size()) std::abort();
    } else if (response.error().description().empty()) {
        std::abort();
    }
    if (const auto body = VardleCore::HTTPResponseParser::decodeChunked(input)) {
        if (body->size() > input.size()) std::abort();
    }
    return 0;
}
