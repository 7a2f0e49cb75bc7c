#include "VardleCore/Containers/ContainerInfo.h"

namespace VardleCore {

bool ContainerInfo::isRunning() const { return state == "running"; }

bool ContainerInfo::isStopped() const { return state == "exited" || state == "created" || state == "dead"; }

std::string ContainerInfo::name() const {
    if (names.empty()) {
        return id.substr(0, 12);
    }
    const std::string& first = names.front();
    if (!first.empty() && first.front() == '/') {
        return first.substr(1);
    }
    return first;
}

std::expected<PublishedPort, Common::JsonError> PublishedPort::fromJson(const Common::Json&) {
    return std::unexpected(Common::JsonError{"not yet"});
}

std::expected<ContainerInfo, Common::JsonError> ContainerInfo::fromJson(const Common::Json&) {
    return std::unexpected(Common::JsonError{"not yet"});
}

std::expected<std::vector<ContainerInfo>, Common::JsonError> ContainerInfo::listFromJson(const Common::Json&) {
    return std::unexpected(Common::JsonError{"not yet"});
}

} // namespace VardleCore
