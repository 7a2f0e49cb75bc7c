/*
 * Signals that entries of one folder came, went or were renamed, without saying which. A caller
 * waits on the descriptor, then calls drain, which empties the queue so that the descriptor stops
 * polling as ready.
 */
#include "Platform/Linux/InotifyWatch.h"

#include <cerrno>

#include <sys/inotify.h>
#include <unistd.h>

namespace Platform::Linux {

std::unique_ptr<InotifyWatch> InotifyWatch::open(const std::string& folder) {
    UniqueFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!fd.valid()) return nullptr;
    // IN_ONLYDIR makes the watch fail on anything but a folder.
    const std::uint32_t mask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;
    if (::inotify_add_watch(fd.get(), folder.c_str(), mask) < 0) return nullptr;
    return std::unique_ptr<InotifyWatch>(new InotifyWatch(std::move(fd)));
}

bool InotifyWatch::drain() {
    alignas(inotify_event) char buffer[4096];
    bool any = false;
    for (;;) {
        // Never waits: on an empty queue the non-blocking read fails, which ends the loop.
        ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
        if (n > 0) {
            any = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return any;
    }
}

} // namespace Platform::Linux

namespace Platform {

std::unique_ptr<FolderEvents> FolderEvents::open(const std::string& folder) { return Linux::InotifyWatch::open(folder); }

} // namespace Platform
