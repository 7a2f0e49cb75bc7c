#pragma once
// What a file-system entry looked like when it was examined, so that an action
// decided on an earlier scan can be refused when the entry has changed since.
// Symbolic links are never followed.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string_view>

#include <sys/stat.h>

#include "Common/Hashing.h"
#include "Common/Json.h"
#include "QuorvelProcess/FileIdentity.h"

namespace QuorvelSafety {

struct FileStamp {
    QuorvelProcess::FileIdentity identity; // the entry itself (device, inode)
    std::uint64_t size = 0;                // bytes; a negative reported size is 0
    std::int64_t modifiedNanos = 0;        // since 1970, wrapping on overflow
    bool isDirectory = false;              // S_IFDIR; a link to a folder is not one

    FileStamp() = default;
    FileStamp(QuorvelProcess::FileIdentity identity_, std::uint64_t size_, std::int64_t modifiedNanos_,
              bool isDirectory_)
        : identity(identity_), size(size_), modifiedNanos(modifiedNanos_), isDirectory(isDirectory_) {}
    // From a file-status record.
    explicit FileStamp(const struct stat& status);

    // The stamp of the entry at path itself (lstat); absent when lstat fails.
    static std::optional<FileStamp> of(std::string_view path);

    // Same identity, directory flag and modification time, and, unless this
    // stamp is of a directory, the same size.
    bool isUnchanged(const FileStamp& other) const;

    // {"identity": {"device", "inode"}, "size", "modifiedNanos", "isDirectory"};
    // reading requires all four keys with their types, extra keys are ignored.
    Common::Json toJson() const;
    static std::expected<FileStamp, Common::JsonError> fromJson(const Common::Json& json);

    bool operator==(const FileStamp&) const = default;
};

} // namespace QuorvelSafety

template <>
struct std::hash<QuorvelSafety::FileStamp> {
    std::size_t operator()(const QuorvelSafety::FileStamp& stamp) const noexcept {
        std::size_t h = 0;
        Common::hashCombine(h, stamp.identity.device);
        Common::hashCombine(h, stamp.identity.inode);
        Common::hashCombine(h, stamp.size);
        Common::hashCombine(h, stamp.modifiedNanos);
        Common::hashCombine(h, stamp.isDirectory);
        return h;
    }
};
