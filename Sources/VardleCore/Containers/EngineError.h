#pragma once
// The engine client's own error, and the union of every error an engine call
// can give (transport, HTTP, engine, JSON).

#include <cstdint>
#include <expected>
#include <string>
#include <variant>

#include "Common/Json.h"
#include "VardleCore/Containers/HTTPResponseParser.h"
#include "VardleCore/Containers/TransportError.h"

namespace VardleCore {

struct EngineError {
    enum class Kind {
        http,     // the engine answered with a status other than the accepted one
        decoding, // the body does not read as the expected record
    };

    Kind kind = Kind::http;
    std::int64_t status = 0; // for http
    std::string message;     // for decoding

    static EngineError http(std::int64_t statusCode) { return {Kind::http, statusCode, {}}; }
    static EngineError decoding(std::string text) { return {Kind::decoding, 0, std::move(text)}; }

    // http(status: 404), decoding("...")
    std::string description() const;

    bool operator==(const EngineError&) const = default;
};

// Whatever an engine call can fail with. Common::JsonError appears only from
// EngineClient::containerState (an inspect answer that does not read).
struct EngineFailure {
    std::variant<TransportError, HTTPError, EngineError, Common::JsonError> error;

    EngineFailure(TransportError e) : error(std::move(e)) {}       // NOLINT: implicit on purpose
    EngineFailure(HTTPError e) : error(std::move(e)) {}            // NOLINT
    EngineFailure(EngineError e) : error(std::move(e)) {}          // NOLINT
    EngineFailure(Common::JsonError e) : error(std::move(e)) {}    // NOLINT

    // The text form of the error it holds.
    std::string description() const;
    // What a user is told: "it did not answer in time" for a time-out, else
    // the text form.
    std::string reason() const;

    bool operator==(const EngineFailure&) const = default;
};

template <class T>
using EngineResult = std::expected<T, EngineFailure>;

} // namespace VardleCore
