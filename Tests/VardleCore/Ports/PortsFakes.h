/*
 * Lets the port code run on fixed input instead of the commands and processes of the machine. A
 * test fills the environment through its public fields, add and listen, or scripts the runner with
 * answer, and the code under test then reads both through their const methods. Runner calls and
 * folder reads are logged under a mutex, so tests can check what was asked for. Filling takes no
 * lock, so it has to be done before other threads read.
 */
#pragma once
// Fakes of the port code's outside world: a scripted command runner and a
// process table held in maps.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "VardleCore/Ports/CommandRunner.h"
#include "VardleCore/Ports/PortEnvironment.h"

namespace PortsTesting {

using QuorvelProcess::ListeningSocket;
using QuorvelProcess::ProcessReader;

// Answers each (executable, arguments) with a scripted output; anything not
// scripted gives no output. Records every call.
class FakeCommandRunner final : public VardleCore::CommandRunner {
public:
    using Call = std::pair<std::string, std::vector<std::string>>;

    // A second answer for the same command replaces the first. The arguments have to match in full
    // and in order, and a stored nullopt acts like a command that was not scripted.
    void answer(const std::string& executable, std::vector<std::string> arguments,
                std::optional<std::string> output) {
        answers_[{executable, std::move(arguments)}] = std::move(output);
    }

    std::optional<std::string> run(const std::string& executable,
                                   const std::vector<std::string>& arguments) const override {
        // The call is logged before the lookup, so commands without an answer count as well.
        std::lock_guard guard(mutex_);
        calls_.push_back({executable, arguments});
        const auto found = answers_.find({executable, arguments});
        return found == answers_.end() ? std::nullopt : found->second;
    }

    // Returns a copy made under the lock, so the caller can go through it while further calls are
    // logged.
    std::vector<Call> calls() const {
        std::lock_guard guard(mutex_);
        return calls_;
    }

private:
    std::map<Call, std::optional<std::string>> answers_;
    mutable std::mutex mutex_;
    mutable std::vector<Call> calls_;
};

// The defaults describe a process of user 501, the user PortScannerTest scans as, with nothing
// optional readable. Tests name just the fields they need. Status 2 gets a process its rows, while
// the test for dropped processes sets 5.
struct FakeProcess {
    std::int32_t ppid = 1;
    std::uint32_t uid = 501;
    std::uint64_t startTime = 1000;
    std::string name;
    std::uint32_t status = 2;
    std::optional<std::string> path = std::nullopt;
    std::optional<std::vector<std::string>> arguments = std::nullopt;
    std::optional<std::string> directory = std::nullopt;
    std::optional<std::uint64_t> footprint = std::nullopt;
};

class FakePortEnvironment final : public VardleCore::PortEnvironment {
public:
    std::vector<ListeningSocket> sockets;
    std::vector<VardleCore::ReportedListener> reported; // netstat's, or the table's without a holder
    VardleCore::LaunchdJobs jobs;
    std::map<std::int32_t, FakeProcess> processes;

    // Overwrites an earlier process with the same pid. The returned reference points into the map
    // and stays valid when other pids are added.
    FakeProcess& add(std::int32_t pid, FakeProcess process) { return processes[pid] = std::move(process); }
    // The made-up numbers grow with the count of sockets, so the first gets 3 and 0x1000, the
    // second 4 and 0x1001. A colon in the address selects family 10, which is AF_INET6 on Linux,
    // otherwise 2 for AF_INET. find still sees the whole text, because std::move is only a cast
    // and the string is moved after all arguments are evaluated. No process entry is needed, which
    // lets tests have sockets of unreadable pids.
    void listen(std::int32_t pid, std::uint16_t port, std::string address, ListeningSocket::AddressClass kind) {
        sockets.emplace_back(pid, 3 + static_cast<std::int32_t>(sockets.size()), 0x1000 + sockets.size(), port,
                             address.find(':') == std::string::npos ? 2 : 10, kind, std::move(address));
    }

    Listeners listeners() const override { return {sockets, reported}; }
    VardleCore::LaunchdJobs launchdJobs() const override { return jobs; }
    // The map is ordered by key, so the pids come out ascending.
    std::vector<std::int32_t> allPIDs() const override {
        std::vector<std::int32_t> pids;
        for (const auto& entry : processes) pids.push_back(entry.first);
        return pids;
    }
    // A pid that was not added gives no value, which is how tests stand for a process that cannot
    // be read.
    std::optional<ProcessReader::BSDInfo> process(std::int32_t pid) const override {
        const auto* p = find(pid);
        if (p == nullptr) return std::nullopt;
        return ProcessReader::BSDInfo(p->ppid, p->uid, p->startTime, p->name, p->status);
    }
    std::optional<std::string> executablePath(std::int32_t pid) const override {
        const auto* p = find(pid);
        return p ? p->path : std::nullopt;
    }
    std::optional<std::vector<std::string>> arguments(std::int32_t pid) const override {
        const auto* p = find(pid);
        return p ? p->arguments : std::nullopt;
    }
    std::optional<std::string> currentDirectory(std::int32_t pid) const override {
        std::lock_guard guard(mutex_);
        // The pid is logged before the lookup, so a read that finds no process or no folder is
        // recorded too.
        directoryReads_.push_back(pid);
        const auto found = processes.find(pid);
        return found == processes.end() ? std::nullopt : found->second.directory;
    }
    std::optional<std::uint64_t> footprint(std::int32_t pid) const override {
        const auto* p = find(pid);
        return p ? p->footprint : std::nullopt;
    }

    std::vector<std::int32_t> directoryReads() const {
        std::lock_guard guard(mutex_);
        return directoryReads_;
    }

private:
    // The pointer leads into processes, so it is good only while that entry stays in the map.
    const FakeProcess* find(std::int32_t pid) const {
        const auto found = processes.find(pid);
        return found == processes.end() ? nullptr : &found->second;
    }
    // The mutex and the log are mutable because currentDirectory and directoryReads are const.
    mutable std::mutex mutex_;
    mutable std::vector<std::int32_t> directoryReads_;
};

} // namespace PortsTesting
