#include "VardleCore/Ports/CommandRunner.h"

#include <sys/wait.h>

#include "Common/Text.h"
#include "Platform/ChildRun.h"

namespace VardleCore {

SystemCommandRunner::SystemCommandRunner(double timeoutSeconds, double graceSeconds)
    : timeoutSeconds_(timeoutSeconds), graceSeconds_(graceSeconds) {}

std::optional<std::string> SystemCommandRunner::run(const std::string& executable,
                                                    const std::vector<std::string>& arguments) const {
    const Platform::ChildRunResult result = Platform::runChild(Platform::ChildRunRequest{
        .executable = executable,
        .arguments = arguments,
        .environment = std::nullopt,
        .captureError = false,
        .timeoutSeconds = timeoutSeconds_,
        .graceSeconds = graceSeconds_,
    });
    // Only a program that ran to its end within the time, closed its output
    // and exited with status 0 has an answer.
    if (result.spawnError != 0 || !result.exited || !result.outputClosed || result.terminated ||
        result.rawStatus < 0 || !WIFEXITED(result.rawStatus) || WEXITSTATUS(result.rawStatus) != 0) {
        return std::nullopt;
    }
    return Common::decodeUTF8(result.output);
}

} // namespace VardleCore
