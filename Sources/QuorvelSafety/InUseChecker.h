#pragma once
// Whether any other running process uses a file or folder: holds it open, has
// it mapped, runs it, works in it or names it in its arguments. Reads
// processes only through the process reader and never changes anything.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Common/Json.h"
#include "QuorvelProcess/FileIdentity.h"
#include "QuorvelProcess/ProcessReader.h"
#include "QuorvelSafety/PathCanonicalizer.h"

namespace QuorvelSafety {

// One process found using an entry.
struct ProcessUse {
    std::int32_t pid = 0;
    std::string name; // the process name, or "pid N" when it cannot be read

    ProcessUse() = default;
    ProcessUse(std::int32_t pid_, std::string name_) : pid(pid_), name(std::move(name_)) {}

    // {"pid": ..., "name": ...}; reading requires both keys.
    Common::Json toJson() const;
    static std::expected<ProcessUse, Common::JsonError> fromJson(const Common::Json& json);

    bool operator==(const ProcessUse&) const = default;
};

// The answer of one in-use check.
struct InUseReport {
    std::vector<ProcessUse> users;        // in the order found
    std::int64_t uncheckedProcesses = 0; // processes that could not be inspected

    InUseReport() = default;
    InUseReport(std::vector<ProcessUse> users_, std::int64_t uncheckedProcesses_)
        : users(std::move(users_)), uncheckedProcesses(uncheckedProcesses_) {}

    bool isInUse() const { return !users.empty(); }
    // "In use by node (pid 812), make (pid 907), zsh (pid 66) and 2 more".
    std::string reason() const;

    bool operator==(const InUseReport&) const = default;
};

// The memory-mapped files of every process, taken apart from a check because
// it is the slow part; reusable while it is not stale.
class MappedFilesSnapshot {
  public:
    using Clock = std::chrono::steady_clock;

    struct Entry {
        ProcessUse use;
        std::vector<QuorvelProcess::ProcessReader::VnodeRef> files;
        bool operator==(const Entry&) const = default;
    };

    static constexpr std::chrono::seconds maxAge{10};

    MappedFilesSnapshot(Clock::time_point takenAt, std::vector<Entry> byProcess)
        : takenAt_(takenAt), byProcess_(std::move(byProcess)) {}

    // A snapshot with nothing in it, taken in the distant future: never stale.
    static const MappedFilesSnapshot& empty();

    // The mapped files of every process but excluding, taken at now.
    static MappedFilesSnapshot take(Clock::time_point now, std::int32_t excluding);

    // now lies more than maxAge after takenAt.
    bool isStale(Clock::time_point now) const;

    Clock::time_point takenAt() const { return takenAt_; }
    // One entry per process with at least one mapped file, in pid-list order.
    const std::vector<Entry>& byProcess() const { return byProcess_; }

  private:
    Clock::time_point takenAt_;
    std::vector<Entry> byProcess_;
};

class InUseChecker {
  public:
    // The open files of every process, read once for many queries.
    struct OpenFiles {
        std::unordered_map<QuorvelProcess::FileIdentity, std::vector<ProcessUse>> byIdentity;
        std::vector<std::pair<std::string, ProcessUse>> byPath; // visible paths, never de-duplicated

        OpenFiles() = default;

        // The users of identity; for a package, also every process with a file
        // open at or below path.
        std::vector<ProcessUse> users(const QuorvelProcess::FileIdentity& identity, const std::string& path,
                                      bool isPackage) const;
    };

    // Who, apart from this process, uses the entry at realPath (resolved,
    // visible form, compared unchanged) with the given identity. mapped is
    // used as given (MappedFilesSnapshot::empty() skips mapped files).
    static InUseReport check(const std::string& realPath, const QuorvelProcess::FileIdentity& identity,
                             bool isDirectory, const MappedFilesSnapshot& mapped,
                             const PathCanonicalizer& canonicalizer);

    // Whether pid runs the entry, works in it or names it in its arguments.
    // buffer is the reusable argument buffer of the process reader.
    static bool usesByArguments(std::int32_t pid, const std::string& realPath, std::vector<std::uint8_t>& buffer);

    // The open files of every process but excluding.
    static OpenFiles openFileSnapshot(std::int32_t excluding);

    InUseChecker() = delete;

  private:
    static bool touches(const std::string& candidate, const std::string& realPath);
};

} // namespace QuorvelSafety
