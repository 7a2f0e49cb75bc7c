/*
 * Reads each disk image's metadata with stat and adds up the space its blocks take.
 */
#include "VardleCore/Containers/VMDiskMeter.h"

#include <sys/stat.h>

namespace VardleCore {

std::vector<DiskFile> VMDiskMeter::measure(const std::vector<std::string>& paths) const {
    std::vector<DiskFile> files;
    for (const auto& path : paths) {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        // st_blocks counts 512-byte units whatever the file system's block size: a sparse image
        // with 8 blocks takes 4096 bytes, however large its st_size.
        files.push_back(DiskFile{path, static_cast<std::uint64_t>(info.st_blocks) * 512u,
                                 static_cast<std::uint64_t>(info.st_size)});
    }
    return files;
}

std::optional<std::uint64_t> VMDiskMeter::allocatedBytes(const RuntimeInfo& runtime) const {
    const auto files = measure(runtime.diskImagePaths);
    // Tells "nothing could be measured" apart from images that occupy 0 bytes.
    if (files.empty()) return std::nullopt;
    std::uint64_t total = 0;
    for (const auto& file : files) total += file.allocatedBytes;
    return total;
}

} // namespace VardleCore
