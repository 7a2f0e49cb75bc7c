#pragma once
// One pass over all processes: who each is, its footprint, and its processor
// and disk rates since the previous pass.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "QuorvelProcess/MachClock.h"
#include "QuorvelProcess/ProcessIdentity.h"
#include "QuorvelProcess/ProcessReader.h"

namespace QuorvelProcess {

struct ProcessUsage {
    ProcessIdentity identity;
    std::int32_t ppid = 0;
    std::uint32_t uid = 0;
    std::string name;
    std::optional<std::string> path;
    std::uint64_t footprint = 0;              // bytes
    std::optional<double> cpuPercent;         // percent of one core since the previous pass
    std::optional<double> diskReadPerSecond;  // bytes per second
    std::optional<double> diskWritePerSecond; // bytes per second

    ProcessUsage() = default;
    ProcessUsage(ProcessIdentity identity_, std::int32_t ppid_, std::uint32_t uid_, std::string name_,
                 std::optional<std::string> path_ = std::nullopt, std::uint64_t footprint_ = 0,
                 std::optional<double> cpuPercent_ = std::nullopt,
                 std::optional<double> diskReadPerSecond_ = std::nullopt,
                 std::optional<double> diskWritePerSecond_ = std::nullopt)
        : identity(identity_), ppid(ppid_), uid(uid_), name(std::move(name_)), path(std::move(path_)),
          footprint(footprint_), cpuPercent(cpuPercent_), diskReadPerSecond(diskReadPerSecond_),
          diskWritePerSecond(diskWritePerSecond_) {}

    std::int32_t pid() const { return identity.pid; }
    bool operator==(const ProcessUsage&) const = default;
};

// Where the sampler reads processes.
class ProcessSource {
public:
    virtual ~ProcessSource() = default;
    virtual std::vector<std::int32_t> allPIDs() = 0;
    virtual std::optional<ProcessReader::BSDInfo> bsdInfo(std::int32_t pid) = 0;
    virtual std::optional<ProcessReader::Usage> usage(std::int32_t pid) = 0;
    virtual std::optional<std::string> executablePath(std::int32_t pid) = 0;
    // The usage and the information of one process, and its executable when
    // both were read. A source that reads them in one look overrides this; by
    // default each is asked for in turn, and none after one is absent.
    virtual ProcessReader::Snapshot snapshot(std::int32_t pid);
};

// Forwards to ProcessReader.
class LiveProcessSource final : public ProcessSource {
public:
    std::vector<std::int32_t> allPIDs() override;
    std::optional<ProcessReader::BSDInfo> bsdInfo(std::int32_t pid) override;
    std::optional<ProcessReader::Usage> usage(std::int32_t pid) override;
    std::optional<std::string> executablePath(std::int32_t pid) override;
    ProcessReader::Snapshot snapshot(std::int32_t pid) override;
};

// Not safe to call sample() on one sampler from two threads at once.
class ProcessSampler {
public:
    // A monotonic clock in nanoseconds, callable from any thread.
    using NowFunction = std::function<std::uint64_t()>;
    // The system's monotonic clock in nanoseconds.
    static std::uint64_t defaultNow();

    struct Sample {
        std::vector<ProcessUsage> processes; // in the source's pid order
        int hidden = 0;                      // pids whose usage or BSD information was absent
    };

    ProcessSampler(std::shared_ptr<ProcessSource> source, MachClock clock, NowFunction now = &ProcessSampler::defaultNow);

    Sample sample();

    const MachClock& clock() const { return clock_; }

private:
    struct Counters {
        std::uint64_t cpuTicks = 0;
        std::uint64_t diskRead = 0;
        std::uint64_t diskWritten = 0;
    };
    std::shared_ptr<ProcessSource> source_;
    MachClock clock_;
    NowFunction now_;
    std::unordered_map<ProcessIdentity, Counters> previous_;
    std::optional<std::uint64_t> previousTime_;
};

} // namespace QuorvelProcess
