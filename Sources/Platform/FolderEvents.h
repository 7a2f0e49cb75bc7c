#pragma once
// The system's feed of entries created, removed or renamed in one folder, as
// a descriptor that an event loop waits on: it becomes readable when events
// wait, and drain() reads them all. The folder watcher of the desktop
// services is built on it.

#include <memory>
#include <string>

namespace Platform {

class FolderEvents {
public:
    virtual ~FolderEvents() = default;

    // nullptr when the folder cannot be watched (missing, not a folder, no
    // access, no watch left in the system).
    static std::unique_ptr<FolderEvents> open(const std::string& folder);

    // Non-blocking, close-on-exec; readable when events wait.
    virtual int fd() const = 0;
    // Reads every event that waits; true when at least one was read.
    virtual bool drain() = 0;
};

} // namespace Platform
