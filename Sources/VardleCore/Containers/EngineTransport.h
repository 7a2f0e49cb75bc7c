#pragma once
// The seam between the engine client and an engine's socket: one GET, answered
// by the raw response bytes (status line, headers, blank line and body, exactly
// as received).

#include <expected>
#include <string>

#include "VardleCore/Containers/TransportError.h"

namespace VardleCore {

class EngineTransport {
public:
    virtual ~EngineTransport() = default;

    // Sends one GET for path (the request target with its query) and returns the
    // whole answer. Called from background threads, possibly several at once.
    virtual std::expected<std::string, TransportError> get(const std::string& path) const = 0;
};

} // namespace VardleCore
