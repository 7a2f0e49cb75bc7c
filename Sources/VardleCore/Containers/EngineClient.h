#pragma once
// The one reader of a container engine's API: version, containers, disk usage,
// dangling images and one container's state. Read-only (every request a GET);
// keeps nothing between calls.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VardleCore/Containers/ContainerInfo.h"
#include "VardleCore/Containers/DiskUsage.h"
#include "VardleCore/Containers/EngineError.h"
#include "VardleCore/Containers/EngineTransport.h"

namespace VardleCore {

struct EngineVersion {
    std::string version;    // "Version"
    std::string apiVersion; // "ApiVersion"

    bool operator==(const EngineVersion&) const = default;
};

class EngineClient {
public:
    explicit EngineClient(std::shared_ptr<const EngineTransport> transport);
    // The same over a UnixSocketTransport with its default limits.
    EngineClient(const std::string& socketPath, std::int64_t timeoutSeconds);

    // One exchange: "/version".
    EngineResult<EngineVersion> version() const;
    // Every container, stopped ones included, in the engine's order.
    EngineResult<std::vector<ContainerInfo>> containers() const;
    EngineResult<DiskUsage> diskUsage() const;
    // The ids of the untagged images, in the engine's order.
    EngineResult<std::vector<std::string>> danglingImageIDs() const;
    // The state word of one container; absent when the engine answers 404.
    // An inspect body that does not read fails with Common::JsonError.
    EngineResult<std::optional<std::string>> containerState(const std::string& id) const;

    // The query of the dangling-image request:
    // filters=%7B%22dangling%22:%5B%22true%22%5D%7D
    static std::string danglingFilterQuery();

private:
    std::shared_ptr<const EngineTransport> transport_;
};

} // namespace VardleCore
