#include "VardleCore/Containers/PortContainerMapper.h"

#include <algorithm>

namespace VardleCore {
namespace {

bool publishesTcpPort(const ContainerInfo& container, std::uint16_t port) {
    return std::any_of(container.ports.begin(), container.ports.end(), [port](const PublishedPort& published) {
        return published.publicPort == port && published.type == "tcp";
    });
}

} // namespace

std::vector<PortRow> PortContainerMapper::attach(std::vector<PortRow> rows, const std::vector<ContainerInfo>& containers,
                                                 bool allRead) {
    for (PortRow& row : rows) {
        const auto* forwarder = row.role.get<ListenerRole::ContainerForwarder>();
        if (forwarder == nullptr) continue;
        const auto match = std::find_if(containers.begin(), containers.end(), [&row](const ContainerInfo& container) {
            return container.isRunning() && publishesTcpPort(container, row.port);
        });
        if (match == containers.end()) {
            if (!allRead && !row.container) row.containerUnknown = true;
            continue;
        }
        row.container = ContainerRef{match->id, match->name(), match->image, forwarder->runtime};
    }
    return rows;
}

} // namespace VardleCore
