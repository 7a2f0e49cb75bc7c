#include "VardleCore/Reports/HistoryStore.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "Common/CaseText.h"
#include "Common/Overloaded.h"
#include "Common/PathText.h"
#include "Platform/UserFolders.h"
#include "Platform/UniqueFd.h"
#include "VardleCore/Reports/DayFileLines.h"

namespace VardleCore {
namespace {

using Common::TimePoint;

std::unexpected<HistoryStoreError> failure(HistoryStoreError::Code code) {
    return std::unexpected(HistoryStoreError{HistoryStoreError::Store{code}});
}

// Creates the folder and its missing parents, each new one 0700; the
// failure, if any.
std::optional<HistoryStoreError> createFolders(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return std::nullopt;
        return HistoryStoreError{HistoryStoreError::CreateFolder{ENOTDIR}};
    }
    const std::string parent = Common::deletingLastPathComponent(path);
    if (!parent.empty() && parent != path) {
        if (auto failed = createFolders(parent)) return failed;
    }
    if (::mkdir(path.c_str(), 0700) != 0) {
        const int error = errno;
        if (error == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return std::nullopt;
        return HistoryStoreError{HistoryStoreError::CreateFolder{error}};
    }
    // The mode of a new folder does not depend on the process's umask.
    ::chmod(path.c_str(), 0700);
    return std::nullopt;
}

// The names in a folder; empty when it cannot be listed.
std::vector<std::string> folderNames(int folder) {
    std::vector<std::string> names;
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return names;
    DIR* stream = ::fdopendir(listing);
    if (stream == nullptr) {
        ::close(listing);
        return names;
    }
    while (const dirent* entry = ::readdir(stream)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(stream);
    return names;
}

// Reads a whole day file in pieces and hands over every line of up to
// `lineLimit` bytes (DayFileLines). A file that is not a regular one (a named
// pipe, a device) is not read.
template <class Visit>
void forEachLine(int folder, const std::string& name, std::size_t lineLimit, Visit&& visit) {
    // A link in a day file's place is followed, but without blocking on a
    // pipe and without handing the descriptor to a child.
    Platform::UniqueFd file(::openat(folder, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid()) return;
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return;

    constexpr std::size_t pieceSize = 1 << 20;
    const auto read = [&file](char* into, std::size_t room) {
        ssize_t got = 0;
        do {
            got = ::read(file.get(), into, room);
        } while (got < 0 && errno == EINTR);
        return got;
    };
    DayFileLines::forEach(read, pieceSize, lineLimit, visit);
}

// Whether the file's last byte is something other than a line feed: an
// unfinished line left by a writer that stopped half-way. Unknown counts as
// finished.
bool endsMidLine(int file) {
    struct stat info {};
    if (::fstat(file, &info) != 0 || info.st_size <= 0) return false;
    char last = '\n';
    ssize_t got = 0;
    do {
        got = ::pread(file, &last, 1, info.st_size - 1);
    } while (got < 0 && errno == EINTR);
    return got == 1 && last != '\n';
}

} // namespace

std::optional<HistoryStoreError::Code> HistoryStoreError::code() const {
    if (const auto* store = std::get_if<Store>(&value)) return store->code;
    return std::nullopt;
}

std::string HistoryStoreError::description() const {
    return std::visit(Common::Overloaded{
                          [](const Store& store) {
                              const int number = static_cast<int>(store.code);
                              switch (store.code) {
                              case Code::fileWriteUnknown: return Common::caseText("fileWriteUnknown", number);
                              case Code::fileWriteInvalidFileName:
                                  return Common::caseText("fileWriteInvalidFileName", number);
                              case Code::fileWriteOutOfSpace: return Common::caseText("fileWriteOutOfSpace", number);
                              }
                              // A number that names no code (never made here).
                              return Common::caseText("fileWriteUnknown", number);
                          },
                          [](const CreateFolder& folder) {
                              return Common::caseText("createFolder", Common::labeled("errno", folder.errorNumber));
                          },
                          [](const Encoding&) { return Common::caseText("encoding"); },
                      },
                      value);
}

HistoryStore HistoryStore::live() {
    return HistoryStore(Platform::userDataFolder() + "/Quorvel Vardle/History", Common::Calendar::current(),
                        Platform::systemLogger("com.quorvel.vardle", "history"));
}

std::string HistoryStore::fileURL(TimePoint time) const {
    const Common::CivilDate date = calendar_.civilDate(time);
    return Common::appendingPathComponent(directory_,
                                          fmt::format("{:04d}-{:02d}-{:02d}.jsonl", date.year, date.month, date.day));
}

bool HistoryStore::folderIsSafe() const {
    struct stat info {};
    if (::lstat(directory_.c_str(), &info) != 0) return true;
    return S_ISDIR(info.st_mode);
}

std::optional<TimePoint> HistoryStore::day(const std::string& name) const {
    // Exactly dddd-dd-dd.jsonl.
    static constexpr std::string_view pattern = "dddd-dd-dd.jsonl";
    if (name.size() != pattern.size()) return std::nullopt;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const bool digit = name[i] >= '0' && name[i] <= '9';
        if (pattern[i] == 'd' ? !digit : name[i] != pattern[i]) return std::nullopt;
    }
    const auto number = [&name](std::size_t at, std::size_t count) {
        int value = 0;
        for (std::size_t i = at; i < at + count; ++i) value = value * 10 + (name[i] - '0');
        return value;
    };
    return calendar_.startOfDay(Common::CivilDate{number(0, 4), number(5, 2), number(8, 2)});
}

TimePoint HistoryStore::cutoff(TimePoint now) const {
    const TimePoint today = calendar_.startOfDay(now);
    return calendar_.addingDays(-(retentionDays - 1), today).value_or(today);
}

std::expected<void, HistoryStoreError> HistoryStore::append(const HistoryEntry& entry) const {
    if (!folderIsSafe()) return failure(HistoryStoreError::Code::fileWriteInvalidFileName);
    if (auto failed = createFolders(directory_)) return std::unexpected(std::move(*failed));
    const auto line = entry.jsonLine();
    if (!line) return std::unexpected(HistoryStoreError{HistoryStoreError::Encoding{}});

    // No link is followed, no child started meanwhile inherits the file, and
    // a pipe or a device in the day file's place cannot hold the open: the
    // refresh that waits for this append must never wait on anything but
    // the write itself. Read access is only for the file's last byte.
    const std::string path = fileURL(entry.time);
    Platform::UniqueFd file(
        ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!file.valid()) {
        const int error = errno;
        reportOnce(path, error == ELOOP ? "it is a symbolic link" : std::string(std::strerror(error)));
        return failure(HistoryStoreError::Code::fileWriteUnknown);
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        reportOnce(path, "it is not a regular file");
        return failure(HistoryStoreError::Code::fileWriteUnknown);
    }
    // A line left unfinished by a writer that stopped half-way stays a
    // line of its own, so the new record is not glued to it. One write, so
    // that appends running at the same time never interleave. The last byte
    // of a file another append is still writing may look unfinished (its size
    // grows page by page), which would leave a harmless empty line: appends
    // of this process take turns for the look and the write, but none waits
    // long for a write that hangs.
    static std::timed_mutex turns;
    std::unique_lock<std::timed_mutex> turn(turns, std::defer_lock);
    (void)turn.try_lock_for(std::chrono::milliseconds(250));
    std::string bytes;
    if (endsMidLine(file.get())) {
        bytes.reserve(line->size() + 1);
        bytes.push_back('\n');
        bytes += *line;
    }
    const std::string_view text = bytes.empty() ? std::string_view(*line) : std::string_view(bytes);
    const ssize_t written = ::write(file.get(), text.data(), text.size());
    if (written < 0 || static_cast<std::size_t>(written) != text.size()) {
        return failure(HistoryStoreError::Code::fileWriteOutOfSpace);
    }
    return {};
}

void HistoryStore::reportOnce(const std::string& path, const std::string& reason) const {
    if (!reports_) return;
    {
        std::lock_guard lock(reports_->lock);
        if (!reports_->reported.insert(path).second) return;
    }
    if (reports_->logger) {
        reports_->logger->error(fmt::format("cannot append a history record to {}: {} (fileWriteUnknown(512))", path, reason));
    }
}

void HistoryStore::forEachRecord(TimePoint now, const std::function<void(const HistoryEntry&)>& visit) const {
    if (!folderIsSafe()) return;
    Platform::UniqueFd folder(::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) return;
    const TimePoint from = cutoff(now);
    std::vector<std::string> names = folderNames(folder.get());
    std::sort(names.begin(), names.end());
    HistoryEntry entry;
    for (const std::string& name : names) {
        const auto fileDay = day(name);
        if (!fileDay || *fileDay < from) continue;
        forEachLine(folder.get(), name, maximumLineBytes, [&visit, &entry](std::string_view line) {
            if (HistoryEntry::fromJsonLine(line, entry)) visit(entry);
        });
    }
}

std::vector<HistoryEntry> HistoryStore::read(TimePoint now) const {
    std::vector<HistoryEntry> entries;
    forEachRecord(now, [&entries](const HistoryEntry& entry) { entries.push_back(entry); });
    std::stable_sort(entries.begin(), entries.end(),
                     [](const HistoryEntry& a, const HistoryEntry& b) { return a.time < b.time; });
    return entries;
}

std::vector<std::string> HistoryStore::prune(TimePoint now) const {
    std::vector<std::string> removed;
    if (!folderIsSafe()) return removed;
    Platform::UniqueFd folder(::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) return removed;
    const TimePoint before = cutoff(now);
    const std::string standardFolder = Common::standardizingPath(directory_);
    for (const std::string& name : folderNames(folder.get())) {
        const auto fileDay = day(name);
        if (!fileDay || *fileDay >= before) continue;
        struct stat info {};
        if (::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
        const std::string path = Common::appendingPathComponent(directory_, name);
        if (Common::standardizingPath(Common::deletingLastPathComponent(path)) != standardFolder) continue;
        // Never a folder, never through a link: an entry swapped meanwhile stays.
        if (::unlinkat(folder.get(), name.c_str(), 0) == 0) removed.push_back(name);
    }
    std::sort(removed.begin(), removed.end());
    return removed;
}

} // namespace VardleCore
