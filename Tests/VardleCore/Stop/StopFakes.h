/*
 * Gives the stopper a world held in memory, in which a stop runs to its end without real
 * processes, signals or waiting. Rig builds a Stopper over one shared environment, sender and
 * clock, so what a test changes there is seen by a stopper that already exists. During a stop,
 * control returns to the test at two points: onSend, inside the sending of the signal, and
 * onPause, after each pause. A hook changes the process table there, and the stopper finds the
 * change at its next read. The read counters let a test check which socket reads came before the
 * signal.
 */
#pragma once
// Fakes for the stopper: a process table in a map that tests change while a
// stop runs, a spy sender, and injected time.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "VardleCore/Ports/ListenerClassifier.h"
#include "VardleCore/Ports/PortEnvironment.h"
#include "VardleCore/Ports/ProjectResolver.h"
#include "VardleCore/Stop/SignalSender.h"
#include "VardleCore/Stop/Stopper.h"

namespace StopTesting {

using QuorvelProcess::ListeningSocket;
using QuorvelProcess::ProcessIdentity;
using QuorvelProcess::ProcessReader;

// This is both the default owner of a fake process and the user the rig's stopper acts for, so a
// process is the user's own unless a test sets another uid.
constexpr std::uint32_t me = 501;
constexpr std::uint32_t someoneElse = 502;
constexpr std::int32_t selfPID = 99;

struct FakeProcess {
    std::int32_t ppid = 1;
    std::uint32_t uid = me;
    std::uint64_t startTime = 1000;
    std::string name;
    // nullopt stands for a path that cannot be read, and the same goes for the arguments below.
    // Resetting it on a live process is how a test makes the path unreadable.
    std::optional<std::string> path = std::nullopt;
    std::optional<std::vector<std::string>> arguments = std::nullopt;
    // zombify changes this to 5. Adding the pid again replaces the whole record and so brings the
    // default back.
    std::uint32_t status = 2;
};

class FakeEnvironment final : public VardleCore::PortEnvironment {
public:
    // pid order of allPIDs() is the order of adding.
    void add(std::int32_t pid, FakeProcess process) {
        std::lock_guard lock(mutex_);
        // A pid enters the order once. Adding it again replaces its record but keeps its place in
        // the order and its sockets, which is how a test turns a pid into another process.
        if (!processes_.contains(pid)) order_.push_back(pid);
        processes_[pid] = std::move(process);
    }
    // Drops the record, the place in the order and the sockets together, so the port is free at
    // once. An unknown pid is ignored. Children keep their old ppid; a test that needs them
    // re-parented sets it itself.
    void remove(std::int32_t pid) {
        std::lock_guard lock(mutex_);
        processes_.erase(pid);
        std::erase(order_, pid);
        std::erase_if(sockets_, [pid](const ListeningSocket& s) { return s.pid == pid; });
    }
    // The record and the pid stay listed, since a zombie is still in the process table, but its
    // sockets are closed. Throws std::out_of_range for an unknown pid.
    void zombify(std::int32_t pid) {
        std::lock_guard lock(mutex_);
        processes_.at(pid).status = 5;
        std::erase_if(sockets_, [pid](const ListeningSocket& s) { return s.pid == pid; });
    }
    void listen(std::int32_t pid, std::uint16_t port, std::string address = "127.0.0.1") {
        std::lock_guard lock(mutex_);
        // The pid needs no record, so a socket can belong to a process that cannot be read. The
        // second and third values follow the length of the list: 3 and 0x1000 for the first
        // socket, 4 and 0x1001 for the next.
        sockets_.emplace_back(pid, 3 + static_cast<std::int32_t>(sockets_.size()), 0x1000 + sockets_.size(), port, 2,
                              ListeningSocket::AddressClass::loopback, std::move(address));
    }
    // The process closes its listening sockets and lives on.
    void closeListeners(std::int32_t pid) {
        std::lock_guard lock(mutex_);
        std::erase_if(sockets_, [pid](const ListeningSocket& s) { return s.pid == pid; });
    }
    void setJobs(VardleCore::LaunchdJobs jobs) {
        std::lock_guard lock(mutex_);
        jobs_ = std::move(jobs);
    }
    // Returns the record itself, so assignments change what the stopper reads next. Throws
    // std::out_of_range for an unknown pid. The reference lasts until that pid is removed; adding
    // other pids does not move map entries.
    FakeProcess& at(std::int32_t pid) { return processes_.at(pid); }
    int socketReads() const {
        std::lock_guard lock(mutex_);
        return socketReads_;
    }

    int holderReads() const {
        std::lock_guard lock(mutex_);
        return holderReads_;
    }

    std::vector<ListeningSocket> listeningSockets() const override {
        std::lock_guard lock(mutex_);
        ++socketReads_;
        return sockets_;
    }
    // One process's sockets, counted apart from the whole table's reads.
    std::vector<ListeningSocket> listeningSocketsOf(std::int32_t pid) const override {
        std::lock_guard lock(mutex_);
        ++holderReads_;
        std::vector<ListeningSocket> held;
        for (const auto& socket : sockets_) {
            if (socket.pid == pid) held.push_back(socket);
        }
        return held;
    }
    // Takes no lock of its own: listeningSockets() locks the mutex, and a std::mutex must not be
    // locked twice by one thread. The call therefore also counts as one socket read.
    Listeners listeners() const override { return {listeningSockets(), {}}; }
    VardleCore::LaunchdJobs launchdJobs() const override {
        std::lock_guard lock(mutex_);
        return jobs_;
    }
    std::vector<std::int32_t> allPIDs() const override {
        std::lock_guard lock(mutex_);
        return order_;
    }
    std::optional<ProcessReader::BSDInfo> process(std::int32_t pid) const override {
        std::lock_guard lock(mutex_);
        auto it = processes_.find(pid);
        if (it == processes_.end()) return std::nullopt;
        const auto& p = it->second;
        // A zombie still gets an answer here, with status 5, so a caller has to look at the status
        // to tell it from a live process. Only a pid without a record gives nullopt.
        return ProcessReader::BSDInfo(p.ppid, p.uid, p.startTime, p.name, p.status);
    }
    std::optional<std::string> executablePath(std::int32_t pid) const override {
        std::lock_guard lock(mutex_);
        auto it = processes_.find(pid);
        // A missing process and an unreadable path give the same nullopt; process() tells the two
        // apart.
        return it == processes_.end() ? std::nullopt : it->second.path;
    }
    std::optional<std::vector<std::string>> arguments(std::int32_t pid) const override {
        std::lock_guard lock(mutex_);
        auto it = processes_.find(pid);
        return it == processes_.end() ? std::nullopt : it->second.arguments;
    }
    std::optional<std::string> currentDirectory(std::int32_t) const override { return std::nullopt; }
    std::optional<std::uint64_t> footprint(std::int32_t) const override { return std::nullopt; }

private:
    mutable std::mutex mutex_;
    std::map<std::int32_t, FakeProcess> processes_;
    std::vector<std::int32_t> order_;
    std::vector<ListeningSocket> sockets_;
    VardleCore::LaunchdJobs jobs_;
    mutable int socketReads_ = 0;
    mutable int holderReads_ = 0;
};

// Records every request; answers result; runs onSend first (the process
// table's reaction to the signal).
class SpySender final : public VardleCore::SignalSender {
public:
    // An errno value as the real sender would return it: 0 means delivered.
    std::int32_t result = 0;
    std::function<void(const ProcessIdentity&)> onSend;
    std::vector<ProcessIdentity> sent;

    std::int32_t sendTerminate(const ProcessIdentity& target) override {
        sent.push_back(target);
        // The request is already recorded when the hook runs, and the table has changed before the
        // stopper gets its answer. With no hook the target simply lives on, like a process that
        // ignores the signal.
        if (onSend) onSend(target);
        return result;
    }
};

// Injected time: every pause is recorded and advances the clock; onPause
// runs after each advance (the world changing while the stopper waits).
struct FakeTime {
    double now = 0;
    std::vector<double> pauses;
    std::function<void(double now)> onPause;

    VardleCore::Stopper::Sleep sleep() {
        // The function holds a pointer to this FakeTime, which must therefore outlive the stopper
        // and stay where it is. Assigning a fresh FakeTime to the same object is fine and resets
        // what is recorded.
        return [this](double seconds) {
            pauses.push_back(seconds);
            now += seconds;
            if (onPause) onPause(now);
        };
    }
};

// The callbacks give constant answers, so the result does not depend on the files of the machine
// that runs the tests.
inline VardleCore::ListenerClassifier classifier() {
    return VardleCore::ListenerClassifier(
        me, "/Users/me", [](const std::string&) { return false; },
        [](const std::string&) -> std::optional<bool> { return std::nullopt; });
}

inline VardleCore::ProjectResolver resolver() {
    return VardleCore::ProjectResolver("/Users/me", true, [](const std::string&) { return false; });
}

struct Rig {
    std::shared_ptr<FakeEnvironment> environment = std::make_shared<FakeEnvironment>();
    std::shared_ptr<SpySender> sender = std::make_shared<SpySender>();
    FakeTime time;

    // Each call builds a new stopper over the same three fakes, so a plan made by one can be
    // carried out by another, and the counts and the clock run on between them. The default of 10
    // s comes to 40 pauses of a quarter second.
    VardleCore::Stopper stopper(double waitSeconds = 10) {
        return VardleCore::Stopper(environment, sender, classifier(), resolver(), me, selfPID, waitSeconds, time.sleep());
    }
};

} // namespace StopTesting
