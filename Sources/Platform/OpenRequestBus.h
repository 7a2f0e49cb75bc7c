#pragma once
// Asks another running member of the suite to open its main window. A request
// names the app by its identifier and reaches only the observers of that
// identifier, in every process of the user's session. Without a session
// message bus requests are neither sent nor received, silently.

#include <functional>
#include <string>

#include "Platform/MainLoop.h"

namespace Platform {

class OpenRequestBus {
public:
    virtual ~OpenRequestBus() = default;
    // Sends the request for appId; nothing happens when nobody observes it.
    virtual void post(const std::string& appId) = 0;
    // Calls onOpen on the main thread for every request naming appId (also
    // one sent by this process). nullptr when there is no bus.
    virtual CancelHandle observe(const std::string& appId, std::function<void()> onOpen) = 0;
};

} // namespace Platform
