#pragma once
// The user's launchd jobs: which job runs a pid, whether launchd keeps a job
// alive, and the command a user would type to stop it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace VardleCore {

class CommandRunner;

struct LaunchdJobs {
    std::map<std::int32_t, std::string> labelByPID;

    // The current user's job table from "/bin/launchctl list"; empty when the
    // command gives no output.
    static LaunchdJobs read(const CommandRunner& runner);
    // The table from the text of "launchctl list": lines of three TAB-separated
    // fields, a decimal pid first and the label third; other lines are skipped.
    static LaunchdJobs parse(std::string_view output);
    // Whether launchd keeps the job alive ("launchctl print gui/UID/LABEL"
    // shows a "properties =" line naming keepalive); absent without output.
    static std::optional<bool> keepsAlive(const std::string& label, std::uint32_t uid,
                                          const CommandRunner& runner);
    // The command shown (never run) to stop the job for good. A label with any
    // character outside [A-Za-z0-9._@+-] is single-quoted for the shell.
    static std::string stopCommand(std::string_view label, std::uint32_t uid);

    std::optional<std::string> label(std::int32_t pid) const;

    bool operator==(const LaunchdJobs&) const = default;
};

} // namespace VardleCore
