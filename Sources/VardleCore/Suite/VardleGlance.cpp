/*
 * Turns port rows, agent sessions and alert counts into the numbers and the level that are
 * published for the suite. VardleCounts::make() gathers the counts once; VardleGlance::metrics()
 * and level() then work from that value alone, so both describe the same moment. The functions
 * keep no state.
 */
#include "VardleCore/Suite/VardleGlance.h"

#include <algorithm>

namespace VardleCore {

std::int64_t VardleCounts::countListening(const std::vector<PortRow>& ports) {
    return static_cast<std::int64_t>(ports.size());
}

std::int64_t VardleCounts::countOpenToNetwork(const std::vector<PortRow>& ports) {
    return std::ranges::count_if(ports, [](const PortRow& row) { return row.addressClass == AddressClass::allNetworks; });
}

std::int64_t VardleCounts::countAgentsBusy(const std::vector<std::string>& sessionIDs,
                                      const std::map<std::string, AgentStatus>& statuses) {
    // Walks the given ids rather than the map, so the status of a session that is not listed adds
    // nothing, and an id without a status counts as not busy.
    return std::ranges::count_if(sessionIDs, [&](const std::string& id) {
        const auto found = statuses.find(id);
        return found != statuses.end() && found->second.isBusy;
    });
}

bool VardleCounts::anyRunaway(const std::vector<std::string>& sessionIDs,
                              const std::map<std::string, AgentStatus>& statuses) {
    return std::ranges::any_of(sessionIDs, [&](const std::string& id) {
        const auto found = statuses.find(id);
        return found != statuses.end() && found->second.runaway.has_value();
    });
}

VardleCounts VardleCounts::make(const std::vector<PortRow>& ports, const std::vector<std::string>& sessionIDs,
                                const std::map<std::string, AgentStatus>& statuses,
                                std::optional<std::int64_t> containersRunning, std::int64_t unseenAlerts) {
    // The values are matched by position and must keep the order of the fields; most are integers,
    // so a swap would still compile.
    return VardleCounts{countListening(ports),
                        countOpenToNetwork(ports),
                        containersRunning,
                        countAgentsBusy(sessionIDs, statuses),
                        anyRunaway(sessionIDs, statuses),
                        unseenAlerts};
}

std::string_view rawValue(SuiteLevel level) {
    switch (level) {
    case SuiteLevel::ok: return "ok";
    case SuiteLevel::notice: return "notice";
    case SuiteLevel::alert: return "alert";
    }
    return "";
}

std::optional<SuiteLevel> suiteLevelFromRawValue(std::string_view text) {
    // Searching through rawValue() keeps each spelling in one place, but a new level must be added
    // to this list too. The match is exact: "Alert" gives nothing.
    for (SuiteLevel level : {SuiteLevel::ok, SuiteLevel::notice, SuiteLevel::alert}) {
        if (rawValue(level) == text) return level;
    }
    return std::nullopt;
}

std::vector<SuiteMetric> VardleGlance::metrics(const VardleCounts& counts) {
    std::vector<SuiteMetric> metrics{
        {"servers", "Servers", counts.listening, SuiteLevel::ok},
        {"exposed", "Open to network", counts.openToNetwork, SuiteLevel::ok},
    };
    // An unknown count leaves the metric out, while a known count of 0 still shows it.
    if (counts.containersRunning) metrics.push_back({"containers", "Containers", *counts.containersRunning, SuiteLevel::ok});
    metrics.push_back({"agents", "Agents busy", counts.agentsBusy, counts.hasRunaway ? SuiteLevel::alert : SuiteLevel::ok});
    return metrics;
}

SuiteLevel VardleGlance::level(const VardleCounts& counts) {
    // The runaway test comes first so that unseen alerts cannot lower the level to notice.
    if (counts.hasRunaway) return SuiteLevel::alert;
    if (counts.unseenAlerts > 0) return SuiteLevel::notice;
    return SuiteLevel::ok;
}

} // namespace VardleCore
