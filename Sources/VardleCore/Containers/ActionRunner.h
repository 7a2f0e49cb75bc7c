#pragma once
// Runs the docker tool for the container clean-up: an exact argument list (no
// shell), an exact environment, both output streams collected, one SIGTERM
// when the program runs past its time-out.

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <vector>

namespace VardleCore {

struct ProcessResult {
    std::int32_t status = 0; // the exit code, or the number of the signal that ended it
    std::string output;      // all of standard output, UTF-8 repaired, not trimmed
    std::string error;       // all of standard error, the same

    bool operator==(const ProcessResult&) const = default;
};

// The program could not be started; carries the system's error number.
struct LaunchError {
    std::string executable;
    int code = 0;

    // launchFailed("/usr/bin/docker", 2: No such file or directory)
    std::string description() const;

    bool operator==(const LaunchError&) const = default;
};

class ActionProcessRunner {
public:
    virtual ~ActionProcessRunner() = default;

    // Runs executable (an absolute path) with arguments as its argument words
    // and environment as its whole environment. A non-zero status is not an
    // error; only a program that cannot be started is.
    virtual std::expected<ProcessResult, LaunchError> run(const std::string& executable,
                                                         const std::vector<std::string>& arguments,
                                                         const std::map<std::string, std::string>& environment) const = 0;
};

// The live runner. Both pipes are close-on-exec and drained together while the
// program runs. At timeoutSeconds the program gets one SIGTERM and never any
// other signal. The caller then waits at most graceSeconds more for the program
// to end and its output to close; past that it gets the output read so far and
// status 15 (the time-out reported as an end by SIGTERM), and the program is
// reaped in the background whenever it ends.
class SystemActionRunner final : public ActionProcessRunner {
public:
    static constexpr double defaultGraceSeconds = 5.0;

    explicit SystemActionRunner(double timeoutSeconds, double graceSeconds = defaultGraceSeconds);

    std::expected<ProcessResult, LaunchError> run(const std::string& executable,
                                                 const std::vector<std::string>& arguments,
                                                 const std::map<std::string, std::string>& environment) const override;

private:
    double timeoutSeconds_;
    double graceSeconds_;
};

} // namespace VardleCore
