#pragma once
// Fakes of the desktop services for tests: a main loop on virtual time, a
// folder watcher fired by hand, an open-request bus inside the process and
// system events raised by hand. Header-only; no toolkit needed.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "Platform/FolderWatcher.h"
#include "Platform/MainLoop.h"
#include "Platform/OpenRequestBus.h"
#include "Platform/SystemEvents.h"

namespace TestSupport {

namespace detail {
struct Flag final : Platform::Cancellable {
    std::shared_ptr<bool> cancelled = std::make_shared<bool>(false);
    std::function<void()> onCancel;
    void cancel() override {
        if (!*cancelled && onCancel) onCancel();
        *cancelled = true;
    }
    ~Flag() override { cancel(); }
};
} // namespace detail

// Jobs run only when the test advances time or runs what was posted. post()
// may be called from any thread; everything else on the test's thread.
class FakeMainLoop final : public Platform::MainLoop {
public:
    struct Timer {
        double due = 0;
        double interval = 0; // 0: once
        double tolerance = 0;
        std::uint64_t order = 0;
        std::shared_ptr<bool> cancelled;
        std::function<void()> job;
    };

    // Virtual monotonic time in seconds.
    double now() const { return now_; }

    void post(std::function<void()> job) override {
        {
            std::lock_guard guard(mutex_);
            posted_.push_back(std::move(job));
        }
        arrived_.notify_all();
    }

    Platform::CancelHandle schedule(double delaySeconds, std::function<void()> job) override {
        return add(delaySeconds, 0, 0, std::move(job));
    }

    Platform::CancelHandle repeat(double intervalSeconds, double toleranceSeconds,
                                  std::function<void()> tick) override {
        return add(intervalSeconds, intervalSeconds, toleranceSeconds, std::move(tick));
    }

    // Runs every posted job (and those they post).
    int runPosted() {
        int ran = 0;
        for (;;) {
            std::function<void()> job;
            {
                std::lock_guard guard(mutex_);
                if (posted_.empty()) return ran;
                job = std::move(posted_.front());
                posted_.pop_front();
            }
            job();
            ++ran;
        }
    }

    // Waits (in real time) until another thread posted a job, then runs the
    // posted jobs. False when nothing arrived in time.
    bool waitForPosted(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        {
            std::unique_lock guard(mutex_);
            if (!arrived_.wait_for(guard, limit, [this] { return !posted_.empty(); })) return false;
        }
        runPosted();
        return true;
    }

    // Moves virtual time forward, running posted jobs and every timer that
    // falls due, in time order, each at its own time.
    void advance(double seconds) {
        const double end = now_ + seconds;
        runPosted();
        for (;;) {
            prune();
            auto next = std::min_element(timers_.begin(), timers_.end(), [](const auto& a, const auto& b) {
                return a->due < b->due || (a->due == b->due && a->order < b->order);
            });
            if (next == timers_.end() || (*next)->due > end + 1e-9) break;
            auto timer = *next;
            now_ = std::max(now_, timer->due);
            if (timer->interval > 0) timer->due += timer->interval;
            else *timer->cancelled = true;
            timer->job();
            runPosted();
        }
        now_ = end;
    }

    // The live repeating timers.
    std::vector<Timer> repeatingTimers() {
        prune();
        std::vector<Timer> result;
        for (const auto& timer : timers_)
            if (timer->interval > 0) result.push_back(*timer);
        return result;
    }
    // The live one-shot jobs.
    std::size_t pendingJobs() {
        prune();
        return static_cast<std::size_t>(std::count_if(timers_.begin(), timers_.end(),
                                                      [](const auto& timer) { return timer->interval == 0; }));
    }

private:
    Platform::CancelHandle add(double delay, double interval, double tolerance, std::function<void()> job) {
        auto handle = std::make_unique<detail::Flag>();
        auto timer = std::make_shared<Timer>(
            Timer{now_ + delay, interval, tolerance, ++order_, handle->cancelled, std::move(job)});
        timers_.push_back(timer);
        return handle;
    }
    void prune() {
        std::erase_if(timers_, [](const auto& timer) { return *timer->cancelled; });
    }

    double now_ = 0;
    std::uint64_t order_ = 0;
    std::vector<std::shared_ptr<Timer>> timers_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<std::function<void()>> posted_;
};

// Watches folders that exist; fire() plays a burst of changes in one folder.
class FakeFolderWatcher final : public Platform::FolderWatcher {
public:
    Platform::CancelHandle watch(const std::string& folder, std::function<void()> onChange) override {
        struct stat status {};
        if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return nullptr;
        auto handle = std::make_unique<detail::Flag>();
        watches_.push_back({folder, handle->cancelled, std::move(onChange)});
        return handle;
    }
    void fire(const std::string& folder) {
        auto copy = watches_;
        for (const auto& watch : copy)
            if (watch.folder == folder && !*watch.cancelled) watch.onChange();
    }
    std::vector<std::string> watchedFolders() const {
        std::vector<std::string> folders;
        for (const auto& watch : watches_)
            if (!*watch.cancelled) folders.push_back(watch.folder);
        return folders;
    }

private:
    struct Watch {
        std::string folder;
        std::shared_ptr<bool> cancelled;
        std::function<void()> onChange;
    };
    std::vector<Watch> watches_;
};

// One bus per test: requests reach the observers of the named app at once.
class FakeOpenRequestBus final : public Platform::OpenRequestBus {
public:
    void post(const std::string& appId) override {
        posted.push_back(appId);
        auto copy = observers_;
        for (const auto& observer : copy)
            if (observer.appId == appId && !*observer.cancelled) observer.onOpen();
    }
    Platform::CancelHandle observe(const std::string& appId, std::function<void()> onOpen) override {
        auto handle = std::make_unique<detail::Flag>();
        observers_.push_back({appId, handle->cancelled, std::move(onOpen)});
        return handle;
    }
    std::size_t observers() const {
        return static_cast<std::size_t>(
            std::count_if(observers_.begin(), observers_.end(), [](const auto& o) { return !*o.cancelled; }));
    }
    std::vector<std::string> posted;

private:
    struct Observer {
        std::string appId;
        std::shared_ptr<bool> cancelled;
        std::function<void()> onOpen;
    };
    std::vector<Observer> observers_;
};

class FakeSystemEvents final : public Platform::SystemEvents {
public:
    Platform::CancelHandle observeWillTerminate(std::function<void()> handler) override {
        return add(terminate_, std::move(handler));
    }
    Platform::CancelHandle observeDidWake(std::function<void()> handler) override {
        return add(wake_, std::move(handler));
    }
    void willTerminate() { raise(terminate_); }
    void didWake() { raise(wake_); }
    std::size_t observers() const {
        std::size_t count = 0;
        for (const auto* list : {&terminate_, &wake_})
            for (const auto& entry : *list) count += *entry.first ? 0 : 1;
        return count;
    }

private:
    using List = std::vector<std::pair<std::shared_ptr<bool>, std::function<void()>>>;
    Platform::CancelHandle add(List& list, std::function<void()> handler) {
        auto handle = std::make_unique<detail::Flag>();
        list.emplace_back(handle->cancelled, std::move(handler));
        return handle;
    }
    void raise(List& list) {
        auto copy = list;
        for (const auto& [cancelled, handler] : copy)
            if (!*cancelled) handler();
    }
    List terminate_;
    List wake_;
};

} // namespace TestSupport
