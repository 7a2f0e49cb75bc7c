#pragma once
// A file system object named by (device, inode).

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <sys/stat.h>

#include "Common/Hashing.h"
#include "Common/Json.h"

namespace QuorvelProcess {

struct FileIdentity {
    std::uint64_t device = 0; // the full unsigned device number, never sign-extended
    std::uint64_t inode = 0;

    FileIdentity() = default;
    FileIdentity(std::uint64_t device_, std::uint64_t inode_) : device(device_), inode(inode_) {}
    // From a file-status record: st_dev as an unsigned number (zero-extended), st_ino.
    explicit FileIdentity(const struct stat& status);

    // The identity of the object at path itself (a final symbolic link is not
    // followed); absent when it cannot be read.
    static std::optional<FileIdentity> of(std::string_view path);

    // "42:5": the decimal device, ":", the decimal inode.
    std::string description() const;

    // {"device": ..., "inode": ...}; decoding requires both keys.
    Common::Json toJson() const;
    static std::expected<FileIdentity, Common::JsonError> fromJson(const Common::Json& json);

    bool operator==(const FileIdentity&) const = default;
    auto operator<=>(const FileIdentity&) const = default;
};

} // namespace QuorvelProcess

template <>
struct std::hash<QuorvelProcess::FileIdentity> {
    std::size_t operator()(const QuorvelProcess::FileIdentity& id) const noexcept {
        std::size_t h = std::hash<std::uint64_t>{}(id.device);
        Common::hashCombine(h, id.inode);
        return h;
    }
};
