#pragma once
// The one place where the live process table is read. Every reader asks the
// system once, insists on a whole record and answers absent (or an empty list)
// when anything falls short; none throws, logs, retries or keeps state.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/ProcessInfo.h"
#include "QuorvelProcess/FileIdentity.h"
#include "QuorvelProcess/ProcessIdentity.h"

namespace QuorvelProcess {

class ProcessReader {
public:
    // Parent, owner, start time, name and run state of one process.
    struct BSDInfo {
        std::int32_t ppid = 0;
        std::uint32_t uid = 0;
        std::uint64_t startTime = 0; // microseconds since 1970
        std::string name;
        std::uint32_t status = 0;

        BSDInfo() = default;
        BSDInfo(std::int32_t ppid_, std::uint32_t uid_, std::uint64_t startTime_, std::string name_,
                std::uint32_t status_)
            : ppid(ppid_), uid(uid_), startTime(startTime_), name(std::move(name_)), status(status_) {}

        // Exited but not yet reaped (status 5).
        bool isZombie() const { return status == 5; }
        bool operator==(const BSDInfo&) const = default;
    };

    // Memory footprint and the running counters of processor time and disk bytes.
    struct Usage {
        std::uint64_t footprint = 0;   // bytes
        std::uint64_t cpuTicks = 0;    // convert with MachClock
        std::uint64_t diskRead = 0;    // bytes read from storage so far
        std::uint64_t diskWritten = 0; // bytes written to storage so far

        Usage() = default;
        Usage(std::uint64_t footprint_, std::uint64_t cpuTicks_, std::uint64_t diskRead_,
              std::uint64_t diskWritten_)
            : footprint(footprint_), cpuTicks(cpuTicks_), diskRead(diskRead_), diskWritten(diskWritten_) {}
        bool operator==(const Usage&) const = default;
    };

    // One file a process holds open or has mapped.
    struct VnodeRef {
        std::string path;
        FileIdentity identity;

        VnodeRef() = default;
        VnodeRef(std::string path_, FileIdentity identity_) : path(std::move(path_)), identity(identity_) {}
        bool operator==(const VnodeRef&) const = default;
    };

    // One descriptor record: its number and kind.
    struct FDInfo {
        std::int32_t fd = 0;
        std::uint32_t type = 0; // fdTypeVnode, fdTypeSocket or another kind
        bool operator==(const FDInfo&) const = default;
    };
    // Usage, parent, owner and start of one process read together, each
    // absent where its own reader would answer absent; the executable only
    // when both of the others were read (absent otherwise).
    struct Snapshot {
        std::optional<Usage> usage;
        std::optional<BSDInfo> info;
        std::optional<std::string> executablePath;
    };

    static constexpr std::uint32_t fdTypeVnode = 1;
    static constexpr std::uint32_t fdTypeSocket = 2;
    static constexpr std::uint32_t statusZombie = 5;

    // Pids of all processes (each > 0) in the system's order; empty on failure.
    static std::vector<std::int32_t> allPIDs();
    static std::optional<std::vector<FDInfo>> fileDescriptors(std::int32_t pid);
    static std::optional<BSDInfo> bsdInfo(std::int32_t pid);
    static std::optional<Usage> usage(std::int32_t pid);
    static std::optional<std::string> executablePath(std::int32_t pid);
    // Usage, information and executable in one look at the process.
    static Snapshot snapshot(std::int32_t pid);
    // The working folder; absent also when empty.
    static std::optional<std::string> currentDirectory(std::int32_t pid);

    // The largest argument area, computed once (thread-safe); 1,048,576 when unknown.
    static std::size_t argumentsBufferSize();
    // The argument vector, argv[0] first.
    static std::optional<std::vector<std::string>> arguments(std::int32_t pid);
    // Same, reusing the caller's buffer: grown to argumentsBufferSize() when
    // smaller, never cleared, and left with the caller in every case.
    static std::optional<std::vector<std::string>> arguments(std::int32_t pid, std::vector<std::uint8_t>& buffer);
    // The argument strings of one argument block; absent when shorter than 4 bytes.
    static std::optional<std::vector<std::string>> parseProcArgs(std::span<const std::uint8_t> bytes);
    static std::optional<std::vector<std::string>> parseProcArgs(std::string_view bytes);

    // Files open on descriptors, in descriptor order, not de-duplicated.
    static std::optional<std::vector<VnodeRef>> openFiles(std::int32_t pid);
    // Memory-mapped files, one per file identity (the first path seen).
    static std::optional<std::vector<VnodeRef>> mappedFiles(std::int32_t pid);

    ProcessReader() = delete;
};

namespace detail {
// The values of one process's kernel records: the name is the registered name
// up to its first NUL, else the command name; the start time and the tick sum
// use wrap-around 64-bit arithmetic.
ProcessReader::BSDInfo bsdInfoFromRecord(const Platform::BSDRecord& record);
ProcessReader::Usage usageFromRecord(const Platform::UsageRecord& record);
// The walk behind mappedFiles over a process's regions in address order: one
// entry per file identity, at most 200,000 regions, stopping where a region's
// end does not lie beyond the address asked for. Absent when no region exists.
std::optional<std::vector<ProcessReader::VnodeRef>> walkMappedRegions(std::span<const Platform::RegionRecord> regions);
} // namespace detail

} // namespace QuorvelProcess
