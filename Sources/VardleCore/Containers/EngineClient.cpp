#include "VardleCore/Containers/EngineClient.h"

#include "VardleCore/Containers/UnixSocketTransport.h"

namespace VardleCore {

EngineClient::EngineClient(std::shared_ptr<const EngineTransport> transport) : transport_(std::move(transport)) {}

EngineClient::EngineClient(const std::string& socketPath, std::int64_t timeoutSeconds)
    : transport_(std::make_shared<UnixSocketTransport>(socketPath, timeoutSeconds)) {}

std::string EngineClient::danglingFilterQuery() { return "filters=%7B%22dangling%22:%5B%22true%22%5D%7D"; }

EngineResult<EngineVersion> EngineClient::version() const { return std::unexpected(EngineError::http(0)); }
EngineResult<std::vector<ContainerInfo>> EngineClient::containers() const {
    return std::unexpected(EngineError::http(0));
}
EngineResult<DiskUsage> EngineClient::diskUsage() const { return std::unexpected(EngineError::http(0)); }
EngineResult<std::vector<std::string>> EngineClient::danglingImageIDs() const {
    return std::unexpected(EngineError::http(0));
}
EngineResult<std::optional<std::string>> EngineClient::containerState(const std::string&) const {
    return std::unexpected(EngineError::http(0));
}

} // namespace VardleCore
