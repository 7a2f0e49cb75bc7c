#pragma once
// Program names that this system adds to the programs never stopped.

#include <string>
#include <vector>

namespace Platform {

// Lower-case process names: the system's service managers (a user's service
// manager holds the listening socket of every socket-activated service) and
// this program's own executable name where it differs from its display name.
const std::vector<std::string>& protectedProgramNames();

} // namespace Platform
