#pragma once
// Asks another application to quit, politely. On this system an application
// is the set of the current user's processes whose program lies inside its
// bundle folder; asking it to quit sends one SIGTERM to each of its root
// processes (those whose parent runs no program from the same folder), never
// any other signal, and never to this process.

#include <memory>
#include <string>
#include <vector>

#include "QuorvelProcess/ProcessIdentity.h"
#include "VardleCore/Stop/SignalSender.h"

namespace QuorvelVardle {

struct AppQuitter {
    // One running application process.
    struct RunningApplication {
        QuorvelProcess::ProcessIdentity identity;
        std::string executablePath;
        bool operator==(const RunningApplication&) const = default;
    };

    // The root processes of the current user that run a program inside the
    // bundle folder at bundlePath (dot segments removed, symbolic links of
    // an existing folder resolved), in pid order, this process excluded.
    static std::vector<RunningApplication> runningApplications(const std::string& bundlePath);

    // Sends each of those processes one SIGTERM through sender, which checks
    // the start time again while it pins the process. True when at least one
    // request was delivered; false when none was found or none was delivered.
    static bool quit(const std::string& bundlePath, VardleCore::SignalSender& sender);
    // The same through the live sender.
    static bool quit(const std::string& bundlePath);

    AppQuitter() = delete;
};

} // namespace QuorvelVardle
