#pragma once
// The one way the port code runs a system program and reads its output.

#include <optional>
#include <string>
#include <vector>

namespace VardleCore {

class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    // The program's standard output decoded as UTF-8 (invalid sequences
    // replaced by U+FFFD), or absent when it could not be started, exited
    // with a status other than 0, or was ended at the time-out. The program
    // is given by absolute path and never goes through a shell.
    virtual std::optional<std::string> run(const std::string& executable,
                                           const std::vector<std::string>& arguments) const = 0;
};

// A child process with a time limit. Standard input and the environment are
// inherited, standard error goes to the null device, every pipe is
// close-on-exec. At the time-out the child is sent SIGTERM once (never any
// other signal); after a bounded grace the call stops waiting, gives absent
// and leaves the child to be reaped off the caller's path.
class SystemCommandRunner final : public CommandRunner {
public:
    explicit SystemCommandRunner(double timeoutSeconds, double graceSeconds = defaultGraceSeconds);

    std::optional<std::string> run(const std::string& executable,
                                   const std::vector<std::string>& arguments) const override;

    static constexpr double defaultGraceSeconds = 2.0;

private:
    double timeoutSeconds_;
    double graceSeconds_;
};

} // namespace VardleCore
