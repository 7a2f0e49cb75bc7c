#pragma once
// Watches one folder for entries that are created, removed or renamed in it
// (every atomic replacement of a file there is one), and calls back on the
// main thread once per burst of such events. Changes to the contents of a
// file that is written in place, and changes beside the folder, do not count.

#include <functional>
#include <string>

#include "Platform/MainLoop.h"

namespace Platform {

class FolderWatcher {
public:
    virtual ~FolderWatcher() = default;
    // The watch, or nullptr when the folder cannot be watched (it is missing,
    // not a folder, not readable). Cancelling it closes what it holds.
    virtual CancelHandle watch(const std::string& folder, std::function<void()> onChange) = 0;
};

} // namespace Platform
