#include "VardleCore/Containers/TransportError.h"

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

} // namespace VardleCore
