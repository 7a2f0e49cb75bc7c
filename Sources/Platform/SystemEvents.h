#pragma once
// The two system events the suite reacts to: the application is about to end
// (its quit, and on Linux also SIGTERM, SIGINT and SIGHUP, which quit it), and
// the machine has woken from sleep. Both are delivered on the main thread.

#include <functional>

#include "Platform/MainLoop.h"

namespace Platform {

class SystemEvents {
public:
    virtual ~SystemEvents() = default;
    virtual CancelHandle observeWillTerminate(std::function<void()> handler) = 0;
    // nullptr when the system cannot tell (no system message bus).
    virtual CancelHandle observeDidWake(std::function<void()> handler) = 0;
};

} // namespace Platform
