/*
 * Gives a failed exchange's error its text form and tells time-outs from other failures.
 */
#include "VardleCore/Containers/TransportError.h"

#include <cerrno>

#include <fmt/format.h>

namespace VardleCore {

std::string TransportError::description() const {
    switch (kind) {
    case Kind::connectFailed:
        return fmt::format("connectFailed({})", code);
    case Kind::ioFailed:
        return fmt::format("ioFailed({})", code);
    case Kind::invalidPath:
        return "invalidPath";
    case Kind::socketPathTooLong:
        return "socketPathTooLong";
    }
    return "invalidPath";
}

bool TransportError::isTimeOut() const {
    // Only these two kinds carry an errno in code; ioFailed(EMSGSIZE), an answer over the size
    // cap, passes here but is no time-out.
    if (kind != Kind::connectFailed && kind != Kind::ioFailed) return false;
    return code == EAGAIN || code == EWOULDBLOCK || code == ETIMEDOUT;
}

} // namespace VardleCore
