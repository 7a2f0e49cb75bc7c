#pragma once
// Decides after each refresh which alerts are due: runaway agent sessions,
// container runtimes whose disk images are larger than the threshold, and
// listeners that newly became reachable from all networks. Every subject
// alerts at most once per cool-down; listeners are compared with those seen
// at the previous evaluation. Time, inputs and settings are handed in.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Common/TimeText.h"
#include "VardleCore/Agents/AgentMonitor.h"
#include "VardleCore/Ports/PortModel.h"
#include "VardleCore/Reports/AlertKind.h"
#include "VardleCore/Reports/AlertSettings.h"

namespace VardleCore {

// One agent session reported as runaway.
struct RunawayInput {
    std::string sessionID;
    std::string tool;                   // the tool's display name
    std::optional<std::string> project; // the project path as shown ("~" for home)
    RunawayReason reason;

    bool operator==(const RunawayInput&) const = default;
};

// One container runtime with the bytes its disk images occupy on this machine.
struct RuntimeDiskInput {
    std::string id;
    std::string name;
    std::optional<std::uint64_t> macDiskBytes; // absent while not measured

    bool operator==(const RuntimeDiskInput&) const = default;
};

class AlertEngine {
public:
    AlertEngine(AlertSettings initialSettings, double cooldownSeconds)
        : settings(initialSettings), cooldown_(cooldownSeconds) {}

    // The switches and the threshold in force; the owner replaces them.
    AlertSettings settings;

    // Seconds between two alerts with the same kind and key.
    double cooldown() const { return cooldown_; }

    // The alerts due at now: runaway sessions in the order of runaways, then
    // storage in the order of runtimes, then listeners in the order of ports.
    std::vector<Alert> evaluate(Common::TimePoint now, const std::vector<RunawayInput>& runaways,
                                const std::vector<RuntimeDiskInput>& runtimes, const std::vector<PortRow>& ports);

    // Forgets every firing and the listener baseline: every subject may alert
    // again at once, and the next evaluation only records listeners.
    void reset();

    // The body of a runaway alert: "<tool>[ in <project>]. <reason text>".
    static std::string runawayBody(const RunawayInput& input);
    // The body of a storage alert.
    static std::string storageBody(const std::string& name, std::uint64_t bytes);
    // The body of a listener alert.
    static std::string listenerBody(const PortRow& row);

private:
    // The cool-down test and mark: true (and now recorded) when the key has
    // not fired, or fired at least cooldown seconds before now.
    bool ready(AlertKind kind, const std::string& key, Common::TimePoint now);

    double cooldown_;
    std::map<std::string, Common::TimePoint> lastFired;
    std::optional<std::set<std::string>> publicBaseline;
};

} // namespace VardleCore
