#pragma once
// One engine's disk-usage report ("/system/df"), in either of its two shapes.
// A size of -1 is one the engine did not give; negative sizes count as 0.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "Common/Json.h"

namespace VardleCore {

struct DiskUsage {
    struct Image {
        std::string id;                // "Id", required
        std::vector<std::string> tags; // "RepoTags"
        std::int64_t size = -1;        // "Size"
        std::int64_t containers = 0;   // "Containers"

        bool operator==(const Image&) const = default;
    };

    struct Container {
        std::string id;                 // "Id", required
        std::vector<std::string> names; // "Names"
        std::string state;              // "State"
        std::int64_t sizeRw = -1;       // "SizeRw"

        bool operator==(const Container&) const = default;
    };

    struct Volume {
        std::string name;                     // "Name", required
        std::optional<std::int64_t> refCount; // "UsageData"."RefCount"; absent = unknown (also when negative)
        std::int64_t size = -1;               // "UsageData"."Size"

        // The reference count is known and 0.
        bool isUnused() const { return refCount.has_value() && *refCount == 0; }

        bool operator==(const Volume&) const = default;
    };

    struct BuildCacheEntry {
        std::string id;         // "ID"
        std::int64_t size = 0;  // "Size" (missing: 0)
        bool inUse = false;     // "InUse"

        bool operator==(const BuildCacheEntry&) const = default;
    };

    std::vector<Image> images;
    std::vector<Container> containers;
    std::vector<Volume> volumes;
    std::vector<BuildCacheEntry> buildCache;

    // Sums of the sizes clamped at 0; a sum that would pass the signed 64-bit
    // range stays at its largest value.
    std::int64_t imagesSize() const;
    std::int64_t volumesSize() const;
    std::int64_t reclaimableBuildCache() const;
    std::vector<Volume> unusedVolumes() const;
    std::vector<Container> stoppedContainers() const;

    // Reads the JSON body of "/system/df"; any failure fails the whole report.
    static std::expected<DiskUsage, Common::JsonError> fromJson(const Common::Json& value);

    bool operator==(const DiskUsage&) const = default;
};

} // namespace VardleCore
