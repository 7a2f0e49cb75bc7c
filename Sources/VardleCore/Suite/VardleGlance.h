#pragma once
// This app's contribution to the suite: the counts its popover shows and its
// status record publishes, and how they become the record's metrics and level.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VardleCore/Agents/AgentMonitor.h"
#include "VardleCore/Ports/PortModel.h"

namespace VardleCore {

struct VardleCounts {
    std::int64_t listening = 0;                       // listening port rows
    std::int64_t openToNetwork = 0;                   // rows reachable from all networks
    std::optional<std::int64_t> containersRunning;    // absent until the runtimes have answered
    std::int64_t agentsBusy = 0;                      // busy agent sessions
    bool hasRunaway = false;                          // any agent session runs away
    std::int64_t unseenAlerts = 0;                    // alerts that failed to post since last shown

    // The number of rows.
    static std::int64_t countListening(const std::vector<PortRow>& ports);
    // The number of rows reachable from all networks.
    static std::int64_t countOpenToNetwork(const std::vector<PortRow>& ports);
    // The ids whose status exists and is busy; an id listed twice counts twice.
    static std::int64_t countAgentsBusy(const std::vector<std::string>& sessionIDs,
                                   const std::map<std::string, AgentStatus>& statuses);
    // Whether one of the ids has a status that runs away.
    static bool anyRunaway(const std::vector<std::string>& sessionIDs,
                           const std::map<std::string, AgentStatus>& statuses);
    static VardleCounts make(const std::vector<PortRow>& ports, const std::vector<std::string>& sessionIDs,
                             const std::map<std::string, AgentStatus>& statuses,
                             std::optional<std::int64_t> containersRunning, std::int64_t unseenAlerts);

    bool operator==(const VardleCounts&) const = default;
};

// The suite's levels, case for case: ok < notice < alert.
enum class SuiteLevel { ok, notice, alert };
std::string_view rawValue(SuiteLevel level);
std::optional<SuiteLevel> suiteLevelFromRawValue(std::string_view text);

struct SuiteMetric {
    std::string id;
    std::string label;
    std::int64_t value = 0;
    SuiteLevel level = SuiteLevel::ok;
    bool operator==(const SuiteMetric&) const = default;
};

struct VardleGlance {
    // The lifetime of this app's status record, in whole seconds.
    static constexpr std::int64_t ttl = 30;

    // "servers", "exposed", "containers" (only when known) and "agents", in that order.
    static std::vector<SuiteMetric> metrics(const VardleCounts& counts);
    // alert with a runaway session, else notice with unseen alerts, else ok.
    static SuiteLevel level(const VardleCounts& counts);
};

} // namespace VardleCore
