#pragma once
// The bytes the runtimes' virtual-machine disk images occupy on this machine's
// disk (allocated blocks × 512) and their nominal sizes. Reads file metadata
// only; never opens an image.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "VardleCore/Containers/RuntimeDetector.h"

namespace VardleCore {

struct DiskFile {
    std::string path;                // as given
    std::uint64_t allocatedBytes = 0; // st_blocks × 512
    std::uint64_t nominalBytes = 0;   // st_size

    bool operator==(const DiskFile&) const = default;
};

struct VMDiskMeter {
    // One entry per path that names a regular file (following links), in order;
    // missing, unreadable and non-regular paths are left out.
    std::vector<DiskFile> measure(const std::vector<std::string>& paths) const;
    // The sum of the allocated bytes of the runtime's disk images; absent when
    // none of them could be measured.
    std::optional<std::uint64_t> allocatedBytes(const RuntimeInfo& runtime) const;
};

} // namespace VardleCore
