#pragma once
// The programs that are never stopped: shells, terminal multiplexers, remote
// login and login programs, the service managers, terminal applications and
// this application itself.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace VardleCore {

struct Protected {
    // The 15 shell names, lower case.
    static const std::unordered_set<std::string>& shells();
    // The other protected program names, lower case: the 20 of every system
    // and the platform's own (Platform::protectedProgramNames()).
    static const std::unordered_set<std::string>& others();
    // Path fragments of terminal applications and of this application's
    // bundle, matched case-sensitively, in order.
    static const std::vector<std::string>& terminalApps();

    // The form in which process names are compared: lower case, one leading
    // "-" removed (login shells), cut before the first ":".
    static std::string normalised(std::string_view name);
    // Whether a process with this name and executable path is never stopped.
    static bool matches(std::string_view name, const std::optional<std::string>& path);
};

} // namespace VardleCore
