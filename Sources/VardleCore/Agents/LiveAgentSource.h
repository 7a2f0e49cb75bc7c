#pragma once
// The one long-lived reader of the live process table for agent sessions and
// port rows. It owns the processor sampler (whose previous readings make
// percentages possible from the second sample on) and one reusable buffer for
// argument reads; one lock, not re-entrant, serialises samples and argument
// reads. Working-folder reads take no lock.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "QuorvelProcess/ProcessSampler.h"
#include "VardleCore/Agents/AgentSession.h"
#include "VardleCore/Agents/SessionBuilder.h"

namespace VardleCore {

class LiveAgentSource final {
public:
    // A sampler over the live process table with the machine's clock. Takes no sample.
    LiveAgentSource();
    // The same over another sampler (tests).
    explicit LiveAgentSource(QuorvelProcess::ProcessSampler sampler);

    LiveAgentSource(const LiveAgentSource&) = delete;
    LiveAgentSource& operator=(const LiveAgentSource&) = delete;

    // One pass of the sampler; the count of unreadable processes is dropped.
    std::vector<QuorvelProcess::ProcessUsage> sample();

    // The argument vector of pid, read into the shared buffer.
    std::optional<std::vector<std::string>> arguments(std::int32_t pid);

    // The working folder of pid, without the lock.
    std::optional<std::string> workingDirectory(std::int32_t pid) const;

    // One sample, then builder.build over it with this source's two reads.
    // The lock is released before building, since every argument read takes it.
    std::vector<AgentSession> sessions(const SessionBuilder& builder);

private:
    std::mutex lock;
    QuorvelProcess::ProcessSampler sampler;
    std::vector<std::uint8_t> argumentBuffer;
};

} // namespace VardleCore
