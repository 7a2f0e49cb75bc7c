#pragma once
// Runs one program to its end with a time-out: the one mechanism behind the
// system command runner and the docker action runner.
//
// The program is started by its exact path (never searched, no shell) with no
// blocked signals and default signal actions. Every pipe is close-on-exec in
// this process; standard output (and standard error, when captured) are read
// together while the program runs. At the time-out a program still running
// gets one SIGTERM, never any other signal. The caller then waits at most the
// grace for the program to end and its output to close; past that it gets
// what was read so far, and the program is reaped in the background whenever
// it ends.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace Platform {

struct ChildRunRequest {
    std::string executable;             // absolute path
    std::vector<std::string> arguments; // without the program name
    // "NAME=value" entries, the program's whole environment; absent: this
    // process's environment.
    std::optional<std::vector<std::string>> environment;
    bool captureError = false; // else standard error goes to the null device
    double timeoutSeconds = 10;
    double graceSeconds = 2;
    // At most this many bytes of each captured stream are kept; the rest is
    // read and dropped, so memory stays bounded and the program can finish.
    std::size_t streamLimitBytes = defaultStreamLimitBytes;

    static constexpr std::size_t defaultStreamLimitBytes = 4 * 1024 * 1024;
};

struct ChildRunResult {
    int spawnError = 0;         // non-zero: the program could not be started
    std::string output;         // raw bytes of standard output, at most the limit
    std::string error;          // raw bytes of standard error, when captured, at most the limit
    bool outputCut = false;     // a stream wrote more than the limit; the rest was dropped
    bool outputClosed = false;  // every captured stream reached its end
    bool terminated = false;    // the one SIGTERM was sent
    bool exited = false;        // the program ended within the wait
    int rawStatus = -1;         // wait status when exited; -1 when unknown
};

ChildRunResult runChild(const ChildRunRequest& request);

} // namespace Platform
