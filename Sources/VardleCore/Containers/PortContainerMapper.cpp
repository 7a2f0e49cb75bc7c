/*
 * Joins port rows to containers by port number. For each forwarder row the runtimes are searched
 * in the given order until a running container publishes the port; failing that, the row records
 * how far the lookup got. The second overload wraps a plain container list as one nameless runtime
 * and uses the same search.
 */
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

std::vector<PortRow> PortContainerMapper::attach(std::vector<PortRow> rows,
                                                 const std::vector<RuntimeContainers>& runtimes) {
    for (PortRow& row : rows) {
        const auto* forwarder = row.role.get<ListenerRole::ContainerForwarder>();
        if (forwarder == nullptr) continue;
        // Points into runtimes, which outlives the loop, so no container is copied during the
        // search.
        const ContainerInfo* match = nullptr;
        bool anyRead = false;
        bool anyUnread = false;
        for (const RuntimeContainers& runtime : runtimes) {
            // A runtime without a name is searched for every forwarder.
            if (runtime.runtime && *runtime.runtime != forwarder->runtime) continue;
            (runtime.read ? anyRead : anyUnread) = true;
            // A runtime that was not read is searched too, so its kept containers can still give a
            // match.
            const auto found = std::find_if(runtime.containers.begin(), runtime.containers.end(),
                                            [&row](const ContainerInfo& container) {
                                                return container.isRunning() && publishesTcpPort(container, row.port);
                                            });
            if (found != runtime.containers.end()) {
                match = &*found;
                break;
            }
        }
        if (match != nullptr) {
            row.container = ContainerRef{match->id, match->name(), match->image, forwarder->runtime};
        } else if (!row.container) {
            // Reached only without a match, and a row that arrived with a container keeps it.
            // Unread outranks answered: with one runtime read and another not, the port's
            // container may be in the unread one.
            row.containerLookup = anyUnread ? ContainerLookup::unread
                                  : anyRead ? ContainerLookup::answered
                                            : ContainerLookup::notAsked;
        }
    }
    return rows;
}

std::vector<PortRow> PortContainerMapper::attach(std::vector<PortRow> rows,
                                                 const std::vector<ContainerInfo>& containers, bool allRead) {
    return attach(std::move(rows), std::vector<RuntimeContainers>{{std::nullopt, containers, allRead}});
}

} // namespace VardleCore
