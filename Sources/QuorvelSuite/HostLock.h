#pragma once
// The suite's host election: an exclusive flock on "host.lock" in every suite
// folder. The lock files are taken in ascending path order on a thread of
// their own, which reports once when it holds them all and then ends; the
// descriptors (and so the locks) stay open until release().
//
// A lock file is opened without following a symbolic link and created 0600 when
// missing; nothing is ever written into it. A file that was replaced after the
// open is opened and locked again, so the lock held is always on the file that
// the path names now. A lock file owned by another user counts as a lock
// failure: it is given up and tried again, so nobody else can hold the host
// role through a file made in advance in a shared folder.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Logger.h"

namespace QuorvelSuite {

class HostLock : public std::enable_shared_from_this<HostLock> {
public:
    // paths: the lock files; standardised ("." and ".." resolved, links not
    // followed), duplicates removed and sorted by their bytes. log: where the
    // two error messages go (the system log under "com.quorvel.kit",
    // "suite.lock" when absent). retryInterval: the wait after a failed
    // attempt.
    static std::shared_ptr<HostLock> make(std::vector<std::string> paths,
                                          std::shared_ptr<Platform::Logger> log = nullptr,
                                          std::chrono::milliseconds retryInterval = std::chrono::seconds(5));

    HostLock(const HostLock&) = delete;
    HostLock& operator=(const HostLock&) = delete;

    const std::vector<std::string>& urls() const { return urls_; }

    // True from the moment every lock file is held (before onAcquire runs)
    // until release().
    bool isHeld() const;

    // Starts the wait once; later calls do nothing. onAcquire runs at most
    // once, on the lock thread, when every lock is held. With no lock file no
    // thread starts and onAcquire never runs.
    void start(std::function<void()> onAcquire);

    // Gives up every lock held and stops a wait under way. Any thread, any
    // number of times, before or after start().
    void release();

    // The name of the lock thread (Linux keeps its first 15 bytes), which
    // runs at utility priority.
    static constexpr const char* threadName = "QuorvelSuite.HostLock";

private:
    HostLock(std::vector<std::string> paths, std::shared_ptr<Platform::Logger> log,
             std::chrono::milliseconds retryInterval);

    void run(const std::function<void()>& onAcquire);
    // The locked descriptor of one lock file, or -1 once cancelled.
    int waitForLock(const std::string& path);
    bool cancelled() const;
    // Waits the retry interval; false when released meanwhile.
    bool pause();
    static bool isSameFile(int fd, const std::string& path);

    std::vector<std::string> urls_;
    std::shared_ptr<Platform::Logger> log_;
    std::chrono::milliseconds retryInterval_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool started_ = false;
    std::vector<int> fds_;
    bool held_ = false;
    bool cancelled_ = false;
};

} // namespace QuorvelSuite
