#include "VardleCore/Containers/UnixSocketTransport.h"

#include <algorithm>
#include <cerrno>

namespace VardleCore {

UnixSocketTransport::UnixSocketTransport(std::string socketPath, std::int64_t timeoutSeconds)
    : UnixSocketTransport(std::move(socketPath), timeoutSeconds,
                          Limits{std::chrono::seconds(std::max<std::int64_t>(1, 2 * timeoutSeconds)),
                                 defaultMaxResponseBytes}) {}

UnixSocketTransport::UnixSocketTransport(std::string socketPath, std::int64_t timeoutSeconds, Limits limits)
    : socketPath_(std::move(socketPath)), timeoutSeconds_(timeoutSeconds), limits_(limits) {}

std::string UnixSocketTransport::requestBytes(const std::string& path) {
    return "GET " + path +
           " HTTP/1.1\r\nHost: docker\r\nAccept: application/json\r\nUser-Agent: QuorvelVardle\r\n"
           "Connection: close\r\n\r\n";
}

bool UnixSocketTransport::isValidRequestPath(const std::string& path) {
    return !path.empty() && path.front() == '/' && path.find_first_of(" \r\n") == std::string::npos;
}

std::expected<std::string, TransportError> UnixSocketTransport::get(const std::string& path) const {
    if (!isValidRequestPath(path)) {
        return std::unexpected(TransportError::invalidPath());
    }
    return std::unexpected(TransportError::connectFailed(ENOSYS));
}

} // namespace VardleCore
