#pragma once
// The error of one failed exchange with a container engine over its socket.

#include <cstdint>
#include <string>

namespace VardleCore {

struct TransportError {
    enum class Kind {
        connectFailed,     // creating or connecting the socket failed (errno in code)
        ioFailed,          // a write or read failed (errno in code); also an exchange that ran
                           // past its overall deadline (ETIMEDOUT) or an answer larger than the
                           // size cap (EMSGSIZE)
        invalidPath,       // the request path was refused; no socket was created
        socketPathTooLong, // the socket path is empty or does not fit a socket address
    };

    Kind kind = Kind::invalidPath;
    std::int32_t code = 0; // errno for connectFailed and ioFailed, else 0

    static TransportError connectFailed(std::int32_t error) { return {Kind::connectFailed, error}; }
    static TransportError ioFailed(std::int32_t error) { return {Kind::ioFailed, error}; }
    static TransportError invalidPath() { return {Kind::invalidPath, 0}; }
    static TransportError socketPathTooLong() { return {Kind::socketPathTooLong, 0}; }

    // "connectFailed(111)", "ioFailed(11)", "invalidPath", "socketPathTooLong".
    std::string description() const;
    // A send, receive or connect time-out, or the exchange's deadline: the
    // engine did not answer in time.
    bool isTimeOut() const;

    bool operator==(const TransportError&) const = default;
};

} // namespace VardleCore
