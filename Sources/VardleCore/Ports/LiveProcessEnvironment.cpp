/*
 * Supplies the port scan with live data: sockets, processes and launchd jobs. listeners joins the
 * sockets whose process is known with reports about the rest, taken from netstat where system
 * commands run and otherwise from the same scan's unheld sockets. The PortEnvironment versions
 * defined here are general fallbacks built on its other methods; the live class replaces them with
 * cheaper direct reads.
 */
#include "VardleCore/Ports/PortEnvironment.h"

#include <algorithm>
#include <unordered_map>

#include "Platform/Accounts.h"
#include "Platform/Parallel.h"

namespace VardleCore {

using QuorvelProcess::ListeningSocketScanner;
using QuorvelProcess::ListeningSockets;
using QuorvelProcess::ProcessReader;

// The thread count is an upper limit for readEach and is passed to scanOnce; a scan through a
// given sockets scanner does not use it.
LiveProcessEnvironment::LiveProcessEnvironment(std::shared_ptr<const CommandRunner> runner, bool runSystemCommands,
                                               Reads reads,
                                               std::shared_ptr<QuorvelProcess::ListeningSocketScanner> sockets)
    : runner_(std::move(runner)), runSystemCommands_(runSystemCommands),
      threads_(reads == Reads::fewThreads ? 4 : 1), sockets_(std::move(sockets)) {}

ListeningSockets::Scan LiveProcessEnvironment::scan() const {
    return sockets_ ? sockets_->scan() : ListeningSocketScanner::scanOnce(threads_);
}

PortEnvironment::Listeners LiveProcessEnvironment::listeners() const {
    // One scan serves both halves, so held and unheld sockets come from the same pass.
    ListeningSockets::Scan scan = this->scan();
    Listeners result{std::move(scan.held), {}};
    if (!runSystemCommands_) {
        result.reported = reported(scan.unheld);
    } else if (runner_) {
        // A failed netstat run leaves the reported part as initialised, and the held sockets are
        // still returned.
        if (const auto output = runner_->run("/usr/sbin/netstat", {"-anv", "-p", "tcp"})) {
            result.reported = NetstatParser::listeners(*output);
        }
    }
    return result;
}

std::vector<QuorvelProcess::ListeningSocket> PortEnvironment::listeningSockets() const {
    return listeners().held;
}

std::vector<QuorvelProcess::ListeningSocket> LiveProcessEnvironment::listeningSockets() const {
    return scan().held;
}

// Reads the sockets of every process and keeps those of one pid.
std::vector<QuorvelProcess::ListeningSocket> PortEnvironment::listeningSocketsOf(std::int32_t pid) const {
    std::vector<QuorvelProcess::ListeningSocket> held;
    for (auto& socket : listeningSockets()) {
        if (socket.pid == pid) held.push_back(std::move(socket));
    }
    return held;
}

// Reads this pid alone, avoiding the full scan of the general version.
std::vector<QuorvelProcess::ListeningSocket> LiveProcessEnvironment::listeningSocketsOf(std::int32_t pid) const {
    return ListeningSockets::read(pid);
}

std::vector<ReportedListener> LiveProcessEnvironment::reported(
    const std::vector<QuorvelProcess::UnheldListeningSocket>& unheld) {
    std::vector<ReportedListener> result;
    result.reserve(unheld.size());
    // Each owner's account name is looked up once per call, however many sockets it has. An
    // unknown uid such as 501 becomes the name "501".
    std::unordered_map<std::uint32_t, std::string> names;
    for (const auto& socket : unheld) {
        auto name = names.find(socket.ownerUid);
        if (name == names.end()) {
            name = names.emplace(socket.ownerUid,
                                 Platform::accountName(socket.ownerUid).value_or(std::to_string(socket.ownerUid)))
                       .first;
        }
        // The pid is 0 because no holding process is known; the name is the owner's account, not a
        // program.
        result.push_back(ReportedListener{0, name->second, socket.address, socket.port});
    }
    return result;
}

LaunchdJobs LiveProcessEnvironment::launchdJobs() const {
    if (!runSystemCommands_ || !runner_) return {};
    return LaunchdJobs::read(*runner_);
}

std::vector<std::int32_t> LiveProcessEnvironment::allPIDs() const {
    return ProcessReader::allPIDs();
}

std::optional<QuorvelProcess::ProcessReader::BSDInfo> LiveProcessEnvironment::process(std::int32_t pid) const {
    return ProcessReader::bsdInfo(pid);
}

std::optional<std::string> LiveProcessEnvironment::executablePath(std::int32_t pid) const {
    return ProcessReader::executablePath(pid);
}

std::optional<std::vector<std::string>> LiveProcessEnvironment::arguments(std::int32_t pid) const {
    return ProcessReader::arguments(pid);
}

std::optional<std::string> LiveProcessEnvironment::currentDirectory(std::int32_t pid) const {
    return ProcessReader::currentDirectory(pid);
}

// The process record is read first: without it the row stays empty and nothing more is read.
PortEnvironment::RowProcess PortEnvironment::rowProcess(std::int32_t pid) const {
    RowProcess row;
    row.info = process(pid);
    if (!row.info) return row;
    row.executablePath = executablePath(pid);
    row.footprint = footprint(pid);
    return row;
}

// Runs in index order on the calling thread.
void PortEnvironment::readEach(std::size_t count, const std::function<void(std::size_t)>& read) const {
    for (std::size_t i = 0; i < count; ++i) read(i);
}

void LiveProcessEnvironment::readEach(std::size_t count, const std::function<void(std::size_t)>& read) const {
    // Small counts do not get extra workers: 10 items give 10 / 16 + 1 = 1, 40 give 3, and from 48
    // on the limit of 4 threads or the core count decides. With more than one worker, read must
    // cope with concurrent calls.
    Platform::forEachIndex(count, std::min<std::size_t>({threads_, Platform::coreCount(), count / 16 + 1}), read);
}

// Takes the process record, usage and path from one snapshot instead of three separate reads.
PortEnvironment::RowProcess LiveProcessEnvironment::rowProcess(std::int32_t pid) const {
    ProcessReader::Snapshot snapshot = ProcessReader::snapshot(pid);
    RowProcess row;
    if (!snapshot.info) return row;
    row.info = std::move(snapshot.info);
    if (snapshot.usage) {
        row.footprint = snapshot.usage->footprint;
        row.executablePath = std::move(snapshot.executablePath);
    } else {
        // A row without usage still gets its path, but its footprint stays absent.
        row.executablePath = ProcessReader::executablePath(pid); // not read without the usage
    }
    return row;
}

// Absent, not 0, when the usage cannot be read.
std::optional<std::uint64_t> LiveProcessEnvironment::footprint(std::int32_t pid) const {
    const auto usage = ProcessReader::usage(pid);
    if (!usage) return std::nullopt;
    return usage->footprint;
}

} // namespace VardleCore
