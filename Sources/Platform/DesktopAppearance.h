#pragma once
// The desktop's light or dark choice for applications, read when the program
// starts and followed while it runs. Delivered on the main thread.

#include <functional>

#include "Platform/MainLoop.h"

namespace Platform {

enum class ColorScheme { light, dark };

class DesktopAppearance {
public:
    virtual ~DesktopAppearance() = default;
    // The desktop's choice as last known.
    virtual ColorScheme current() const = 0;
    // Runs handler on the main thread with each later choice that differs
    // from the one before, until the handle is cancelled.
    virtual CancelHandle observe(std::function<void(ColorScheme)> handler) = 0;
    // Whether current() is the desktop's own answer now, or none will come:
    // false only while an answer is on its way.
    virtual bool isSettled() const { return true; }
    // Runs `settled` once on the main thread when isSettled() turns true,
    // unless the handle is cancelled first; at once (and a null handle) when
    // it is true already.
    virtual CancelHandle whenSettled(std::function<void()> settled) {
        if (settled) settled();
        return nullptr;
    }
};

} // namespace Platform
