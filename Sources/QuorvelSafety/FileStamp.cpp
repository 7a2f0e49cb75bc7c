/*
 * Reduces a file-status record to the few values that reveal a change, and carries them through
 * JSON. A stamp is taken with of(), can be stored and rebuilt, and is later compared with a fresh
 * one through isUnchanged(). A failed step yields no stamp at all, not a partly filled one.
 */
#include "QuorvelSafety/FileStamp.h"

#include <string>

namespace QuorvelSafety {

namespace {

// seconds × 10⁹ + nanoseconds in wrapping two's-complement arithmetic.
std::int64_t wrappingNanos(std::int64_t seconds, std::int64_t nanoseconds) {
    // Multiplied as unsigned because signed overflow is undefined; -1 second and 500,000,000
    // nanoseconds still come out as -500,000,000.
    const std::uint64_t product = static_cast<std::uint64_t>(seconds) * 1'000'000'000ULL;
    return static_cast<std::int64_t>(product + static_cast<std::uint64_t>(nanoseconds));
}

} // namespace

// The mode is masked with S_IFMT before comparing because the type is one value, not separate
// flags; a block device shares a bit with a directory.
FileStamp::FileStamp(const struct stat& status)
    : identity(status),
      size(status.st_size > 0 ? static_cast<std::uint64_t>(status.st_size) : 0),
      modifiedNanos(wrappingNanos(status.st_mtim.tv_sec, status.st_mtim.tv_nsec)),
      isDirectory((status.st_mode & S_IFMT) == S_IFDIR) {}

std::optional<FileStamp> FileStamp::of(std::string_view path) {
    // A string_view need not end in a NUL, which lstat requires, hence the copy.
    const std::string text(path);
    struct stat status {};
    if (::lstat(text.c_str(), &status) != 0) {
        return std::nullopt;
    }
    return FileStamp(status);
}

bool FileStamp::isUnchanged(const FileStamp& other) const {
    // A folder's modification time changes when entries directly in it are added, removed or
    // renamed, not when a file deeper down is written.
    return identity == other.identity && isDirectory == other.isDirectory &&
           modifiedNanos == other.modifiedNanos && (isDirectory || size == other.size);
}

Common::Json FileStamp::toJson() const {
    Common::Json json = Common::Json::object();
    json["identity"] = identity.toJson();
    json["size"] = size;
    json["modifiedNanos"] = modifiedNanos;
    json["isDirectory"] = isDirectory;
    return json;
}

std::expected<FileStamp, Common::JsonError> FileStamp::fromJson(const Common::Json& json) {
    if (auto object = Common::jsonExpectObject(json); !object) {
        return std::unexpected(object.error());
    }
    auto identityJson = Common::jsonRequired<Common::Json>(json, "identity");
    if (!identityJson) {
        return std::unexpected(identityJson.error());
    }
    // The nested value is fetched unparsed so that FileIdentity applies its own checks; as with
    // the other keys, the first error is returned as it is.
    auto identity = QuorvelProcess::FileIdentity::fromJson(*identityJson);
    if (!identity) {
        return std::unexpected(identity.error());
    }
    auto size = Common::jsonRequired<std::uint64_t>(json, "size");
    if (!size) {
        return std::unexpected(size.error());
    }
    auto modifiedNanos = Common::jsonRequired<std::int64_t>(json, "modifiedNanos");
    if (!modifiedNanos) {
        return std::unexpected(modifiedNanos.error());
    }
    auto isDirectory = Common::jsonRequired<bool>(json, "isDirectory");
    if (!isDirectory) {
        return std::unexpected(isDirectory.error());
    }
    return FileStamp(*identity, *size, *modifiedNanos, *isDirectory);
}

} // namespace QuorvelSafety
