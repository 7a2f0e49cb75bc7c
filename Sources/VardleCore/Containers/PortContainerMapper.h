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
    static std::vector<PortRow> attach(std::vector<PortRow> rows, const std::vector<ContainerInfo>& containers);
};

} // namespace VardleCore
