/*
 * Turns running totals per process into rates by keeping the counters of one pass and subtracting
 * them in the next. A pass takes the time, lists the pids, reads one snapshot per pid from the
 * source and files its counters under pid and start time. The map being filled replaces the stored
 * one only after the loop, so lookups see the earlier pass throughout. Rates therefore need the
 * same sampler object to be used for at least two passes.
 */
#include "QuorvelProcess/ProcessSampler.h"

#include "Platform/ProcessInfo.h"

namespace QuorvelProcess {

std::vector<std::int32_t> LiveProcessSource::allPIDs() { return ProcessReader::allPIDs(); }

std::optional<ProcessReader::BSDInfo> LiveProcessSource::bsdInfo(std::int32_t pid) {
    return ProcessReader::bsdInfo(pid);
}

std::optional<ProcessReader::Usage> LiveProcessSource::usage(std::int32_t pid) { return ProcessReader::usage(pid); }

std::optional<std::string> LiveProcessSource::executablePath(std::int32_t pid) {
    return ProcessReader::executablePath(pid);
}

ProcessReader::Snapshot LiveProcessSource::snapshot(std::int32_t pid) { return ProcessReader::snapshot(pid); }

// Stops at the first absent read, so usage may come back without information but never the other
// way round; sample() counts either case as hidden.
ProcessReader::Snapshot ProcessSource::snapshot(std::int32_t pid) {
    ProcessReader::Snapshot result;
    result.usage = usage(pid);
    if (!result.usage) return result;
    result.info = bsdInfo(pid);
    if (!result.info) return result;
    result.executablePath = executablePath(pid);
    return result;
}

std::uint64_t ProcessSampler::defaultNow() { return Platform::ProcessInfo::monotonicNanoseconds(); }

// An empty function falls back to the system clock, since calling an empty std::function would
// throw.
ProcessSampler::ProcessSampler(std::shared_ptr<ProcessSource> source, MachClock clock, NowFunction now)
    : source_(std::move(source)), clock_(clock), now_(now ? std::move(now) : NowFunction(&ProcessSampler::defaultNow)) {}

ProcessSampler::Sample ProcessSampler::sample() {
    const std::uint64_t t = now_();
    // Zero on the first pass or when the clock has not advanced, which keeps the unsigned
    // subtraction from wrapping and the divisions below from dividing by zero.
    const double elapsed =
        (previousTime_ && t > *previousTime_) ? static_cast<double>(t - *previousTime_) : 0.0;

    std::unordered_map<ProcessIdentity, Counters> next;
    Sample result;

    std::vector<std::int32_t> pids = source_ ? source_->allPIDs() : std::vector<std::int32_t>{};
    // With no pids, or no source, the stored counters are dropped, so the next pass finds no match
    // and gives no rates.
    if (pids.empty()) {
        previous_.clear();
        previousTime_ = t;
        return result;
    }
    const bool computeRates = elapsed > 0;
    next.reserve(pids.size());
    result.processes.reserve(pids.size());

    for (std::int32_t pid : pids) {
        ProcessReader::Snapshot read = source_->snapshot(pid);
        if (!read.usage || !read.info) {
            result.hidden += 1;
            continue;
        }
        const ProcessReader::Usage& usage = *read.usage;
        ProcessReader::BSDInfo& info = *read.info;
        // The start time is part of the key, so a reused pid begins without history instead of
        // being compared with the process that had it before.
        const ProcessIdentity identity(pid, info.startTime);
        next[identity] = Counters{usage.cpuTicks, usage.diskRead, usage.diskWritten};

        std::optional<double> cpuPercent;
        std::optional<double> diskReadPerSecond;
        std::optional<double> diskWritePerSecond;
        if (computeRates) {
            auto found = previous_.find(identity);
            if (found != previous_.end()) {
                const Counters& p = found->second;
                // If one counter has gone back, its unsigned difference would wrap to a huge
                // number; all three rates then stay absent together.
                if (usage.cpuTicks >= p.cpuTicks && usage.diskRead >= p.diskRead &&
                    usage.diskWritten >= p.diskWritten) {
                    // For example, 500,000,000 ns of processor time in 2,000,000,000 ns elapsed
                    // gives 25, and a process busy on two cores gives about 200.
                    cpuPercent = static_cast<double>(clock_.nanoseconds(usage.cpuTicks - p.cpuTicks)) / elapsed * 100.0;
                    diskReadPerSecond = static_cast<double>(usage.diskRead - p.diskRead) / elapsed * 1'000'000'000.0;
                    diskWritePerSecond =
                        static_cast<double>(usage.diskWritten - p.diskWritten) / elapsed * 1'000'000'000.0;
                }
            }
        }
        result.processes.emplace_back(identity, info.ppid, info.uid, std::move(info.name),
                                      std::move(read.executablePath), usage.footprint,
                                      cpuPercent, diskReadPerSecond, diskWritePerSecond);
    }
    // Replaced, not merged, so processes that ended or were hidden in this pass drop out of the
    // history.
    previous_ = std::move(next);
    previousTime_ = t;
    return result;
}

} // namespace QuorvelProcess
