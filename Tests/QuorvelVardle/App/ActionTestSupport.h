#pragma once
// An action environment for the tests: every part can be replaced (a fake
// process table, a spy or guard sender, a fixed tool path); what is not
// replaced is live. Live senders are always the guard, so that only
// processes the test started can ever be signalled.

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "QuorvelVardle/App/ActionEnvironment.h"
#include "Support/GuardSignalSender.h"
#include "VardleCore/Stop/StopFakes.h"

namespace AppTestSupport {

// Holds every thread that waits on it until the test releases them all.
class Latch {
public:
    void wait() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.wait(lock, [&] { return released_; });
        --waiting_;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }
    int waiting() const {
        std::lock_guard lock(mutex_);
        return waiting_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    bool released_ = false;
};

class TestActionEnvironment final : public QuorvelVardle::ActionEnvironment {
public:
    std::shared_ptr<const VardleCore::PortEnvironment> processes;  // the live table when null
    std::shared_ptr<VardleCore::SignalSender> sender = std::make_shared<TestSupport::GuardSignalSender>();
    std::optional<std::uint32_t> user;
    std::optional<std::string> homeFolder;
    std::optional<std::int32_t> self;
    std::optional<VardleCore::Stopper::Sleep> sleep;  // the real pause when absent
    std::optional<std::optional<std::string>> tool;   // the found tool when absent
    int quits = 0;

    // The next look for the tool waits on the latch.
    void holdNextToolLookup(std::shared_ptr<Latch> latch) {
        std::lock_guard lock(lookupMutex_);
        nextToolLookup = std::move(latch);
    }

    std::shared_ptr<const VardleCore::PortEnvironment> portEnvironment() override {
        return processes ? processes : ActionEnvironment::portEnvironment();
    }
    std::shared_ptr<VardleCore::SignalSender> signalSender() override { return sender; }
    std::uint32_t uid() override { return user ? *user : ActionEnvironment::uid(); }
    std::string home() override { return homeFolder ? *homeFolder : ActionEnvironment::home(); }
    std::int32_t selfPID() override { return self ? *self : ActionEnvironment::selfPID(); }
    VardleCore::ListenerClassifier classifier() override {
        if (processes) return StopTesting::classifier();
        return ActionEnvironment::classifier();
    }
    VardleCore::ProjectResolver resolver(bool fullDiskAccess) override {
        if (processes) return StopTesting::resolver();
        return ActionEnvironment::resolver(fullDiskAccess);
    }
    VardleCore::Stopper::Sleep stopSleep() override { return sleep ? *sleep : ActionEnvironment::stopSleep(); }
    bool quitApplication(const std::string& bundlePath) override {
        ++quits;
        return ActionEnvironment::quitApplication(bundlePath);
    }
    std::optional<std::string> dockerPath() override {
        std::shared_ptr<Latch> latch;
        {
            std::lock_guard lock(lookupMutex_);
            latch.swap(nextToolLookup);
        }
        if (latch) latch->wait();
        return tool ? *tool : ActionEnvironment::dockerPath();
    }

    // A fake process table with the fake table's user and an instant pause.
    static std::shared_ptr<TestActionEnvironment> over(std::shared_ptr<const VardleCore::PortEnvironment> table,
                                                       std::shared_ptr<VardleCore::SignalSender> spy) {
        auto environment = std::make_shared<TestActionEnvironment>();
        environment->processes = std::move(table);
        environment->sender = std::move(spy);
        environment->user = StopTesting::me;
        environment->homeFolder = "/Users/me";
        environment->self = StopTesting::selfPID;
        environment->sleep = [](double) {};
        return environment;
    }

private:
    std::mutex lookupMutex_;
    std::shared_ptr<Latch> nextToolLookup;
};

// A process table whose reads of some pids wait until the test opens the gate:
// a planning that the test lets finish late.
class GatedEnvironment final : public VardleCore::PortEnvironment {
public:
    explicit GatedEnvironment(std::shared_ptr<StopTesting::FakeEnvironment> inner) : inner_(std::move(inner)) {}

    void close(std::int32_t pid) {
        std::lock_guard lock(mutex_);
        gated_.insert(pid);
    }
    void open(std::int32_t pid) {
        {
            std::lock_guard lock(mutex_);
            gated_.erase(pid);
        }
        changed_.notify_all();
    }
    // The next read of the pid waits on the latch; the reads after it do not.
    void holdNextRead(std::int32_t pid, std::shared_ptr<Latch> latch) {
        std::lock_guard lock(mutex_);
        heldOnce_[pid] = std::move(latch);
    }

    Listeners listeners() const override { return inner_->listeners(); }
    std::vector<QuorvelProcess::ListeningSocket> listeningSockets() const override { return inner_->listeningSockets(); }
    VardleCore::LaunchdJobs launchdJobs() const override { return inner_->launchdJobs(); }
    std::vector<std::int32_t> allPIDs() const override { return inner_->allPIDs(); }
    std::optional<QuorvelProcess::ProcessReader::BSDInfo> process(std::int32_t pid) const override {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !gated_.contains(pid); });
        const auto held = heldOnce_.extract(pid);
        lock.unlock();
        if (held) held.mapped()->wait();
        return inner_->process(pid);
    }
    std::optional<std::string> executablePath(std::int32_t pid) const override { return inner_->executablePath(pid); }
    std::optional<std::vector<std::string>> arguments(std::int32_t pid) const override {
        return inner_->arguments(pid);
    }
    std::optional<std::string> currentDirectory(std::int32_t pid) const override {
        return inner_->currentDirectory(pid);
    }
    std::optional<std::uint64_t> footprint(std::int32_t pid) const override { return inner_->footprint(pid); }

private:
    std::shared_ptr<StopTesting::FakeEnvironment> inner_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::set<std::int32_t> gated_;
    mutable std::map<std::int32_t, std::shared_ptr<Latch>> heldOnce_;
};

} // namespace AppTestSupport
