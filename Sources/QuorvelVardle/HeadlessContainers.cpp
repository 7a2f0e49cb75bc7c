/*
 * Builds the container report as one JSON array, a row for each runtime that could be asked. Each
 * detected runtime goes through its engine's container list, disk usage and dangling images, and
 * then through the meter for its disk files. Without the list or the usage a runtime gets no row,
 * while a missing later answer only changes one member's value. The array is returned, and nothing
 * is printed here.
 */
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "QuorvelVardle/HeadlessCommands.h"
#include "VardleCore/Containers/VMDiskMeter.h"
#include "VardleCore/Live/LiveServices.h"

namespace QuorvelVardle {
namespace {

// Byte counts are printed as signed 64-bit values.
std::int64_t signedBytes(std::uint64_t bytes) {
    // The cap comes before the cast, so the result is never negative: a count of 2^63 gives
    // 9223372036854775807.
    return static_cast<std::int64_t>(std::min<std::uint64_t>(bytes, std::numeric_limits<std::int64_t>::max()));
}

} // namespace

Common::Json HeadlessCommands::containers() {
    const VardleCore::RuntimeDetector detector = VardleCore::LiveServices::current().runtimeDetector();
    const VardleCore::VMDiskMeter meter;

    Common::Json report = Common::Json::array();
    for (const auto& runtime : detector.detect()) {
        // Only engines that answered: one that holds its socket without
        // answering in time is left out, as one whose list times out is.
        if (!runtime.isMeasurable()) continue;
        // Runtimes are asked strictly one after another.
        const VardleCore::EngineClient engine = VardleCore::LiveServices::engine(*runtime.socketPath);
        const auto containers = engine.containers();
        // No answer drops the runtime, so a row with 0 running and 0 stopped means nothing was
        // counted, not that the query failed.
        if (!containers) continue;
        const auto usage = engine.diskUsage();
        if (!usage) continue;

        std::int64_t running = 0;
        std::int64_t stopped = 0;
        for (const auto& container : *containers) {
            // Two separate tests: a container for which neither holds adds to neither count, so
            // the two need not sum to the list's length.
            if (container.state == "running") ++running;
            if (container.isStopped()) ++stopped;
        }
        std::vector<std::string> unusedVolumes;
        for (const auto& volume : usage->unusedVolumes()) unusedVolumes.push_back(volume.name);
        // Sorted by name, so the order does not depend on how the engine lists its volumes.
        std::sort(unusedVolumes.begin(), unusedVolumes.end());
        // Failure here keeps the row: danglingImages is then 0, the same as for an empty list.
        const auto dangling = engine.danglingImageIDs();

        Common::Json diskFiles = Common::Json::array();
        for (const auto& file : meter.measure(runtime.diskImagePaths)) {
            diskFiles.push_back({
                {"allocatedBytes", signedBytes(file.allocatedBytes)},
                {"nominalBytes", signedBytes(file.nominalBytes)},
                {"path", file.path},
            });
        }
        // Without a figure the report says -1, which signedBytes cannot produce.
        const auto macDisk = meter.allocatedBytes(runtime);

        report.push_back({
            {"danglingImages", dangling ? static_cast<std::int64_t>(dangling->size()) : std::int64_t{0}},
            {"diskFiles", std::move(diskFiles)},
            {"imageCount", static_cast<std::int64_t>(usage->images.size())},
            {"imagesBytes", usage->imagesSize()},
            {"macDiskBytes", macDisk ? signedBytes(*macDisk) : std::int64_t{-1}},
            {"reclaimableBuildCacheBytes", usage->reclaimableBuildCache()},
            {"running", running},
            {"runtime", runtime.displayName},
            {"socket", *runtime.socketPath},
            {"stopped", stopped},
            {"unusedVolumes", unusedVolumes},
            {"volumeCount", static_cast<std::int64_t>(usage->volumes.size())},
            {"volumesBytes", usage->volumesSize()},
        });
    }
    return report;
}

} // namespace QuorvelVardle
