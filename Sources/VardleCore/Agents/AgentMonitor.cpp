/*
 * Feeds each session's readings into a history kept per id and judges that history on request. A
 * session has no readings until ingest has listed it; status then takes three means over different
 * windows from the same samples, and alertsDue runs status over the whole history and holds back
 * ids whose last alert is too recent. History and alert times share the session id as key, and
 * ingest prunes both together.
 */
#include "VardleCore/Agents/AgentMonitor.h"

#include <algorithm>
#include <set>
#include <variant>

#include <fmt/format.h>

#include "Common/Overloaded.h"

#include "VardleCore/Agents/AgentSession.h"

namespace VardleCore {

namespace {

// Seconds from b to a, as a double.
double seconds(AgentMonitor::Time a, AgentMonitor::Time b) {
    return std::chrono::duration<double>(a - b).count();
}

// A double as its shortest text, always with a fractional part or exponent.
std::string decimalText(double value) {
    std::string text = fmt::format("{}", value);
    // Whole numbers print without a point, so 95 becomes "95.0"; the letters n and i leave "inf"
    // and "nan" as they are.
    if (text.find_first_of(".eEni") == std::string::npos) text += ".0";
    return text;
}

} // namespace

std::string RunawayReason::description() const {
    return std::visit(Common::Overloaded{
                          [](const Cpu& c) { return "cpu(averagePercent: " + decimalText(c.averagePercent) + ")"; },
                          [](const Memory& m) { return fmt::format("memory(bytes: {})", m.bytes); },
                      },
                      value);
}

void AgentMonitor::ingest(const std::vector<AgentSession>& sessions, Time now) {
    std::set<std::string> ids;
    for (const auto& session : sessions) ids.insert(session.id());
    // The id joins pid and start time, so a reused pid begins with an empty history and no
    // cool-down.
    std::erase_if(history, [&](const auto& entry) { return !ids.contains(entry.first); });
    std::erase_if(lastAlert, [&](const auto& entry) { return !ids.contains(entry.first); });

    // The extra minute keeps a sample from before the window start, which average needs as the
    // left edge of its first interval.
    const double keep = thresholds.runawayWindow + 60.0;
    for (const auto& session : sessions) {
        auto& samples = history[session.id()];
        samples.push_back(Sample{now, session.cpuPercent, session.footprint});
        std::erase_if(samples, [&](const Sample& s) { return !(seconds(s.time, now) >= -keep); });
    }
}

// Each sample's percentage stands for the time since the sample before it, clipped to the window,
// so the first sample only supplies an edge. With a 30 s window and samples at -40, -20 and 0 s,
// readings of 20 and 10 for the last two weigh 10 s and 20 s: 400 / 30 = 13.3, coverage 1. An
// interval without a reading lowers coverage, not the mean.
std::optional<AgentMonitor::Average> AgentMonitor::average(const std::vector<Sample>& samples, double window,
                                                           Time now) {
    const double start = -window; // the window start, in seconds relative to now
    double weighted = 0;
    double covered = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        const Sample& sample = samples[i];
        const double t = seconds(sample.time, now);
        if (!(t > start) || t > 0 || !sample.cpu) continue;
        const double from = std::max(start, seconds(samples[i - 1].time, now));
        const double d = t - from;
        if (d > 0) {
            weighted += *sample.cpu * d;
            covered += d;
        }
    }
    if (!(covered > 0)) return std::nullopt;
    return Average{weighted / covered, std::min(covered / window, 1.0)};
}

AgentStatus AgentMonitor::status(const std::string& id, Time now) const {
    static const std::vector<Sample> none;
    const auto found = history.find(id);
    const std::vector<Sample>& samples = found == history.end() ? none : found->second;

    const auto busy = average(samples, thresholds.busyWindow, now);
    const auto fiveMinutes = average(samples, 300.0, now);
    const auto runawayMean = average(samples, thresholds.runawayWindow, now);

    AgentStatus status;
    if (!samples.empty()) status.cpuNow = samples.back().cpu;
    if (fiveMinutes) status.cpuLastFiveMinutes = fiveMinutes->mean;
    status.isBusy = (busy ? busy->mean : 0.0) > thresholds.busyPercent;
    // Memory is tested first and wins when both limits are passed. The processor case also needs
    // coverage: by default 540 of 600 s, so a young session cannot qualify.
    if (!samples.empty() && samples.back().footprint > thresholds.memoryBytes) {
        status.runaway = RunawayReason::memory(samples.back().footprint);
    } else if (runawayMean && runawayMean->mean >= thresholds.runawayPercent
               && runawayMean->coverage >= thresholds.runawayCoverage) {
        status.runaway = RunawayReason::cpu(runawayMean->mean);
    }
    return status;
}

std::vector<AgentMonitor::DueAlert> AgentMonitor::alertsDue(Time now) {
    std::vector<DueAlert> due;
    for (const auto& [id, samples] : history) { // std::map: ascending byte order of the ids
        const auto reason = status(id, now).runaway;
        if (!reason) continue;
        // The alert time outlasts a calm spell, so a session that runs away again within the
        // cool-down stays quiet.
        if (const auto last = lastAlert.find(id);
            last != lastAlert.end() && seconds(now, last->second) < thresholds.alertCooldown) {
            continue;
        }
        lastAlert[id] = now;
        due.push_back(DueAlert{id, *reason});
    }
    return due;
}

} // namespace VardleCore
