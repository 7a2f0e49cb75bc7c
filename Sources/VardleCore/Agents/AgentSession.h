#pragma once
// One AI coding-agent session: a recognised root process with the processes
// below it, the launcher directly above it when it belongs to the same tool,
// their summed footprint and processor use, and the project of the root.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "QuorvelProcess/ProcessIdentity.h"
#include "QuorvelProcess/ProcessSampler.h"
#include "VardleCore/Agents/AgentCatalog.h"
#include "VardleCore/Ports/PortModel.h"
#include "VardleCore/Ports/ProcessRef.h"

namespace VardleCore {

struct AgentSession {
    AgentTool tool;
    std::optional<std::string> version;
    std::optional<std::string> managedBy;
    // Started by a daemon that no root owns.
    bool isOrphanDaemon = false;
    // Identity, name and executable path from the sample; as command line the
    // argument vector used for matching, empty elements removed.
    ProcessRef root;
    // The attached launcher process.
    std::optional<QuorvelProcess::ProcessIdentity> wrapper;
    // The project of the root's working folder.
    std::optional<ProjectInfo> project;
    // The processes owned by the root, without the root and the wrapper.
    std::vector<QuorvelProcess::ProcessUsage> children;
    // The root's start time, microseconds since 1970.
    std::uint64_t startTime = 0;
    // Bytes: the root, the children and the wrapper together.
    std::uint64_t footprint = 0;
    // The sum of the known percentages of the root, the children and the
    // wrapper (100 = one core); absent when none of them has one.
    std::optional<double> cpuPercent;

    // The root's identity as text: "pid@startTime".
    std::string id() const { return root.identity.description(); }
    // The children and the root; the wrapper is not counted.
    std::size_t processCount() const { return children.size() + 1; }

    bool operator==(const AgentSession&) const = default;
};

} // namespace VardleCore
