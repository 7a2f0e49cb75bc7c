/*
 * Takes exclusive locks on a list of files, one after another, on a detached thread, and keeps
 * them until release(). start() launches run(), which collects one descriptor per path from
 * waitForLock() and reports the lock as held only after the last. The open descriptors carry the
 * locks, so closing them gives the locks up. mutex_ guards the flags and fds_; once release() has
 * set cancelled_, the object does not lock again.
 */
#include "QuorvelSuite/HostLock.h"

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "Common/PathText.h"
#include "Platform/Thread.h"
#include "Platform/ThreadPriority.h"

namespace QuorvelSuite {

std::shared_ptr<HostLock> HostLock::make(std::vector<std::string> paths, std::shared_ptr<Platform::Logger> log,
                                         std::chrono::milliseconds retryInterval) {
    if (!log) log = Platform::systemLogger("com.quorvel.kit", "suite.lock");
    // start() calls shared_from_this(), which needs the object to be owned by a shared_ptr.
    return std::shared_ptr<HostLock>(new HostLock(std::move(paths), std::move(log), retryInterval));
}

HostLock::HostLock(std::vector<std::string> paths, std::shared_ptr<Platform::Logger> log,
                   std::chrono::milliseconds retryInterval)
    : log_(std::move(log)), retryInterval_(retryInterval) {
    for (auto& path : paths) {
        // Standardised before the comparison so that two spellings of one path count once. A
        // second flock through a separate open of the same file would wait for the first, and the
        // thread would block itself.
        std::string standard = Common::standardizingPath(path);
        if (std::find(urls_.begin(), urls_.end(), standard) == urls_.end()) urls_.push_back(std::move(standard));
    }
    // Byte order: every process given the same folders locks them in the same order.
    std::stable_sort(urls_.begin(), urls_.end());
}

bool HostLock::isHeld() const {
    std::lock_guard guard(mutex_);
    return held_;
}

bool HostLock::cancelled() const {
    std::lock_guard guard(mutex_);
    return cancelled_;
}

void HostLock::start(std::function<void()> onAcquire) {
    {
        std::lock_guard guard(mutex_);
        // Only the first call has an effect; a later one drops its callback.
        if (std::exchange(started_, true)) return;
    }
    if (urls_.empty()) return;
    // The captured shared_ptr keeps the object alive for as long as the detached thread uses it.
    std::thread thread([self = shared_from_this(), onAcquire = std::move(onAcquire)] {
        Platform::setCurrentThreadName(threadName); // cut to what the system keeps
        Platform::lowerCurrentThreadPriority();
        self->run(onAcquire);
    });
    thread.detach();
}

void HostLock::release() {
    std::vector<int> taken;
    {
        std::lock_guard guard(mutex_);
        held_ = false;
        cancelled_ = true;
        // Swapping under the mutex hands each descriptor to one caller, so a repeated release()
        // closes nothing twice.
        taken.swap(fds_);
    }
    wake_.notify_all();
    for (int fd : taken) ::close(fd);
}

void HostLock::run(const std::function<void()>& onAcquire) {
    for (const auto& path : urls_) {
        int fd = waitForLock(path);
        if (fd < 0) return;
        std::unique_lock guard(mutex_);
        // release() may have emptied fds_ while this lock was being obtained. A descriptor added
        // now would stay open, so it is closed here instead.
        if (cancelled_) {
            guard.unlock();
            ::close(fd);
            return;
        }
        fds_.push_back(fd);
    }
    {
        std::lock_guard guard(mutex_);
        if (cancelled_) return;
        held_ = true;
    }
    // Runs on the background thread with the mutex free, so the callback may call isHeld() or
    // release().
    if (onAcquire) onAcquire();
}

bool HostLock::pause() {
    std::unique_lock guard(mutex_);
    // True after a full interval, false as soon as release() cancels the wait.
    return !wake_.wait_for(guard, retryInterval_, [this] { return cancelled_; });
}

int HostLock::waitForLock(const std::string& path) {
    if (cancelled()) return -1;
    bool loggedOpen = false;
    bool loggedLock = false;
    for (;;) {
        // O_NOFOLLOW makes the open fail when the path's last part is a symbolic link; O_CLOEXEC
        // keeps a program started later from inheriting the descriptor and with it the lock.
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            int code = errno;
            if (!std::exchange(loggedOpen, true))
                log_->error(fmt::format("cannot open {}: errno {}; retrying every 5 s", path, code));
            if (!pause()) return -1;
        } else {
            int result;
            do {
                // Blocks until the current holder lets go; a signal that interrupts the wait only
                // repeats the call.
                result = ::flock(fd, LOCK_EX);
            } while (result != 0 && errno == EINTR);
            if (result == 0) {
                struct stat status {};
                // The file may have been removed or replaced during the wait. A lock on the old
                // file would not exclude a process opening the path now, so the loop opens it
                // again at once.
                if (!isSameFile(fd, path)) {
                    ::close(fd);
                } else if (::fstat(fd, &status) != 0 || status.st_uid != ::getuid()) {
                    // A file of another user: never accepted as the host's lock.
                    ::close(fd);
                    if (!std::exchange(loggedLock, true))
                        log_->error(fmt::format("cannot lock {}: not owned by this user; retrying every 5 s", path));
                    if (!pause()) return -1;
                } else {
                    return fd;
                }
            } else {
                // Saved before close(), which may overwrite errno.
                int code = errno;
                ::close(fd);
                if (!std::exchange(loggedLock, true))
                    log_->error(fmt::format("cannot lock {}: errno {}; retrying every 5 s", path, code));
                if (!pause()) return -1;
            }
        }
        if (cancelled()) return -1;
    }
}

bool HostLock::isSameFile(int fd, const std::string& path) {
    struct stat opened {};
    struct stat named {};
    if (::fstat(fd, &opened) != 0) return false;
    if (::lstat(path.c_str(), &named) != 0) return false;
    // Device and inode together identify a file; the inode number alone can repeat on another file
    // system.
    return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

} // namespace QuorvelSuite
