#include "VardleCore/Containers/EngineError.h"

#include <fmt/format.h>

namespace VardleCore {

std::string EngineError::description() const {
    switch (kind) {
    case Kind::http:
        return fmt::format("http(status: {})", status);
    case Kind::decoding:
        return fmt::format("decoding(\"{}\")", message);
    }
    return {};
}

std::string EngineFailure::description() const {
    return std::visit([](const auto& e) { return e.description(); }, error);
}

} // namespace VardleCore
