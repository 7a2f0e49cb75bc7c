/*
 * Answers count and size requests for one engine and keeps the last size reading. Both requests
 * hold the same mutex for the whole engine exchange, so a slow size reading also holds back a
 * count. Counts go to the engine each time; sizes go there only when the stored reading is
 * missing, too old or overruled by afterChange.
 */
#include "VardleCore/Containers/ContainerService.h"

namespace VardleCore {

std::size_t ContainerCounts::running() const {
    std::size_t n = 0;
    for (const auto& c : containers) n += c.isRunning() ? 1 : 0;
    return n;
}

std::size_t ContainerCounts::stopped() const {
    std::size_t n = 0;
    for (const auto& c : containers) n += c.isStopped() ? 1 : 0;
    return n;
}

// engine is copied, not moved, because the next initialiser may still read it.
ContainerService::ContainerService(EngineClient engine, std::optional<EngineClient> sizesEngine, WallClock now,
                                   MonotonicClock monotonicNow)
    : engine_(engine), sizesEngine_(sizesEngine ? *sizesEngine : engine), now_(std::move(now)),
      monotonicNow_(std::move(monotonicNow)) {}

ContainerService::WallClock ContainerService::defaultWallClock() {
    return [] { return std::chrono::system_clock::now(); };
}

ContainerService::MonotonicClock ContainerService::defaultMonotonicClock() {
    return [] { return std::chrono::steady_clock::now(); };
}

EngineResult<ContainerCounts> ContainerService::counts() {
    std::lock_guard lock(mutex_);
    auto list = engine_.containers();
    if (!list) return std::unexpected(list.error());
    return ContainerCounts{std::move(*list)};
}

EngineResult<CachedSizes> ContainerService::sizes(bool afterChange) {
    std::lock_guard lock(mutex_);
    // cachedAt_ means something only once cached_ is set, hence the order of the tests. A reading
    // 299 s old is reused; at exactly 300 s it is read again.
    if (!afterChange && cached_ && monotonicNow_() - cachedAt_ < sizeMaxAge) {
        return *cached_;
    }
    auto usage = sizesEngine_.diskUsage();
    if (!usage) return std::unexpected(usage.error());
    auto dangling = sizesEngine_.danglingImageIDs();
    if (!dangling) return std::unexpected(dangling.error());
    // Stored only after both reads succeeded, so usage and dangling images come from the same
    // round.
    cached_ = CachedSizes{std::move(*usage), std::move(*dangling), now_()};
    cachedAt_ = monotonicNow_();
    return *cached_;
}

} // namespace VardleCore
