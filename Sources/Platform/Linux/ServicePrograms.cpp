/*
 * Answers false on Linux, whatever the state of the system.
 */
#include "Platform/ServicePrograms.h"

namespace Platform {

bool hasNetstatAndLaunchctl() {
    return false;
}

} // namespace Platform
