#pragma once
// One blocking HTTP/1.1 GET over a fresh connection to an engine's Unix-domain
// stream socket; the answer is complete when the engine closes the connection.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "VardleCore/Containers/EngineTransport.h"

namespace VardleCore {

class UnixSocketTransport final : public EngineTransport {
public:
    // Bounds of one whole exchange, beyond the time-out of each single read and
    // write: an engine that drips bytes or streams without end is cut off.
    struct Limits {
        std::chrono::milliseconds deadline; // the whole exchange, connect to close
        std::size_t maxResponseBytes;       // larger answers fail with ioFailed(EMSGSIZE)
    };

    static constexpr std::size_t defaultMaxResponseBytes = 64u * 1024u * 1024u;
    static constexpr std::size_t receiveBufferSize = 65536;
    // The longest socket path accepted, in bytes (one byte of the address's
    // path field stays for the terminating NUL on every platform we serve).
    static constexpr std::size_t maxSocketPathBytes = 103;

    // Time-outs beyond this many seconds are taken as this many.
    static constexpr std::int64_t maxTimeoutSeconds = 1'000'000;

    // A deadline of twice the time-out (at least 1 s) and a 64 MiB cap.
    static Limits defaultLimits(std::int64_t timeoutSeconds);

    // With defaultLimits(timeoutSeconds).
    UnixSocketTransport(std::string socketPath, std::int64_t timeoutSeconds);
    UnixSocketTransport(std::string socketPath, std::int64_t timeoutSeconds, Limits limits);

    const std::string& socketPath() const { return socketPath_; }
    const Limits& limits() const { return limits_; }

    std::expected<std::string, TransportError> get(const std::string& path) const override;

    // The exact request bytes sent for path (no path check).
    static std::string requestBytes(const std::string& path);
    // True when path begins with "/" and holds no blank, CR or LF.
    static bool isValidRequestPath(const std::string& path);

private:
    std::string socketPath_;
    std::int64_t timeoutSeconds_;
    Limits limits_;
};

} // namespace VardleCore
