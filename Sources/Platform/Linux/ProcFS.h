#pragma once
// The Linux process-information backend: the process service of
// Platform/ProcessInfo.h read from a /proc tree. The parsers of its files are
// in ProcText.h, tested on recorded files; a ProcFS can be pointed at a
// recorded tree in place of /proc.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

#include "Platform/Linux/ProcText.h"
#include "Platform/ProcessInfo.h"
#include "Platform/UniqueFd.h"

namespace Platform::Linux {

// The kernel names a file that was removed or replaced after it was opened
// (an executable rebuilt under a running server) as "PATH (deleted)": this
// gives PATH back, unless a file of that full name exists.
std::string withoutDeletedMark(std::string path);

// A /proc tree and the facts needed to read it. The live one reads /proc with
// this machine's tick rate and the caller's effective user id at call time.
class ProcFS {
public:
    struct Options {
        std::string root = "/proc";
        std::optional<long> ticksPerSecond;    // default: sysconf(_SC_CLK_TCK)
        std::optional<uid_t> effectiveUid;     // default: geteuid() at each call
        // Whether descriptorTable takes the count of open descriptors from
        // the folder's size, where the kernel gives it there (Linux 6.2 and
        // later). false: it reports no count (0), as earlier kernels do,
        // unless asked to count by a listing.
        bool descriptorCountFromSize = true;
    };
    explicit ProcFS(Options options);
    static const ProcFS& live();

    std::vector<std::int32_t> listAllPids() const;
    std::optional<BSDRecord> bsdRecord(std::int32_t pid) const;
    std::optional<UsageRecord> usageRecord(std::int32_t pid) const;
    ProcessRecords processRecords(std::int32_t pid) const;
    std::optional<std::uint64_t> peakFootprint(std::int32_t pid) const;
    std::optional<std::string> executablePath(std::int32_t pid) const;
    std::optional<std::string> currentDirectory(std::int32_t pid) const;
    std::optional<std::uint64_t> startStamp(std::int32_t pid) const;
    std::optional<DescriptorTable> descriptorTable(std::int32_t pid, const DescriptorLook& look) const;
    std::optional<VnodeRecord> vnodeInfo(std::int32_t pid, std::int32_t fd) const;
    std::optional<std::vector<RegionRecord>> regions(std::int32_t pid) const;
    std::optional<std::size_t> processArguments(std::int32_t pid, std::span<std::uint8_t> buffer) const;
    // The listening entries of net/tcp and net/tcp6 of this tree.
    std::vector<TcpEntry> listeningEntries() const;
    // The boot time, read once from stat and kept.
    std::optional<std::uint64_t> bootTime() const;
    long ticksPerSecond() const { return ticksPerSecond_; }

private:
    // The tree's own folder, opened at first use and kept (-1 when it could
    // not be opened): a single file of a process is opened through it with
    // one lookup, without opening the process's folder first.
    int rootFolder() const;
    // Where a name under the tree ("PID/fd") is looked up: under the kept
    // folder of the tree, or by its whole path where that could not be opened.
    struct TreeName {
        int at;
        std::string name;
    };
    TreeName underTree(std::string name) const;
    // The process's folder, held by the caller while its files are read:
    // every file read through it belongs to this one process, even when its
    // pid is reused. Opened under the kept folder of the tree, with one
    // lookup; -1 when it cannot be opened, else the caller closes it.
    int openProcessFolder(std::int32_t pid) const;
    // The process's descriptor folder, opened with flags (O_CLOEXEC and
    // O_DIRECTORY added) under the kept folder of the tree, with one lookup.
    Platform::UniqueFd openDescriptorFolder(std::int32_t pid, int flags) const;
    // The process's threads other than its main one, in the system's order;
    // empty for a process of one thread (one status call tells).
    std::vector<std::int32_t> otherThreads(std::int32_t pid) const;
    // What a process shows through one of its live threads, for a process
    // whose main thread ended while others run (pthread_exit in main): its own
    // folder then shows no state, memory, executable, arguments or
    // descriptors, and to anyone but the superuser refuses its disk counts
    // and descriptors. read(folder) reads through the folder of the process
    // as seen through one live thread (/proc/TID: the process's memory,
    // counts, links, arguments and that thread's descriptor table), the
    // newest thread first; a thread that ended or began to end before its
    // read was done is passed over for the next, the threads listed again
    // where all of them were. Absent when the process has no other thread,
    // when a live thread's read answered absent, or when none stayed live.
    template <class Read>
    auto throughLiveThread(std::int32_t pid, const Read& read) const -> decltype(read(0));
    // The files of one look at a process, read as one (see processFiles).
    struct ProcessFiles;
    // stat and status of the process, and as wanted (wants*) its disk counts,
    // executable and uncut name, through its own folder or, where its main
    // thread ended, its state, memory and the rest through a live thread;
    // absent when stat or status cannot be read.
    std::optional<ProcessFiles> processFiles(std::int32_t pid, unsigned wants) const;
    // Whether the table of a process whose descriptor folder has this status
    // is in its live threads' folders, its main thread having ended (which
    // leaves the folder empty and the superuser's, whoever owns the process):
    // told by the folder's size where sizes tell counts, else by its owner
    // where that matters (to a reader that is not the superuser), with one
    // status call of the process's own folder.
    bool tableInALiveThread(std::int32_t pid, const struct stat& folder) const;
    // The socket descriptors of the tables of the process's threads, as
    // DescriptorLook::threads (and threadsInFull) ask for them; linksRead
    // counts the links read.
    std::vector<DescriptorRecord> threadSockets(std::int32_t pid, bool inFull, std::size_t& linksRead) const;
    // Whether this system gives a descriptor folder its count as its size
    // (and this reader takes it): then a size of 0 is an empty folder.
    bool sizesTellCounts() const;
    // The target of one link of a process's folder ("exe", "cwd").
    std::optional<std::string> linkOf(std::int32_t pid, const char* name) const;
    // The name the kernel cut (see uncutName), read through the process's
    // folder dir: the executable (executable when already read) first, then
    // argv[0] where this reader may read the arguments. Looks only at a comm
    // of exactly commLength bytes.
    std::optional<std::string> uncutProcessName(int dir, const StatFields& stat, const StatusFields& status,
                                                const std::optional<std::string>& executable) const;
    // Whether this reader may read the arguments of a process with these ids.
    bool mayReadArguments(const StatusFields& status) const;

    std::string root_;
    long ticksPerSecond_;
    std::optional<uid_t> effectiveUid_;
    bool descriptorCountFromSize_;
    mutable std::once_flag bootTimeOnce_;
    mutable std::optional<std::uint64_t> bootTime_;
    mutable std::once_flag sizesOnce_;
    mutable bool sizesTell_ = false;
    mutable std::once_flag rootOnce_;
    mutable Platform::UniqueFd rootFd_;
};

} // namespace Platform::Linux
