#pragma once
// One running engine, by socket path, for the life of the application: its
// reads run one at a time, and its last disk-usage reading is reused for 300 s
// unless something changed.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "VardleCore/Containers/ContainerInfo.h"
#include "VardleCore/Containers/DiskUsage.h"
#include "VardleCore/Containers/EngineClient.h"

namespace VardleCore {

struct ContainerCounts {
    std::vector<ContainerInfo> containers; // the engine's order, stopped ones included

    std::size_t running() const;
    std::size_t stopped() const;

    bool operator==(const ContainerCounts&) const = default;
};

struct CachedSizes {
    DiskUsage usage;
    std::vector<std::string> danglingImageIDs;
    std::chrono::system_clock::time_point readAt; // wall time, for display

    bool operator==(const CachedSizes&) const = default;
};

class ContainerService {
public:
    using WallClock = std::function<std::chrono::system_clock::time_point()>;
    using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::chrono::seconds sizeMaxAge{300};

    // Without sizesEngine, engine serves both reads. The age of a reading is
    // measured on monotonicNow, so setting the wall clock back cannot keep a
    // reading fresh. Nothing is read at creation.
    explicit ContainerService(EngineClient engine, std::optional<EngineClient> sizesEngine = std::nullopt,
                              WallClock now = defaultWallClock(),
                              MonotonicClock monotonicNow = defaultMonotonicClock());

    ContainerService(const ContainerService&) = delete;
    ContainerService& operator=(const ContainerService&) = delete;

    // Reads the container list afresh.
    EngineResult<ContainerCounts> counts();
    // The disk usage and dangling images, reused while younger than 300 s
    // unless afterChange is true. A failed read keeps the older reading.
    EngineResult<CachedSizes> sizes(bool afterChange);

    static WallClock defaultWallClock();
    static MonotonicClock defaultMonotonicClock();

private:
    EngineClient engine_;
    EngineClient sizesEngine_;
    WallClock now_;
    MonotonicClock monotonicNow_;

    std::mutex mutex_; // serialises every engine read of this service
    std::optional<CachedSizes> cached_;
    std::chrono::steady_clock::time_point cachedAt_{};
};

} // namespace VardleCore
