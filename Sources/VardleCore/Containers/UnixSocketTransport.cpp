/*
 * Sends one GET over a new Unix-domain socket and returns the raw bytes the peer sent until it
 * closed. get checks the request path, fixes one deadline for the whole exchange, connects, writes
 * the request and then reads to the end. Before each blocking step the socket's time-out is set
 * from what is left of that deadline, so that the steps together keep to it. Failures come back as
 * TransportError values, and a call leaves nothing behind for the next one.
 */
#include "VardleCore/Containers/UnixSocketTransport.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "Platform/LocalSocket.h"

namespace VardleCore {
namespace {

using Clock = std::chrono::steady_clock;

timeval toTimeval(std::chrono::microseconds span) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(span.count() / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(span.count() % 1000000);
    return tv;
}

// Sets a send or receive time-out to the smaller of the per-operation
// time-out and what is left of the exchange's deadline (at least 1 µs, since
// 0 would mean "wait for ever").
void setTimeout(int fd, int option, std::int64_t timeoutSeconds, Clock::time_point deadline) {
    // Negative once the deadline has passed; the floor below then makes the next call time out
    // almost at once. With 2 s left and a time-out of 3 s the result is 2 s; a time-out of zero or
    // less leaves only the deadline as the bound.
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    if (timeoutSeconds > 0) {
        // The cap comes before the conversion to microseconds, where a huge count of seconds would
        // overflow.
        const std::int64_t seconds = std::min(timeoutSeconds, UnixSocketTransport::maxTimeoutSeconds);
        left = std::min<std::chrono::microseconds>(left, std::chrono::seconds(seconds));
    }
    left = std::max<std::chrono::microseconds>(left, std::chrono::microseconds(1));
    const timeval tv = toTimeval(left);
    (void)::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

// The errno of an operation that timed out: ETIMEDOUT when the exchange's
// deadline is what ran out, else the operation's own.
std::int32_t timeoutErrno(int error, Clock::time_point deadline) {
    if ((error == EAGAIN || error == EWOULDBLOCK) && Clock::now() >= deadline) return ETIMEDOUT;
    return error;
}

} // namespace

UnixSocketTransport::UnixSocketTransport(std::string socketPath, std::int64_t timeoutSeconds)
    : UnixSocketTransport(std::move(socketPath), timeoutSeconds, defaultLimits(timeoutSeconds)) {}

UnixSocketTransport::Limits UnixSocketTransport::defaultLimits(std::int64_t timeoutSeconds) {
    const std::int64_t seconds = std::clamp<std::int64_t>(timeoutSeconds, 0, maxTimeoutSeconds);
    // A time-out of 3 gives a deadline of 6 s; 0 or a negative value gives 1 s.
    return Limits{std::chrono::seconds(std::max<std::int64_t>(1, 2 * seconds)), defaultMaxResponseBytes};
}

UnixSocketTransport::UnixSocketTransport(std::string socketPath, std::int64_t timeoutSeconds, Limits limits)
    : socketPath_(std::move(socketPath)), timeoutSeconds_(timeoutSeconds), limits_(limits) {}

std::string UnixSocketTransport::requestBytes(const std::string& path) {
    // get reads until the peer closes, so the request asks for "Connection: close"; a connection
    // kept open would hold the read until a time-out.
    return "GET " + path +
           " HTTP/1.1\r\n"
           "Host: docker\r\n"
           "Accept: application/json\r\n"
           "User-Agent: QuorvelVardle\r\n"
           "Connection: close\r\n"
           "\r\n";
}

bool UnixSocketTransport::isValidRequestPath(const std::string& path) {
    // A blank would end the path early within the request line, and CR or LF would let it add
    // header lines.
    return !path.empty() && path.front() == '/' && path.find_first_of(" \r\n") == std::string::npos;
}

std::expected<std::string, TransportError> UnixSocketTransport::get(const std::string& path) const {
    if (!isValidRequestPath(path)) {
        return std::unexpected(TransportError::invalidPath());
    }
    const Clock::time_point deadline = Clock::now() + limits_.deadline;

    const Platform::UniqueFd socket = Platform::LocalSocket::make(false);
    if (!socket.valid()) {
        return std::unexpected(TransportError::connectFailed(errno));
    }
    const int fd = socket.get();
    setTimeout(fd, SO_RCVTIMEO, timeoutSeconds_, deadline);
    setTimeout(fd, SO_SNDTIMEO, timeoutSeconds_, deadline);

    if (socketPath_.empty() || socketPath_.size() > maxSocketPathBytes || !Platform::LocalSocket::fits(socketPath_)) {
        return std::unexpected(TransportError::socketPathTooLong());
    }
    if (const int error = Platform::LocalSocket::connect(fd, socketPath_); error != 0) {
        return std::unexpected(TransportError::connectFailed(timeoutErrno(error, deadline)));
    }

    const std::string request = requestBytes(path);
    std::size_t offset = 0;
    while (offset < request.size()) {
        setTimeout(fd, SO_SNDTIMEO, timeoutSeconds_, deadline);
        const ssize_t sent = Platform::LocalSocket::send(fd, request.data() + offset, request.size() - offset);
        if (sent > 0) {
            offset += static_cast<std::size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        // The peer closed its end before taking the whole request: what it
        // sent before closing, possibly nothing, is its answer.
        if (sent < 0 && (errno == EPIPE || errno == ECONNRESET)) break;
        // A send of 0 bytes sets no errno, so EIO stands for it.
        const int error = sent == 0 ? EIO : errno;
        return std::unexpected(TransportError::ioFailed(timeoutErrno(error, deadline)));
    }

    std::string response;
    std::vector<char> buffer(receiveBufferSize);
    for (;;) {
        // Checked on every pass because a peer that drips bytes keeps each recv within its own
        // time-out.
        if (Clock::now() >= deadline) {
            return std::unexpected(TransportError::ioFailed(ETIMEDOUT));
        }
        setTimeout(fd, SO_RCVTIMEO, timeoutSeconds_, deadline);
        const ssize_t received = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (received == 0) break;
        if (received < 0) {
            if (errno == EINTR) continue;
            // A Linux Unix-domain peer that closes without reading the request
            // resets the connection instead of ending it: that is its close.
            if (errno == ECONNRESET) break;
            return std::unexpected(TransportError::ioFailed(timeoutErrno(errno, deadline)));
        }
        // Compared by subtraction, which cannot wrap because response never grows past the cap. An
        // answer of exactly the cap passes; one more byte fails, and what was read is dropped.
        if (static_cast<std::size_t>(received) > limits_.maxResponseBytes - response.size()) {
            return std::unexpected(TransportError::ioFailed(EMSGSIZE));
        }
        response.append(buffer.data(), static_cast<std::size_t>(received));
    }
    // Unparsed: a status line and headers, if the peer sent them, are still in it. It is empty
    // when the peer closed without sending a byte.
    return response;
}

} // namespace VardleCore
