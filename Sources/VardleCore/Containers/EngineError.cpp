#include "VardleCore/Containers/EngineError.h"

#include "Common/CaseText.h"

namespace VardleCore {

std::string EngineError::description() const {
    switch (kind) {
    case Kind::http:
        return Common::caseText("http", Common::labeled("status", status));
    case Kind::decoding:
        // The reader's message may quote raw engine bytes: written as a quoted,
        // UTF-8-repaired literal.
        return Common::caseText("decoding", message);
    }
    return {};
}

std::string EngineFailure::description() const {
    return std::visit([](const auto& e) { return e.description(); }, error);
}

std::string EngineFailure::reason() const {
    if (const auto* transport = std::get_if<TransportError>(&error); transport && transport->isTimeOut()) {
        return "it did not answer in time";
    }
    return description();
}

} // namespace VardleCore
