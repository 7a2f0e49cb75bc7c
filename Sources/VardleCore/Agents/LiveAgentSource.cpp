/*
 * Adapts the process library to the session builder: one sample supplies the process list, and the
 * builder calls back for arguments and working folders of the pids it needs. The sampler and the
 * argument buffer are shared state, so their users hold the lock for one call at a time.
 */
#include "VardleCore/Agents/LiveAgentSource.h"

#include <memory>

#include "QuorvelProcess/MachClock.h"
#include "QuorvelProcess/ProcessReader.h"

namespace VardleCore {

using QuorvelProcess::ProcessReader;

LiveAgentSource::LiveAgentSource()
    : sampler(std::make_shared<QuorvelProcess::LiveProcessSource>(), QuorvelProcess::MachClock::current()) {}

LiveAgentSource::LiveAgentSource(QuorvelProcess::ProcessSampler sampler_) : sampler(std::move(sampler_)) {}

std::vector<QuorvelProcess::ProcessUsage> LiveAgentSource::sample() {
    const std::lock_guard guard(lock);
    return sampler.sample().processes;
}

std::optional<std::vector<std::string>> LiveAgentSource::arguments(std::int32_t pid) {
    const std::lock_guard guard(lock);
    return ProcessReader::arguments(pid, argumentBuffer);
}

std::optional<std::string> LiveAgentSource::workingDirectory(std::int32_t pid) const {
    return ProcessReader::currentDirectory(pid);
}

std::vector<AgentSession> LiveAgentSource::sessions(const SessionBuilder& builder) {
    const auto processes = sample();
    // A process may exit after the sample; build takes absent arguments as an empty list and an
    // absent folder as no project.
    return builder.build(
        processes, [this](std::int32_t pid) { return arguments(pid); },
        [this](std::int32_t pid) { return workingDirectory(pid); });
}

} // namespace VardleCore
