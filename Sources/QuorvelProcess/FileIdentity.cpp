/*
 * Builds a (device, inode) pair from a file's status and writes it as text or JSON. A path lookup
 * goes through the status constructor, so both routes widen the device number alike. Decoding
 * stops at the first error: not an object, then device, then inode.
 */
#include "QuorvelProcess/FileIdentity.h"

#include <type_traits>

#include <fmt/format.h>

namespace QuorvelProcess {

namespace {

// The device number's bit pattern read as unsigned, widened without sign
// extension whatever the width of dev_t.
std::uint64_t unsignedDevice(dev_t device) {
    using Unsigned = std::make_unsigned_t<dev_t>;
    // For a signed 32-bit dev_t, -1 becomes 4294967295; widening it directly would give
    // 18446744073709551615.
    return static_cast<std::uint64_t>(static_cast<Unsigned>(device));
}

} // namespace

FileIdentity::FileIdentity(const struct stat& status)
    : device(unsignedDevice(status.st_dev)), inode(static_cast<std::uint64_t>(status.st_ino)) {}

std::optional<FileIdentity> FileIdentity::of(std::string_view path) {
    std::string cPath(path);
    // lstat stops at the first NUL, so "a\0b" would otherwise yield the identity of "a".
    if (cPath.find('\0') != std::string::npos) return std::nullopt;
    struct stat status {};
    if (::lstat(cPath.c_str(), &status) != 0) return std::nullopt;
    return FileIdentity(status);
}

std::string FileIdentity::description() const { return fmt::format("{}:{}", device, inode); }

Common::Json FileIdentity::toJson() const {
    Common::Json json = Common::Json::object();
    json["device"] = device;
    json["inode"] = inode;
    return json;
}

std::expected<FileIdentity, Common::JsonError> FileIdentity::fromJson(const Common::Json& json) {
    if (auto checked = Common::jsonExpectObject(json); !checked) return std::unexpected(checked.error());
    auto device = Common::jsonRequired<std::uint64_t>(json, "device");
    if (!device) return std::unexpected(device.error());
    auto inode = Common::jsonRequired<std::uint64_t>(json, "inode");
    if (!inode) return std::unexpected(inode.error());
    return FileIdentity(*device, *inode);
}

} // namespace QuorvelProcess
