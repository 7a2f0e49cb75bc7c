#pragma once
// Marks each port row of a container runtime's forwarder with the running
// container that publishes its TCP port.

#include <vector>

#include "VardleCore/Containers/ContainerInfo.h"
#include "VardleCore/Ports/PortModel.h"

namespace VardleCore {

struct PortContainerMapper {
    // The rows in the same order and number, each unchanged or with its
    // container set: for a forwarder row, the first container whose state is
    // exactly "running" and that publishes a "tcp" port whose public port is
    // the row's port. The runtime of the reference is the row's role's runtime.
    // When not every runtime could be read (allRead false), a forwarder row
    // left without a container is marked containerUnknown.
    static std::vector<PortRow> attach(std::vector<PortRow> rows, const std::vector<ContainerInfo>& containers,
                                       bool allRead = true);
};

} // namespace VardleCore
