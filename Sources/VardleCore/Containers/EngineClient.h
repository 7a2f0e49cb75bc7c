#pragma once
// The one reader of a container engine's API: version, containers, disk usage,
// dangling images and one container's state. Read-only (every request a GET).
// Each read asks "/version" first for the API version of its path, unless the
// client shares an ApiVersionMemo: then the version learnt once is reused
// until a versioned request fails.

#include <memory>
#include <mutex>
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

// The API version one engine last gave, shared by the clients of that engine.
// Some engines answer "/version" slowly (one of them runs its helper programs
// for it, seconds on a busy machine) while they list containers at once, so a
// client that reads every refresh learns it once, from the "Api-Version"
// header of "/_ping" where the engine sends one, else from "/version".
class ApiVersionMemo {
public:
    std::optional<std::string> get() const;
    void set(std::string apiVersion);
    void forget();

private:
    mutable std::mutex mutex_;
    std::optional<std::string> apiVersion_;
};

class EngineClient {
public:
    // With memo, the API version is read once and kept there; a versioned
    // request that fails (no answer, or a status other than the expected)
    // forgets it, so the next read asks "/version" again.
    explicit EngineClient(std::shared_ptr<const EngineTransport> transport,
                          std::shared_ptr<ApiVersionMemo> memo = nullptr);
    // The same over a UnixSocketTransport with its default limits.
    EngineClient(const std::string& socketPath, std::int64_t timeoutSeconds,
                 std::shared_ptr<ApiVersionMemo> memo = nullptr);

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
    // "/v" + the API version: from the memo, else "/_ping" or "/version".
    EngineResult<std::string> versionPrefix() const;
    // The memo forgets the version after a versioned request that failed.
    template <class T>
    EngineResult<T> forgettingVersionOnFailure(EngineResult<T> result) const;

    std::shared_ptr<const EngineTransport> transport_;
    std::shared_ptr<ApiVersionMemo> memo_;
};

} // namespace VardleCore
