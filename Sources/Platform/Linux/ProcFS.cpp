#include "Platform/Linux/ProcFS.h"

#include "Common/Parse.h"
#include "Platform/Linux/SocketDiagnostics.h"
#include "Platform/Parallel.h"
#include "Platform/PathProbe.h"
#include "Platform/UniqueFd.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <numeric>
#include <span>
#include <tuple>
#include <unordered_set>
#include <utility>

#include <dirent.h>
#include <linux/capability.h>
#include <linux/kcmp.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace Platform::Linux {

namespace {

// ---- File access --------------------------------------------------------

Platform::UniqueFd openDirectory(int at, const std::string& path) {
    return Platform::UniqueFd(::openat(at, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// How a file gives its contents to read(2).
enum class Records {
    // Any number of reads: read until one returns nothing.
    many,
    // Given whole by every read that has room for it (a process's stat,
    // status and io, made as one record, and its command line): a read that
    // leaves room in the buffer has delivered everything, so the extra read
    // that would only see the end is skipped.
    one,
};

// The whole file (up to limit bytes), or absent when it cannot be opened or read.
std::optional<std::string> readFileAt(int at, const char* name, Records records = Records::many,
                                      std::size_t limit = 64 * 1024 * 1024) {
    Platform::UniqueFd fd(::openat(at, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid()) return std::nullopt;
    std::string contents;
    // Read through a buffer on the stack: the string only ever holds bytes
    // the file gave, never a cleared reserve.
    std::array<char, 16 * 1024> chunk;
    while (contents.size() < limit) {
        const std::size_t wanted = std::min(chunk.size(), limit - contents.size());
        const ssize_t n = ::read(fd.get(), chunk.data(), wanted);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        contents.append(chunk.data(), static_cast<std::size_t>(n));
        if (records == Records::one && static_cast<std::size_t>(n) < wanted) break;
    }
    return contents;
}

// A link's target, exactly the bytes the kernel reports (at most 4096).
std::optional<std::string> readLinkAt(int at, const char* name) {
    std::array<char, 4096> target;
    const ssize_t n = ::readlinkat(at, name, target.data(), target.size());
    if (n < 0) return std::nullopt;
    return std::string(target.data(), static_cast<std::size_t>(n));
}

// The descriptors of one look at a process, closed together when it ends.
// They are opened one after another and so usually hold consecutive numbers:
// each run of those is closed with one call. Every number of such a run is a
// descriptor held here, so no other descriptor can lie inside it.
class HeldFiles {
public:
    HeldFiles() = default;
    HeldFiles(const HeldFiles&) = delete;
    HeldFiles& operator=(const HeldFiles&) = delete;
    ~HeldFiles() {
        std::sort(fds_.begin(), fds_.begin() + static_cast<std::ptrdiff_t>(count_));
        for (std::size_t first = 0; first < count_;) {
            std::size_t last = first;
            while (last + 1 < count_ && fds_[last + 1] == fds_[last] + 1) ++last;
            if (last == first || ::close_range(static_cast<unsigned>(fds_[first]), static_cast<unsigned>(fds_[last]), 0) != 0) {
                for (std::size_t i = first; i <= last; ++i) ::close(fds_[i]);
            }
            first = last + 1;
        }
    }

    // Keeps fd (when valid) to be closed at the end and returns it; past the
    // few a look needs, closes it at once and answers -1.
    int hold(int fd) {
        if (fd < 0) return fd;
        if (count_ == fds_.size()) {
            ::close(fd);
            return -1;
        }
        fds_[count_++] = fd;
        return fd;
    }

private:
    std::array<int, 8> fds_{};
    std::size_t count_ = 0;
};

// A file given whole by every read that has room for it (a process's stat,
// status and io), read into a buffer this thread keeps, then parsed: no
// allocation for the text, and no extra read to see the end. The descriptor
// is held by held. Absent when the file cannot be opened or read, or parse
// answers absent.
template <class Parse>
auto readRecordAt(int at, const char* name, HeldFiles& held, const Parse& parse)
    -> decltype(parse(std::string_view())) {
    const int fd = held.hold(::openat(at, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd < 0) return std::nullopt;
    constexpr std::size_t limit = 64 * 1024 * 1024;
    thread_local std::string buffer;
    if (buffer.size() < 4096) buffer.resize(4096);
    std::size_t used = 0;
    for (;;) {
        if (used == buffer.size()) {
            if (buffer.size() >= limit) break;
            buffer.resize(buffer.size() * 2);
        }
        const ssize_t n = ::read(fd, buffer.data() + used, buffer.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
        if (used < buffer.size()) break; // room was left: that was all of it
    }
    return parse(std::string_view(buffer.data(), used));
}

template <std::size_t N>
void copyInto(std::array<char, N>& out, std::string_view bytes) {
    out.fill('\0');
    std::memcpy(out.data(), bytes.data(), std::min(bytes.size(), N));
}

} // namespace

std::string withoutDeletedMark(std::string path) {
    constexpr std::string_view mark = " (deleted)";
    if (path.size() <= mark.size() || !path.starts_with('/') || !path.ends_with(mark)) return path;
    // A file that is really named so keeps its name. On a mount that may not
    // answer that is asked within a bound; one that does not answer leaves
    // the mark taken for the system's.
    PathProbe& probe = PathProbe::live();
    if (probe.mayNotAnswer(path)) {
        if (probe.presence(path) == PathPresence::present) return path;
    } else {
        struct stat status {};
        if (::lstat(path.c_str(), &status) == 0) return path;
    }
    path.resize(path.size() - mark.size());
    return path;
}

// ---- ProcFS -------------------------------------------------------------

ProcFS::ProcFS(Options options)
    : root_(std::move(options.root)),
      ticksPerSecond_(options.ticksPerSecond.value_or(::sysconf(_SC_CLK_TCK))),
      effectiveUid_(options.effectiveUid),
      descriptorCountFromSize_(options.descriptorCountFromSize) {
    if (ticksPerSecond_ <= 0) ticksPerSecond_ = 100;
}

const ProcFS& ProcFS::live() {
    static const ProcFS procfs{Options{}};
    return procfs;
}

std::optional<std::uint64_t> ProcFS::bootTime() const {
    std::call_once(bootTimeOnce_, [this] {
        Platform::UniqueFd dir = openDirectory(AT_FDCWD, root_);
        if (!dir.valid()) return;
        if (auto text = readFileAt(dir.get(), "stat")) bootTime_ = parseBootTime(*text);
    });
    return bootTime_;
}

int ProcFS::rootFolder() const {
    std::call_once(rootOnce_, [this] {
        rootFd_ = Platform::UniqueFd(::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    });
    return rootFd_.get();
}

std::vector<std::int32_t> ProcFS::listAllPids() const {
    std::vector<std::int32_t> pids;
    Platform::UniqueFd dirFd = openDirectory(AT_FDCWD, root_);
    if (!dirFd.valid()) return pids;
    DIR* dir = ::fdopendir(dirFd.get());
    if (dir == nullptr) return pids;
    dirFd.release();
    while (const dirent* entry = ::readdir(dir)) {
        auto pid = Common::parseDigits<std::int32_t>(entry->d_name);
        if (pid && *pid > 0) pids.push_back(*pid);
    }
    ::closedir(dir);
    return pids;
}

namespace {

std::optional<std::string> readProcessFile(int dir, const char* name) {
    return readFileAt(dir, name, Records::one);
}

// The records of one process out of its parsed files.
BSDRecord bsdRecordOf(const StatFields& stat, const StatusFields& status, std::uint64_t boot, long ticksPerSecond) {
    // Microseconds = boot time x 10^6 + start ticks x (10^6 / ticks per second).
    const std::uint64_t micros =
        boot * 1'000'000u + stat.startTicks * static_cast<std::uint64_t>(1'000'000 / ticksPerSecond);
    BSDRecord record;
    record.ppid = stat.ppid;
    record.uid = status.effectiveUid;
    record.startSeconds = micros / 1'000'000u;
    record.startMicroseconds = micros % 1'000'000u;
    record.name = stat.comm;
    copyInto(record.comm, stat.comm);
    record.status = processStatusOfStateLetter(stat.state);
    return record;
}

UsageRecord usageRecordOf(const StatFields& stat, const StatusFields& status, const IOFields& io) {
    UsageRecord record;
    // A process without user memory (a kernel thread, a zombie) has no such lines.
    record.physicalFootprint = (status.rssAnonKB.value_or(0) + status.vmSwapKB.value_or(0)) * 1024u;
    record.userTime = stat.utime;
    record.systemTime = stat.stime;
    record.diskBytesRead = io.readBytes;
    record.diskBytesWritten = io.writeBytes;
    return record;
}

// Hands the number of every entry in one listing of the folder dir (a
// descriptor folder, or a task folder) to each. Raw directory reads: this runs
// for every process of every scan, and a directory stream adds a status call
// and a flag change per folder. Returns false when the listing failed.
template <class Each>
bool forEachDescriptorNumber(int dir, const Each& each) {
    alignas(8) std::array<char, 32 * 1024> entries;
    // The largest entry a listing can hold: its fixed part and a 255-byte name
    // with its NUL, rounded up to 8 bytes.
    constexpr long largestEntry = 280;
    for (;;) {
        const long length = ::syscall(SYS_getdents64, dir, entries.data(), entries.size());
        if (length < 0 && errno == EINTR) continue;
        if (length < 0) return false;
        if (length == 0) return true;
        for (long at = 0; at < length;) {
            // struct linux_dirent64: inode (8), offset (8), record length (2), type (1), name.
            unsigned short recordLength = 0;
            std::memcpy(&recordLength, entries.data() + at + 16, sizeof recordLength);
            const char* name = entries.data() + at + 19;
            at += recordLength;
            if (recordLength == 0) break;
            if (auto fd = Common::parseDigits<std::int32_t>(std::string_view(name)); fd && *fd >= 0) each(*fd);
        }
        // A listing stops early only at its end: with room left for another
        // entry, a further read would return nothing.
        if (length + largestEntry <= static_cast<long>(entries.size())) return true;
    }
}

// Reads the links of count descriptors of one process under its descriptor
// folder fdDir: fdAt(i) is the number of the i-th (a negative one is passed
// over), and found(i, link) takes its link, or absent when the descriptor
// closed meanwhile. Only a link's first bytes are read: they tell the kind
// ("/", "socket:[N]", "pipe:[N]"), so a longer path may be cut. Returns how
// many were gone through before the process refused one (all of them when
// none was): every other link of the process is refused alike.
template <class FdAt, class Found>
std::size_t readDescriptorLinks(int fdDir, std::size_t count, const FdAt& fdAt, const Found& found) {
    std::array<char, 64> target{};
    std::array<char, 16> name{};
    for (std::size_t i = 0; i < count; ++i) {
        const std::int32_t fd = fdAt(i);
        if (fd < 0) continue;
        const auto [end, error] = std::to_chars(name.data(), name.data() + name.size() - 1, fd);
        (void)error;
        *end = '\0';
        const ssize_t n = ::readlinkat(fdDir, name.data(), target.data(), target.size());
        if (n < 0) {
            if (errno == EACCES || errno == EPERM) return i;
            found(i, std::optional<DescriptorLink>());
            continue;
        }
        found(i, std::optional(classifyDescriptorLink(std::string_view(target.data(), static_cast<std::size_t>(n)))));
    }
    return count;
}

// The sockets fds name in the descriptor folder fdDir, one per descriptor (0
// for none), into sockets.
void readSockets(int fdDir, std::span<const std::int32_t> fds, std::span<std::uint64_t> sockets) {
    readDescriptorLinks(
        fdDir, std::min(fds.size(), sockets.size()), [fds](std::size_t i) { return fds[i]; },
        [sockets](std::size_t i, const std::optional<DescriptorLink>& link) {
            sockets[i] = link && link->kind == descriptorKindSocket ? link->socketInode : 0;
        });
}

// A process with this many descriptors has its links read by several threads.
constexpr std::size_t descriptorsPerThread = 1024;

// Every descriptor of numbers (a listing of the descriptor folder fdDir)
// with its kind and socket; one that closed meanwhile is left out.
std::vector<DescriptorRecord> readLinks(int fdDir, std::span<const std::int32_t> numbers) {
    std::vector<DescriptorRecord> records;
    records.reserve(numbers.size());
    for (const std::int32_t fd : numbers) records.push_back(DescriptorRecord{.fd = fd});
    if (records.empty()) return records;
    // The links, each read once. A process with thousands of descriptors (a
    // server holding many sockets) would keep one thread busy long after the
    // rest of a scan is done: its links are shared out among a few threads.
    const std::size_t threads = std::min<std::size_t>({records.size() / descriptorsPerThread + 1, 4, coreCount()});
    const std::size_t share = (records.size() + threads - 1) / threads;
    const auto part = [&records, share](std::size_t t) {
        const std::size_t begin = std::min(records.size(), t * share);
        return std::span(records).subspan(begin, std::min(records.size() - begin, share));
    };
    std::vector<std::size_t> done(threads, 0);
    forEachIndex(threads, threads, [&](std::size_t t) {
        const std::span<DescriptorRecord> mine = part(t);
        done[t] = readDescriptorLinks(
            fdDir, mine.size(), [mine](std::size_t i) { return mine[i].fd; },
            [mine](std::size_t i, const std::optional<DescriptorLink>& link) {
                if (!link) {
                    mine[i].fd = -1; // closed meanwhile
                    return;
                }
                mine[i].kind = link->kind;
                mine[i].socketID = link->socketInode;
            });
    });
    // Refused: the walk ends at the first refused link, in listing order (every
    // other link of the process is refused alike).
    for (std::size_t t = 0; t < threads; ++t) {
        if (done[t] < part(t).size()) {
            records.resize(static_cast<std::size_t>(part(t).data() - records.data()) + done[t]);
            break;
        }
    }
    std::erase_if(records, [](const DescriptorRecord& record) { return record.fd < 0; });
    return records;
}

// A folder under dir opened with flags (O_DIRECTORY and O_CLOEXEC added).
Platform::UniqueFd openFolder(int dir, const char* name, int flags) {
    return Platform::UniqueFd(::openat(dir, name, flags | O_DIRECTORY | O_CLOEXEC));
}

} // namespace

ProcFS::TreeName ProcFS::underTree(std::string name) const {
    const int root = rootFolder();
    if (root >= 0) return TreeName{root, std::move(name)};
    return TreeName{AT_FDCWD, root_ + "/" + name};
}

int ProcFS::openProcessFolder(std::int32_t pid) const {
    if (pid <= 0) return -1;
    const TreeName folder = underTree(std::to_string(pid));
    return ::openat(folder.at, folder.name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

Platform::UniqueFd ProcFS::openDescriptorFolder(std::int32_t pid, int flags) const {
    if (pid <= 0) return Platform::UniqueFd();
    // Under the kept tree the lookup starts at the process's own folder.
    const TreeName folder = underTree(std::to_string(pid) + "/fd");
    return openFolder(folder.at, folder.name.c_str(), flags);
}

std::vector<std::int32_t> ProcFS::otherThreads(std::int32_t pid) const {
    std::vector<std::int32_t> threads;
    if (pid <= 0) return threads;
    const TreeName task = underTree(std::to_string(pid) + "/task");
    // The folder's link count is 2 and one per thread, a main thread that
    // ended counted until the whole process ends: one stat spares the
    // listing for a process of one thread.
    const auto othersCounted = [&task] {
        struct stat status {};
        return ::fstatat(task.at, task.name.c_str(), &status, 0) == 0 && status.st_nlink > 3;
    };
    if (!othersCounted()) return threads;
    // A listing walks the threads one after the other and stops where the
    // one it stands on has just ended: with threads that come and go it can
    // show none but the main one though the count says there are more. Such
    // a listing is taken again, a few times.
    for (int listing = 0; listing < 4 && threads.empty(); ++listing) {
        const Platform::UniqueFd dir = openFolder(task.at, task.name.c_str(), O_RDONLY);
        if (!dir.valid()) return threads;
        forEachDescriptorNumber(dir.get(), [&threads, pid](std::int32_t tid) {
            if (tid != pid) threads.push_back(tid);
        });
        if (threads.empty() && !othersCounted()) break;
    }
    return threads;
}

template <class Read>
auto ProcFS::throughLiveThread(std::int32_t pid, const Read& read) const -> decltype(read(0)) {
    // Whether the thread whose folder is thread has not begun to end.
    const auto live = [](int thread) {
        const auto text = readFileAt(thread, "stat", Records::one);
        const auto stat = text ? parseStat(*text) : std::nullopt;
        return stat && !threadEnding(*stat);
    };
    // A few rounds: threads that each start the next and end soon may all
    // have ended between a listing and the reads.
    for (int round = 0; round < 4; ++round) {
        const std::vector<std::int32_t> threads = otherThreads(pid);
        if (threads.empty()) return {};
        // The newest first: it is the likeliest to outlive the read.
        for (auto tid = threads.rbegin(); tid != threads.rend(); ++tid) {
            // The thread's folder under its process's tells that it is one of
            // the process's; the whole process as it shows it is the folder
            // of its number, opened while the thread lived (so its number was
            // not yet another's) and read while it still did.
            const TreeName threadName = underTree(std::to_string(pid) + "/task/" + std::to_string(*tid));
            const Platform::UniqueFd thread = openFolder(threadName.at, threadName.name.c_str(), O_PATH);
            if (!thread.valid()) continue;
            const TreeName viewName = underTree(std::to_string(*tid));
            const Platform::UniqueFd view = openFolder(viewName.at, viewName.name.c_str(), O_PATH);
            if (!view.valid() || !live(thread.get())) continue;
            auto answer = read(view.get());
            if (live(thread.get())) return answer;
        }
    }
    return {};
}

bool ProcFS::mayReadArguments(const StatusFields& status) const {
    // Another user's arguments may hold secrets: only the owner (with every
    // one of the process's user ids its own) reads them, or the superuser.
    const uid_t reader = effectiveUid_.value_or(::geteuid());
    return reader == 0 || (status.realUid == reader && status.effectiveUid == reader && status.savedUid == reader &&
                           status.filesystemUid == reader);
}

std::optional<std::string> ProcFS::uncutProcessName(int dir, const StatFields& stat, const StatusFields& status,
                                                    const std::optional<std::string>& executable) const {
    // Most names are shorter: they cost nothing more.
    if (stat.comm.size() != commLength || dir < 0) return std::nullopt;
    std::optional<std::string> read;
    const std::string* path = executable ? &*executable : nullptr;
    if (path == nullptr && (read = readLinkAt(dir, "exe"))) {
        *read = withoutDeletedMark(std::move(*read));
        path = &*read;
    }
    if (path != nullptr) {
        if (auto name = uncutName(stat.comm, *path)) return name;
    }
    // A program started through a link (a multi-call binary) is named after
    // the link, which only argv[0] still holds.
    if (!mayReadArguments(status)) return std::nullopt;
    const auto cmdline = readFileAt(dir, "cmdline", Records::one, 4096);
    if (!cmdline) return std::nullopt;
    const std::string_view arguments(*cmdline);
    return uncutName(stat.comm, arguments.substr(0, arguments.find('\0')));
}

namespace {

// What processFiles reads beside stat and status.
constexpr unsigned wantsIO = 1;         // the disk counts
constexpr unsigned wantsExecutable = 2; // the executable's path, where the disk counts were read (when wanted)
constexpr unsigned wantsName = 4;       // the name the kernel cut, uncut

} // namespace

struct ProcFS::ProcessFiles {
    StatFields stat;
    StatusFields status;
    std::optional<IOFields> io;
    std::optional<std::string> executable; // the deleted mark taken off
    std::optional<std::string> name;        // the uncut name
};

std::optional<ProcFS::ProcessFiles> ProcFS::processFiles(std::int32_t pid, unsigned wants) const {
    // Each file once, through one folder of the one process.
    HeldFiles held;
    const int dir = held.hold(openProcessFolder(pid));
    if (dir < 0) return std::nullopt;
    auto stat = readRecordAt(dir, "stat", held, parseStat);
    if (!stat) return std::nullopt;
    auto status = readRecordAt(dir, "status", held, parseStatus);
    if (!status) return std::nullopt;
    ProcessFiles files{std::move(*stat), std::move(*status), std::nullopt, std::nullopt, std::nullopt};
    // The wanted files that show the process's memory and program, through folder.
    const auto readWanted = [&](int folder, HeldFiles& holding) {
        if (wants & wantsIO) files.io = readRecordAt(folder, "io", holding, parseIO);
        if ((wants & wantsExecutable) && (files.io || !(wants & wantsIO))) {
            files.executable = readLinkAt(folder, "exe");
            if (files.executable) files.executable = withoutDeletedMark(std::move(*files.executable));
        }
        if (wants & wantsName) files.name = uncutProcessName(folder, files.stat, files.status, files.executable);
    };
    // A process whose main thread ended (pthread_exit in main) has its main
    // thread's state, a zombie's, until its last thread ends; while others
    // run it is alive, in the state of one of them, with the memory, disk
    // counts and program its live threads show. (A real zombie has no thread
    // but its main one.) Its start, parent, owner, name and processor time
    // stay its own folder's.
    if (!threadEnding(files.stat) || files.status.threads <= 1) {
        readWanted(dir, held);
        return files;
    }
    throughLiveThread(pid, [&](int view) -> std::optional<bool> {
        HeldFiles holding;
        const auto live = readRecordAt(view, "stat", holding, parseStat);
        const auto liveStatus = readRecordAt(view, "status", holding, parseStatus);
        if (!live || !liveStatus) return std::nullopt;
        files.stat.state = live->state;
        files.status.rssAnonKB = liveStatus->rssAnonKB;
        files.status.vmSwapKB = liveStatus->vmSwapKB;
        files.status.vmHWMKB = liveStatus->vmHWMKB;
        readWanted(view, holding);
        return true;
    });
    return files;
}

std::optional<BSDRecord> ProcFS::bsdRecord(std::int32_t pid) const {
    const auto files = processFiles(pid, wantsName);
    const auto boot = bootTime();
    if (!files || !boot) return std::nullopt;
    BSDRecord record = bsdRecordOf(files->stat, files->status, *boot, ticksPerSecond_);
    if (files->name) record.name = *files->name;
    return record;
}

std::optional<UsageRecord> ProcFS::usageRecord(std::int32_t pid) const {
    const auto files = processFiles(pid, wantsIO);
    if (!files || !files->io) return std::nullopt;
    return usageRecordOf(files->stat, files->status, *files->io);
}

ProcessRecords ProcFS::processRecords(std::int32_t pid) const {
    ProcessRecords records;
    auto files = processFiles(pid, wantsIO | wantsExecutable | wantsName);
    if (!files) return records;
    if (files->io) records.usage = usageRecordOf(files->stat, files->status, *files->io);
    if (auto boot = bootTime()) {
        records.bsd = bsdRecordOf(files->stat, files->status, *boot, ticksPerSecond_);
        if (files->name) records.bsd->name = std::move(*files->name);
    }
    if (records.bsd && records.usage) records.executablePath = std::move(files->executable);
    return records;
}

std::optional<std::uint64_t> ProcFS::peakFootprint(std::int32_t pid) const {
    const auto files = processFiles(pid, 0);
    if (!files || !files->status.vmHWMKB) return std::nullopt;
    return *files->status.vmHWMKB * 1024u;
}

std::optional<std::string> ProcFS::linkOf(std::int32_t pid, const char* name) const {
    if (pid <= 0) return std::nullopt;
    // One link alone: read by name under the tree, without opening the process's folder.
    const TreeName path = underTree(std::to_string(pid) + "/" + name);
    auto link = readLinkAt(path.at, path.name.c_str());
    // A main thread that ended shows none (kernel threads have none either).
    if (!link && errno == ENOENT) link = throughLiveThread(pid, [name](int view) { return readLinkAt(view, name); });
    return link;
}

std::optional<std::string> ProcFS::executablePath(std::int32_t pid) const {
    auto path = linkOf(pid, "exe");
    if (path) *path = withoutDeletedMark(std::move(*path));
    return path;
}

std::optional<std::string> ProcFS::currentDirectory(std::int32_t pid) const { return linkOf(pid, "cwd"); }

bool ProcFS::tableInALiveThread(std::int32_t pid, const struct stat& folder) const {
    // Where sizes tell counts, the folder is empty.
    if (sizesTellCounts()) return folder.st_size == 0;
    // Elsewhere only its owner tells, where it matters (to a reader that is
    // not the superuser): the folder is the superuser's while the process's
    // own folder, which keeps its owner, is not.
    if (folder.st_uid != 0 || effectiveUid_.value_or(::geteuid()) == 0) return false;
    struct stat process {};
    const TreeName name = underTree(std::to_string(pid));
    return ::fstatat(name.at, name.name.c_str(), &process, 0) == 0 && process.st_uid != 0;
}

bool ProcFS::sizesTellCounts() const {
    std::call_once(sizesOnce_, [this] {
        // This process has descriptors open: a kernel that tells the count
        // in the size gives this folder a size.
        struct stat status {};
        sizesTell_ = descriptorCountFromSize_ && ::stat((root_ + "/self/fd").c_str(), &status) == 0 &&
                     status.st_size > 0;
    });
    return sizesTell_;
}

std::optional<std::uint64_t> ProcFS::startStamp(std::int32_t pid) const {
    if (pid <= 0) return std::nullopt;
    HeldFiles held;
    const TreeName name = underTree(std::to_string(pid) + "/stat");
    const auto stat = readRecordAt(name.at, name.name.c_str(), held, parseStat);
    if (!stat) return std::nullopt;
    return stat->startTicks;
}

std::optional<DescriptorTable> ProcFS::descriptorTable(std::int32_t pid, const DescriptorLook& ask) const {
    if (pid <= 0) return std::nullopt;
    // The folder belongs to the user that may read it, and since Linux 6.2
    // its size is the number of open descriptors (before, always 0); neither
    // needs the right to read the descriptors themselves. Its inode stays
    // while the system keeps it at hand and belongs to this one process: one
    // with the same pid later gets another.
    const bool lists = ask.list || ask.read;
    const bool opened = lists || !ask.check.empty();
    const int flags = lists ? O_RDONLY : O_PATH;
    DescriptorTable table;
    table.sockets.assign(ask.check.size(), 0);
    std::uint64_t listedCount = 0;
    // One look through an open descriptor folder: its status, its listing
    // and links as asked, then the links checked.
    const auto look = [&](int fdDir, struct stat& status) {
        if (::fstat(fdDir, &status) != 0) return false;
        std::vector<std::int32_t> numbers;
        if (lists) forEachDescriptorNumber(fdDir, [&numbers](std::int32_t fd) { numbers.push_back(fd); });
        listedCount = numbers.size();
        if (ask.read) table.records = readLinks(fdDir, numbers);
        if (ask.list) table.listed = std::move(numbers);
        readSockets(fdDir, ask.check, table.sockets);
        return true;
    };
    struct stat status {};
    Platform::UniqueFd fdDir;
    if (opened) fdDir = openDescriptorFolder(pid, flags);
    if (fdDir.valid()) {
        if (!look(fdDir.get(), status)) return std::nullopt;
    } else {
        // Not opened, or refused for reading: its status by name.
        const TreeName name = underTree(std::to_string(pid) + "/fd");
        if (::fstatat(name.at, name.name.c_str(), &status, 0) != 0) return std::nullopt;
    }
    // A process whose main thread ended has an empty folder of its own (the
    // superuser's, and to others closed for reading), its table in its live
    // threads' folders: one of those is looked at in its place, the identity
    // staying the process's own folder's. Told by a folder refused, a
    // listing that found nothing, a check that found no socket, or the
    // folder's status.
    const bool refused = opened && !fdDir.valid();
    const bool noneFound = (lists && listedCount == 0) ||
                           (!ask.check.empty() && std::all_of(table.sockets.begin(), table.sockets.end(),
                                                              [](std::uint64_t socket) { return socket == 0; }));
    if (refused || noneFound || tableInALiveThread(pid, status)) {
        const DescriptorTable own = table;
        const struct stat ownStatus = status;
        const std::uint64_t ownCount = listedCount;
        const auto seen = throughLiveThread(pid, [&](int view) -> std::optional<bool> {
            const Platform::UniqueFd live = openFolder(view, "fd", flags);
            struct stat liveStatus {};
            if (!live.valid() || !look(live.get(), liveStatus)) return std::nullopt;
            status = liveStatus;
            return true;
        });
        if (!seen) {
            if (refused) return std::nullopt;
            table = own;
            status = ownStatus;
            listedCount = ownCount;
        }
        status.st_ino = ownStatus.st_ino;
    }
    const bool sizeCounts = descriptorCountFromSize_ && status.st_size > 0;
    table.folder = DescriptorFolder{static_cast<std::uint32_t>(status.st_uid),
                                    lists ? listedCount : sizeCounts ? static_cast<std::uint64_t>(status.st_size) : 0,
                                    static_cast<std::uint64_t>(status.st_ino)};
    if (ask.threads) table.threadSockets = threadSockets(pid, ask.threadsInFull, table.threadLinksRead);
    return table;
}

std::vector<DescriptorRecord> ProcFS::threadSockets(std::int32_t pid, bool inFull, std::size_t& linksRead) const {
    std::vector<DescriptorRecord> records;
    const std::vector<std::int32_t> threads = otherThreads(pid);
    if (threads.empty()) return records;
    // The table read as the process's (descriptors) is its main thread's
    // while that runs. Where it ended, none is the process's own: each live
    // thread's table is looked at, the caller passing over the sockets its
    // read of the process found.
    std::vector<std::int32_t> tables;
    {
        HeldFiles held;
        const TreeName name = underTree(std::to_string(pid) + "/stat");
        const auto stat = readRecordAt(name.at, name.name.c_str(), held, parseStat);
        if (!stat) return records;
        if (!threadEnding(*stat)) tables.push_back(pid);
    }
    const bool mainRuns = !tables.empty();
    std::unordered_set<std::uint64_t> taken;
    const auto threadFolder = [&](std::int32_t tid) {
        const TreeName name = underTree(std::to_string(pid) + "/task/" + std::to_string(tid) + "/fd");
        return openFolder(name.at, name.name.c_str(), O_RDONLY);
    };
    const auto listing = [](int folder) {
        std::vector<std::int32_t> numbers;
        forEachDescriptorNumber(folder, [&numbers](std::int32_t fd) { numbers.push_back(fd); });
        if (!std::is_sorted(numbers.begin(), numbers.end())) std::sort(numbers.begin(), numbers.end());
        return numbers;
    };
    // Whether every link listed was read: not where the thread ended (or
    // closed one) meanwhile.
    const auto readTable = [&](int folder, std::span<const std::int32_t> numbers) {
        linksRead += numbers.size();
        const std::vector<DescriptorRecord> read = readLinks(folder, numbers);
        for (const DescriptorRecord& record : read) {
            if (record.kind == descriptorKindSocket && record.socketID != 0 && taken.insert(record.socketID).second) {
                records.push_back(record);
            }
        }
        return read.size() == numbers.size();
    };
    // A thread's table is read unless the system says it is one already
    // seen. Where it refuses to compare two tables (kcmp refused, as a
    // container's seccomp profile does), the threads it could not place are
    // told by a mark of their tables below.
    bool comparable = true;
    // What tells a table from another without reading its links: its count,
    // where the folder's size gives it (one status call, no entry made for
    // any descriptor), else its descriptor numbers (a listing: the system
    // makes an entry for each, a good part of the cost of reading its link).
    struct Mark {
        std::uint64_t count = 0;
        std::vector<std::int32_t> numbers;
        bool operator==(const Mark&) const = default;
    };
    const bool bySize = sizesTellCounts();
    const auto markOf = [&](int folder, std::vector<std::int32_t> numbers) {
        Mark mark;
        struct stat status {};
        if (bySize && ::fstat(folder, &status) == 0) {
            mark.count = static_cast<std::uint64_t>(status.st_size);
        } else {
            mark.numbers = numbers.empty() ? listing(folder) : std::move(numbers);
        }
        return mark;
    };
    std::vector<Mark> seen; // the marks of the tables read so far
    struct Unplaced {
        std::int32_t tid;
        Mark mark;
    };
    std::vector<Unplaced> unplaced;
    for (const std::int32_t tid : threads) {
        bool shared = false;
        for (std::size_t t = 0; comparable && !shared && t < tables.size(); ++t) {
            const long same = ::syscall(SYS_kcmp, tables[t], tid, KCMP_FILES, 0, 0);
            if (same == 0) shared = true;
            // ESRCH: one of the two ended (a thread that did has nothing to read).
            if (same < 0 && errno != ESRCH) comparable = false;
        }
        if (shared) continue;
        const Platform::UniqueFd folder = threadFolder(tid);
        if (!folder.valid()) continue;
        // Where the main thread ended, threads are read as they come until
        // one table is read whole: the others are told by its mark.
        if (!comparable && (mainRuns || !seen.empty())) {
            unplaced.push_back(Unplaced{tid, markOf(folder.get(), {})});
            continue;
        }
        tables.push_back(tid);
        std::vector<std::int32_t> numbers = listing(folder.get());
        // A table not read whole (its thread ending meanwhile, as threads
        // that come and go do) vouches for no other thread's.
        if (readTable(folder.get(), numbers)) seen.push_back(markOf(folder.get(), std::move(numbers)));
    }
    if (unplaced.empty()) return records;
    // Nothing else the system gives tells two tables apart (a thread's
    // descriptor folder has an identity of its own whether its table is
    // shared or not, and tables of one size may be two), but a thread
    // sharing a table shows that table's mark. Where every unplaced thread
    // shows the mark of a table seen (the process's, or one read above),
    // none is read; where any shows another, it keeps a table of its own,
    // and every unplaced thread's table is read (another may keep one of the
    // process's mark, with other files).
    if (!inFull) {
        std::optional<Mark> own; // the process's table's mark, taken once asked
        const auto processMark = [&]() -> const Mark& {
            if (!own) {
                const Platform::UniqueFd folder = openDescriptorFolder(pid, O_RDONLY);
                own = folder.valid() ? markOf(folder.get(), {}) : Mark{};
            }
            return *own;
        };
        const auto asSeen = [&](const Mark& mark) {
            if (std::find(seen.begin(), seen.end(), mark) != seen.end()) return true;
            return mainRuns && mark == processMark();
        };
        const bool anyOwn = std::any_of(unplaced.begin(), unplaced.end(), [&](Unplaced& thread) {
            // A process opening or closing descriptors between two looks
            // shows two marks of one table: both are taken again, a few
            // times, before the thread is taken to keep a table of its own.
            for (int look = 0; look < 3; ++look) {
                if (look > 0) {
                    own.reset();
                    const Platform::UniqueFd folder = threadFolder(thread.tid);
                    if (!folder.valid()) return false; // ended: nothing to read
                    thread.mark = markOf(folder.get(), {});
                }
                if (asSeen(thread.mark)) return false;
            }
            return true;
        });
        if (!anyOwn) return records;
    }
    for (const Unplaced& thread : unplaced) {
        const Platform::UniqueFd folder = threadFolder(thread.tid);
        if (!folder.valid()) continue;
        readTable(folder.get(), listing(folder.get()));
    }
    return records;
}

std::optional<VnodeRecord> ProcFS::vnodeInfo(std::int32_t pid, std::int32_t fd) const {
    const Platform::UniqueFd dir(openProcessFolder(pid));
    if (!dir.valid() || fd < 0) return std::nullopt;
    const std::string name = "fd/" + std::to_string(fd);
    auto target = readLinkAt(dir.get(), name.c_str());
    if (!target || classifyDescriptorLink(*target).kind != descriptorKindVnode) return std::nullopt;
    struct stat status {};
    if (::fstatat(dir.get(), name.c_str(), &status, 0) != 0) return std::nullopt;
    VnodeRecord record;
    record.path = std::move(*target);
    record.device = static_cast<std::uint64_t>(status.st_dev);
    record.inode = static_cast<std::uint64_t>(status.st_ino);
    return record;
}

std::optional<std::vector<RegionRecord>> ProcFS::regions(std::int32_t pid) const {
    const Platform::UniqueFd dir(openProcessFolder(pid));
    if (!dir.valid()) return std::nullopt;
    auto text = readFileAt(dir.get(), "maps");
    if (!text) return std::nullopt;
    std::vector<RegionRecord> regions = parseMaps(*text);
    if (regions.empty()) return std::nullopt;
    return regions;
}

std::optional<std::size_t> ProcFS::processArguments(std::int32_t pid, std::span<std::uint8_t> buffer) const {
    if (pid <= 0) return std::nullopt;
    const uid_t reader = effectiveUid_.value_or(::geteuid());
    // The command line and the executable, through a folder of the process;
    // absent where it shows none (kernel threads, zombies, and a main thread
    // that ended show none).
    const auto commandAt = [](int at, const std::string& prefix)
        -> std::optional<std::pair<std::string, std::optional<std::string>>> {
        auto cmdline = readFileAt(at, (prefix + "cmdline").c_str(), Records::one);
        if (!cmdline || cmdline->empty()) return std::nullopt;
        return std::pair{std::move(*cmdline), readLinkAt(at, (prefix + "exe").c_str())};
    };
    std::optional<std::pair<std::string, std::optional<std::string>>> command;
    if (reader == 0) {
        // Nothing to check first: read by name under the tree.
        const TreeName folder = underTree(std::to_string(pid) + "/");
        command = commandAt(folder.at, folder.name);
    } else {
        // Checked on the same process whose command line is then read.
        const Platform::UniqueFd dir(openProcessFolder(pid));
        if (!dir.valid()) return std::nullopt;
        const auto statusText = readProcessFile(dir.get(), "status");
        const auto status = statusText ? parseStatus(*statusText) : std::nullopt;
        if (!status || !mayReadArguments(*status)) return std::nullopt;
        command = commandAt(dir.get(), "");
    }
    if (!command) command = throughLiveThread(pid, [&commandAt](int view) { return commandAt(view, ""); });
    if (!command) return std::nullopt;
    return synthesizeArgumentBlock(command->first, command->second.value_or(std::string()), buffer);
}

std::vector<TcpEntry> ProcFS::listeningEntries() const {
    std::vector<TcpEntry> entries;
    Platform::UniqueFd dir = openDirectory(AT_FDCWD, root_ + "/net");
    if (!dir.valid()) return entries;
    for (auto [name, family] : {std::pair{"tcp", AF_INET}, std::pair{"tcp6", AF_INET6}}) {
        auto text = readFileAt(dir.get(), name);
        if (!text) continue;
        for (const TcpEntry& entry : parseTcpTable(*text, family)) {
            if (entry.inode != 0 && entry.tcpState == tcpStateListen) entries.push_back(entry);
        }
    }
    return entries;
}

} // namespace Platform::Linux

// ---- The platform interface on Linux --------------------------------------

namespace Platform {

namespace ProcessInfo {

std::vector<std::int32_t> listAllPids() { return Linux::ProcFS::live().listAllPids(); }

std::optional<std::int64_t> ownStartNanoseconds() {
    const auto text = Linux::readFileAt(AT_FDCWD, "/proc/self/stat", Linux::Records::one);
    if (!text) return std::nullopt;
    const auto fields = Linux::parseStat(*text);
    if (!fields) return std::nullopt;
    const long perSecond = Linux::ProcFS::live().ticksPerSecond();
    // The kernel counts the start in whole ticks of the boot-time clock,
    // rounded down: the end of that tick is the earliest moment known not to
    // lie before the start.
    const std::uint64_t ticks = fields->startTicks + 1;
    const auto rate = static_cast<std::uint64_t>(perSecond);
    const auto sinceBoot =
        static_cast<std::int64_t>(ticks / rate * 1'000'000'000 + ticks % rate * 1'000'000'000 / rate);
    timespec boot{};
    timespec real{};
    if (::clock_gettime(CLOCK_BOOTTIME, &boot) != 0 || ::clock_gettime(CLOCK_REALTIME, &real) != 0) return std::nullopt;
    const std::int64_t bootNow = static_cast<std::int64_t>(boot.tv_sec) * 1'000'000'000 + boot.tv_nsec;
    const std::int64_t realNow = static_cast<std::int64_t>(real.tv_sec) * 1'000'000'000 + real.tv_nsec;
    // Never later than now, even for a process asking within its first tick.
    return realNow - std::max<std::int64_t>(0, bootNow - sinceBoot);
}

std::optional<std::vector<std::string>> ownArguments() {
    const auto text = Linux::readFileAt(AT_FDCWD, "/proc/self/cmdline", Linux::Records::one);
    if (!text) return std::nullopt;
    // NUL after each argument; an argument may itself be empty.
    std::vector<std::string> arguments;
    std::size_t start = 0;
    while (start < text->size()) {
        const std::size_t end = std::min(text->find('\0', start), text->size());
        arguments.emplace_back(text->substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

std::optional<BSDRecord> bsdRecord(std::int32_t pid) { return Linux::ProcFS::live().bsdRecord(pid); }
std::optional<UsageRecord> usageRecord(std::int32_t pid) { return Linux::ProcFS::live().usageRecord(pid); }
ProcessRecords processRecords(std::int32_t pid) { return Linux::ProcFS::live().processRecords(pid); }
std::optional<std::uint64_t> peakFootprint(std::int32_t pid) { return Linux::ProcFS::live().peakFootprint(pid); }
std::optional<std::string> executablePath(std::int32_t pid) { return Linux::ProcFS::live().executablePath(pid); }
std::optional<std::string> currentDirectory(std::int32_t pid) { return Linux::ProcFS::live().currentDirectory(pid); }
std::optional<std::uint64_t> startStamp(std::int32_t pid) { return Linux::ProcFS::live().startStamp(pid); }
std::optional<DescriptorTable> descriptorTable(std::int32_t pid, const DescriptorLook& look) {
    return Linux::ProcFS::live().descriptorTable(pid, look);
}
std::optional<std::uint32_t> onlyReadableOwner() {
    // Reading another user's descriptors takes the right to inspect its
    // processes, which the superuser may have been denied.
    __user_cap_header_struct header{};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> data{};
    if (::syscall(SYS_capget, &header, data.data()) == 0 &&
        (data[CAP_TO_INDEX(CAP_SYS_PTRACE)].effective & CAP_TO_MASK(CAP_SYS_PTRACE)) != 0) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(::geteuid());
}
std::optional<VnodeRecord> vnodeInfo(std::int32_t pid, std::int32_t fd) {
    return Linux::ProcFS::live().vnodeInfo(pid, fd);
}
std::optional<std::vector<RegionRecord>> regions(std::int32_t pid) { return Linux::ProcFS::live().regions(pid); }

std::vector<ListeningSocketRecord> listeningSocketTable() {
    // The kernel's socket diagnostics, filtered to the listening state, cost a
    // fraction of parsing the text tables; those remain for kernels without it.
    auto entries = Linux::listeningSocketsByDiagnostics();
    if (!entries) entries = Linux::ProcFS::live().listeningEntries();
    std::vector<ListeningSocketRecord> records;
    records.reserve(entries->size());
    for (const auto& entry : *entries) {
        records.push_back(ListeningSocketRecord{entry.inode, entry.family, entry.uid, entry.local});
    }
    return records;
}
std::optional<std::size_t> processArguments(std::int32_t pid, std::span<std::uint8_t> buffer) {
    return Linux::ProcFS::live().processArguments(pid, buffer);
}

std::optional<std::int64_t> argumentMax() {
    const long value = ::sysconf(_SC_ARG_MAX);
    if (value < 1) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

Timebase timebase() {
    // Ticks of /proc are 1/CLK_TCK s: 10^9 / CLK_TCK ns each, kept as a reduced ratio.
    long hz = ::sysconf(_SC_CLK_TCK);
    if (hz <= 0) hz = 100;
    std::uint64_t numer = 1'000'000'000;
    std::uint64_t denom = static_cast<std::uint64_t>(hz);
    const std::uint64_t divisor = std::gcd(numer, denom);
    return Timebase{static_cast<std::uint32_t>(numer / divisor), static_cast<std::uint32_t>(denom / divisor)};
}

std::uint64_t monotonicNanoseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
}

} // namespace ProcessInfo
} // namespace Platform
