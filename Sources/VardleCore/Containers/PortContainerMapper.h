#pragma once
// Marks each port row of a container runtime's forwarder with the running
// container that publishes its TCP port.

#include <optional>
#include <string>
#include <vector>

#include "VardleCore/Containers/ContainerInfo.h"
#include "VardleCore/Ports/PortModel.h"

namespace VardleCore {

// One runtime's containers as a refresh knows them.
struct RuntimeContainers {
    // The runtime name its forwarders carry (ListenerRole::ContainerForwarder);
    // absent when not known, and then it may be any forwarder's.
    std::optional<std::string> runtime;
    // As its engine answered; for a runtime not read, those kept from its
    // last answer (or none).
    std::vector<ContainerInfo> containers;
    // Its engine answered with these containers; otherwise it runs but
    // could not be read.
    bool read = true;

    bool operator==(const RuntimeContainers&) const = default;
};

struct PortContainerMapper {
    // The rows in the same order and number, each unchanged or with its
    // container set: for a forwarder row, the first container, among those
    // of the runtimes its own runtime name (or no name) is given for, whose
    // state is exactly "running" and that publishes a "tcp" port whose public
    // port is the row's port. The runtime of the reference is the row's
    // role's runtime. A forwarder row left without a container gets its
    // containerLookup: unread when one of those runtimes was not read,
    // answered when one was, else notAsked. Runtimes that do not run are not
    // passed at all.
    static std::vector<PortRow> attach(std::vector<PortRow> rows, const std::vector<RuntimeContainers>& runtimes);
    // The containers of runtimes of any name, all read or not (allRead
    // false: a forwarder row left without a container is unread).
    static std::vector<PortRow> attach(std::vector<PortRow> rows, const std::vector<ContainerInfo>& containers,
                                       bool allRead = true);
};

} // namespace VardleCore
