#pragma once
// Watches agent sessions over time: keeps each live session's samples of the
// last runaway window plus a minute, tells busy and runaway sessions apart
// and decides which runaway sessions are due for an alert, with a cool-down
// per session. Time is passed in by the caller.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace VardleCore {

struct AgentSession;

// Why a session runs away: its mean processor use over the runaway window,
// or the memory footprint of its latest sample.
struct RunawayReason {
    struct Cpu {
        double averagePercent;
        bool operator==(const Cpu&) const = default;
    };
    struct Memory {
        std::uint64_t bytes;
        bool operator==(const Memory&) const = default;
    };

    std::variant<Cpu, Memory> value;

    static RunawayReason cpu(double averagePercent) { return {Cpu{averagePercent}}; }
    static RunawayReason memory(std::uint64_t bytes) { return {Memory{bytes}}; }

    // "cpu(averagePercent: 95.5)", "memory(bytes: 5000000000)".
    std::string description() const;

    bool operator==(const RunawayReason&) const = default;
};

struct AgentStatus {
    std::optional<double> cpuNow;             // the latest sample's processor percentage
    std::optional<double> cpuLastFiveMinutes; // the time-weighted mean over the last 300 s
    bool isBusy = false;
    std::optional<RunawayReason> runaway;

    bool operator==(const AgentStatus&) const = default;
};

class AgentMonitor {
public:
    using Time = std::chrono::system_clock::time_point;

    struct Thresholds {
        double busyPercent = 10.0;                  // busy when the busy-window mean is above this
        double busyWindow = 30.0;                   // seconds
        double runawayPercent = 90.0;               // runaway when the runaway-window mean is at least this
        double runawayWindow = 600.0;               // seconds
        double runawayCoverage = 0.9;               // share of the runaway window covered by samples
        std::uint64_t memoryBytes = 4294967296ULL;  // runaway when the latest footprint is above this
        double alertCooldown = 1800.0;              // seconds between two alerts for one session

        bool operator==(const Thresholds&) const = default;
    };

    struct Sample {
        Time time;
        std::optional<double> cpu;
        std::uint64_t footprint = 0;

        bool operator==(const Sample&) const = default;
    };

    struct DueAlert {
        std::string id;
        RunawayReason reason;

        bool operator==(const DueAlert&) const = default;
    };

    explicit AgentMonitor(Thresholds initialThresholds) : thresholds(initialThresholds) {}

    Thresholds thresholds;

    // Records one sample per session at now and forgets the sessions that are
    // not listed any more, their alert times with them.
    void ingest(const std::vector<AgentSession>& sessions, Time now);

    AgentStatus status(const std::string& id, Time now) const;

    // The runaway sessions due for an alert, in ascending order of their ids;
    // records now as the alert time of each.
    std::vector<DueAlert> alertsDue(Time now);

private:
    struct Average {
        double mean;
        double coverage;
    };

    static std::optional<Average> average(const std::vector<Sample>& samples, double window, Time now);

    std::map<std::string, std::vector<Sample>> history;
    std::map<std::string, Time> lastAlert;
};

} // namespace VardleCore
