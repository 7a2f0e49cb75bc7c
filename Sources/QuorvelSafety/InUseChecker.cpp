/*
 * Finds the processes that use a file or folder, from open descriptors, memory mappings, and paths
 * seen as executable, working folder or argument. check() reads descriptors and arguments live but
 * takes mappings from a snapshot made beforehand, whose age isStale() tells. openFileSnapshot()
 * works the other way round: one walk over the processes builds an index, and users() answers from
 * it for many entries without reading processes again. Folders are matched by path as well as
 * identity, so open paths go through the canonicalizer before they are compared.
 */
#include "QuorvelSafety/InUseChecker.h"

#include <algorithm>

#include <unistd.h>

#include "Common/PathText.h"
#include "QuorvelSafety/RealPath.h"

namespace QuorvelSafety {

using QuorvelProcess::FileIdentity;
using QuorvelProcess::ProcessReader;

namespace {

// The process's name, or "pid N" when it cannot be read.
std::string processName(std::int32_t pid) {
    // The name is read apart from the files, so a process may have ended in between; the pid then
    // still identifies it in the report.
    if (std::optional<ProcessReader::BSDInfo> info = ProcessReader::bsdInfo(pid)) {
        return info->name;
    }
    return "pid " + std::to_string(pid);
}

// A file of a process matches the entry by identity or, for a folder, by a
// visible path at or below it.
bool matches(const ProcessReader::VnodeRef& file, const std::string& realPath, const FileIdentity& identity,
             bool isDirectory, const PathCanonicalizer& canonicalizer) {
    // Identity also matches when the file was opened through another hard link or has been renamed
    // since.
    if (file.identity == identity) {
        return true;
    }
    // A file inside the folder has an identity of its own, so only its path can tie it to the
    // folder. Only that path is converted here; realPath is compared as given.
    return isDirectory && file.path.starts_with('/') &&
           RealPath::isInside(canonicalizer.visiblePath(file.path), realPath);
}

bool containsPid(const std::vector<ProcessUse>& uses, std::int32_t pid) {
    return std::any_of(uses.begin(), uses.end(), [pid](const ProcessUse& use) { return use.pid == pid; });
}

void appendUnique(std::vector<ProcessUse>& uses, const ProcessUse& use) {
    // A process that holds one file on several descriptors is listed once.
    if (std::find(uses.begin(), uses.end(), use) == uses.end()) {
        uses.push_back(use);
    }
}

} // namespace

Common::Json ProcessUse::toJson() const {
    Common::Json json = Common::Json::object();
    json["pid"] = pid;
    json["name"] = name;
    return json;
}

std::expected<ProcessUse, Common::JsonError> ProcessUse::fromJson(const Common::Json& json) {
    if (auto object = Common::jsonExpectObject(json); !object) {
        return std::unexpected(object.error());
    }
    auto pid = Common::jsonRequired<std::int32_t>(json, "pid");
    if (!pid) {
        return std::unexpected(pid.error());
    }
    auto name = Common::jsonRequired<std::string>(json, "name");
    if (!name) {
        return std::unexpected(name.error());
    }
    return ProcessUse(*pid, std::move(*name));
}

// Names at most three users: five users give three names followed by " and 2 more". Call it only
// when there are users, since an empty list leaves the sentence without an ending.
std::string InUseReport::reason() const {
    std::string text = "In use by ";
    const std::size_t shown = std::min<std::size_t>(users.size(), 3);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) {
            text += ", ";
        }
        text += users[i].name + " (pid " + std::to_string(users[i].pid) + ")";
    }
    if (users.size() > 3) {
        text += " and " + std::to_string(users.size() - 3) + " more";
    }
    return text;
}

const MappedFilesSnapshot& MappedFilesSnapshot::empty() {
    // No time can be later than the maximum, so isStale() is false for this snapshot at every
    // moment. It is built on the first call and shared after that.
    static const MappedFilesSnapshot snapshot(Clock::time_point::max(), {});
    return snapshot;
}

MappedFilesSnapshot MappedFilesSnapshot::take(Clock::time_point now, std::int32_t excluding) {
    std::vector<Entry> entries;
    for (const std::int32_t pid : ProcessReader::allPIDs()) {
        if (pid == excluding) {
            continue;
        }
        std::optional<std::vector<ProcessReader::VnodeRef>> files = ProcessReader::mappedFiles(pid);
        // Processes whose mappings are absent or empty leave no entry, so the snapshot does not
        // tell the two apart.
        if (!files || files->empty()) {
            continue;
        }
        entries.push_back(Entry{ProcessUse(pid, processName(pid)), std::move(*files)});
    }
    return MappedFilesSnapshot(now, std::move(entries));
}

bool MappedFilesSnapshot::isStale(Clock::time_point now) const {
    // A snapshot dated at or after now counts as fresh, and past this point the difference is
    // positive.
    if (now <= takenAt_) {
        return false;
    }
    // The difference in unsigned arithmetic cannot overflow.
    const std::uint64_t elapsed =
        static_cast<std::uint64_t>(now.time_since_epoch().count()) -
        static_cast<std::uint64_t>(takenAt_.time_since_epoch().count());
    const auto limit = std::chrono::duration_cast<Clock::duration>(maxAge).count();
    // An age of exactly maxAge is still fresh; the limit was converted to clock ticks so that both
    // sides have the same unit.
    return elapsed > static_cast<std::uint64_t>(limit);
}

InUseReport InUseChecker::check(const std::string& realPath, const FileIdentity& identity, bool isDirectory,
                                const MappedFilesSnapshot& mapped, const PathCanonicalizer& canonicalizer) {
    const std::int32_t self = ::getpid();
    // One buffer serves all processes, which avoids a large allocation for each pid.
    std::vector<std::uint8_t> buffer(ProcessReader::argumentsBufferSize(), 0);
    InUseReport report;
    for (const std::int32_t pid : ProcessReader::allPIDs()) {
        if (pid == self) {
            continue;
        }
        const std::optional<std::vector<ProcessReader::VnodeRef>> files = ProcessReader::openFiles(pid);
        // A process whose descriptors cannot be read is counted and its arguments are not tried,
        // though the mapping snapshot below may still name it.
        if (!files) {
            report.uncheckedProcesses += 1;
            continue;
        }
        const bool holdsOpen = std::any_of(files->begin(), files->end(), [&](const ProcessReader::VnodeRef& file) {
            return matches(file, realPath, identity, isDirectory, canonicalizer);
        });
        // Arguments are examined only when no descriptor matched, which spares the extra reads and
        // path lookups.
        if (holdsOpen || usesByArguments(pid, realPath, buffer)) {
            report.users.emplace_back(pid, processName(pid));
        }
    }
    for (const MappedFilesSnapshot::Entry& entry : mapped.byProcess()) {
        // Compared by pid alone, so a process already found is not listed again even if its name
        // differs from the one in the snapshot.
        if (containsPid(report.users, entry.use.pid)) {
            continue;
        }
        const bool maps = std::any_of(entry.files.begin(), entry.files.end(), [&](const ProcessReader::VnodeRef& file) {
            return matches(file, realPath, identity, isDirectory, canonicalizer);
        });
        if (maps) {
            report.users.push_back(entry.use);
        }
    }
    return report;
}

// Tries the executable, then the working folder, then each argument, and stops at the first hit. A
// value that cannot be read is passed over as no evidence, without being counted as unchecked.
bool InUseChecker::usesByArguments(std::int32_t pid, const std::string& realPath, std::vector<std::uint8_t>& buffer) {
    if (std::optional<std::string> executable = ProcessReader::executablePath(pid)) {
        if (touches(*executable, realPath)) {
            return true;
        }
    }
    const std::optional<std::string> workingFolder = ProcessReader::currentDirectory(pid);
    if (workingFolder && touches(*workingFolder, realPath)) {
        return true;
    }
    const std::optional<std::vector<std::string>> arguments = ProcessReader::arguments(pid, buffer);
    if (!arguments || arguments->empty()) {
        return false;
    }
    for (const std::string& argument : *arguments) {
        // Finds the path inside a longer argument such as --config=/a/b, which touches() would
        // refuse because it does not start with a slash.
        if (argument.find(realPath) != std::string::npos) {
            return true;
        }
        if (touches(argument, realPath)) {
            return true;
        }
        // Relative arguments are joined to the working folder: with /w, src/a.js is tested as
        // /w/src/a.js. A plain word without a slash is skipped unless it is node_modules, and so
        // is an argument starting with a dash.
        if (workingFolder && !argument.starts_with('/') && !argument.starts_with('-') &&
            (argument.find('/') != std::string::npos || argument == "node_modules")) {
            if (touches(Common::appendingPathComponent(*workingFolder, argument), realPath)) {
                return true;
            }
        }
    }
    return false;
}

// Compares up to three forms of the path: standardized, visible, and resolved. Resolving comes
// last, so it runs only when the first two fail, and an absent result counts as no match. A
// relative candidate is refused because there is no folder here to join it to.
bool InUseChecker::touches(const std::string& candidate, const std::string& realPath) {
    if (!candidate.starts_with('/')) {
        return false;
    }
    const std::string standardized = Common::standardizingPath(candidate);
    if (RealPath::isInside(standardized, realPath)) {
        return true;
    }
    const PathCanonicalizer& shared = PathCanonicalizer::shared();
    if (RealPath::isInside(shared.visiblePath(standardized), realPath)) {
        return true;
    }
    const std::optional<std::string> resolved = RealPath::resolve(standardized);
    return resolved && RealPath::isInside(shared.visiblePath(*resolved), realPath);
}

// Covers open descriptors only, without mappings or arguments, and processes that cannot be read
// are left out without being counted.
InUseChecker::OpenFiles InUseChecker::openFileSnapshot(std::int32_t excluding) {
    OpenFiles snapshot;
    for (const std::int32_t pid : ProcessReader::allPIDs()) {
        if (pid == excluding) {
            continue;
        }
        const std::optional<std::vector<ProcessReader::VnodeRef>> files = ProcessReader::openFiles(pid);
        if (!files) {
            continue;
        }
        const ProcessUse use(pid, processName(pid));
        for (const ProcessReader::VnodeRef& file : *files) {
            appendUnique(snapshot.byIdentity[file.identity], use);
            if (file.path.starts_with('/')) {
                // Repeated paths are kept here; users() removes duplicates when it collects the
                // result.
                snapshot.byPath.emplace_back(PathCanonicalizer::shared().visiblePath(file.path), use);
            }
        }
    }
    return snapshot;
}

std::vector<ProcessUse> InUseChecker::OpenFiles::users(const FileIdentity& identity, const std::string& path,
                                                       bool isPackage) const {
    std::vector<ProcessUse> result;
    if (auto found = byIdentity.find(identity); found != byIdentity.end()) {
        result = found->second;
    }
    // Files within a package have their own identities, so the whole path list is searched for
    // them. The stored paths are in visible form, and path must be given in the same form to
    // match.
    if (isPackage) {
        for (const auto& [openPath, use] : byPath) {
            if (RealPath::isInside(openPath, path)) {
                appendUnique(result, use);
            }
        }
    }
    return result;
}

} // namespace QuorvelSafety
