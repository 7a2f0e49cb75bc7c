#pragma once
// An inotify descriptor watching one folder for entries created, removed or
// renamed in it. The caller waits for the descriptor to become readable (in
// its event loop) and then drains it.

#include <memory>
#include <string>

#include "Platform/UniqueFd.h"

namespace Platform::Linux {

class InotifyWatch {
public:
    // nullptr when the folder cannot be watched (missing, not a folder, no
    // access, no inotify instance left).
    static std::unique_ptr<InotifyWatch> open(const std::string& folder);

    // Non-blocking, close-on-exec; readable when events wait.
    int fd() const { return fd_.get(); }
    // Reads every event that waits; true when at least one was read.
    bool drain();

private:
    explicit InotifyWatch(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

} // namespace Platform::Linux
