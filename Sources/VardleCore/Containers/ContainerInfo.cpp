/*
 * Reads container records out of the engine's JSON and answers questions about their state and
 * name. A list goes element by element through ContainerInfo::fromJson, which passes each port on
 * to PublishedPort::fromJson. An error at any of these levels is returned in place of the value,
 * so a caller never gets a half-filled record.
 */
#include "VardleCore/Containers/ContainerInfo.h"

#include "Common/Text.h"

namespace VardleCore {
namespace {

template <class T>
using JsonResult = std::expected<T, Common::JsonError>;

} // namespace

bool ContainerInfo::isRunning() const { return state == "running"; }

// A state outside these three and "running", such as "paused", is neither running nor stopped, so
// the two groups need not add up to the whole list.
bool ContainerInfo::isStopped() const { return state == "exited" || state == "created" || state == "dead"; }

std::string ContainerInfo::name() const {
    if (names.empty()) {
        return Common::prefixCharacters(id, 12);
    }
    const std::string& first = names.front();
    // "/web" gives "web" and "//web" gives "/web". An empty first name is returned as it is; the
    // id is used only when the list itself is empty.
    if (!first.empty() && first.front() == '/') {
        return first.substr(1);
    }
    return first;
}

JsonResult<PublishedPort> PublishedPort::fromJson(const Common::Json& value) {
    if (auto object = Common::jsonExpectObject(value); !object) return std::unexpected(object.error());
    auto ip = Common::jsonOptional<std::string>(value, "IP");
    if (!ip) return std::unexpected(ip.error());
    auto privatePort = Common::jsonRequired<std::uint16_t>(value, "PrivatePort");
    if (!privatePort) return std::unexpected(privatePort.error());
    auto publicPort = Common::jsonOptional<std::uint16_t>(value, "PublicPort");
    if (!publicPort) return std::unexpected(publicPort.error());
    auto type = Common::jsonRequired<std::string>(value, "Type");
    if (!type) return std::unexpected(type.error());
    return PublishedPort{std::move(*ip), *privatePort, *publicPort, std::move(*type)};
}

JsonResult<ContainerInfo> ContainerInfo::fromJson(const Common::Json& value) {
    if (auto object = Common::jsonExpectObject(value); !object) return std::unexpected(object.error());
    ContainerInfo info;
    auto id = Common::jsonRequired<std::string>(value, "Id");
    if (!id) return std::unexpected(id.error());
    info.id = std::move(*id);
    auto names = Common::jsonDefaulted<std::vector<std::string>>(value, "Names", {});
    if (!names) return std::unexpected(names.error());
    info.names = std::move(*names);
    // The three texts share one rule: a missing key leaves an empty string, while a failed read
    // ends the whole container. The pointers refer to info, which outlives the loop.
    for (auto [key, field] : {std::pair{"Image", &info.image}, std::pair{"State", &info.state},
                              std::pair{"Status", &info.status}}) {
        auto text = Common::jsonDefaulted<std::string>(value, key, {});
        if (!text) return std::unexpected(text.error());
        *field = std::move(*text);
    }
    auto ports = Common::jsonOptional<Common::Json>(value, "Ports");
    if (!ports) return std::unexpected(ports.error());
    // Without "Ports" the list stays empty. One bad port fails the container, with "Ports" added
    // to the error.
    if (*ports) {
        auto list = Common::jsonArrayOf(**ports, &PublishedPort::fromJson);
        if (!list) return std::unexpected(Common::jsonKeyError("Ports", list.error()));
        info.ports = std::move(*list);
    }
    return info;
}

JsonResult<std::vector<ContainerInfo>> ContainerInfo::listFromJson(const Common::Json& value) {
    return Common::jsonArrayOf(value, &ContainerInfo::fromJson);
}

} // namespace VardleCore
