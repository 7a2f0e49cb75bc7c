/*
 * Runs one program through Platform::runChild and turns the raw result into either a status with
 * two decoded texts or a launch error. The run waits for the child within the two time limits
 * given at construction.
 */
#include "VardleCore/Containers/ActionRunner.h"

#include <csignal>
#include <cstring>
#include <utility>

#include <sys/wait.h>

#include <fmt/format.h>

#include "Common/CaseText.h"
#include "Common/Text.h"
#include "Platform/ChildRun.h"

namespace VardleCore {
namespace {

// Exit codes and signal numbers share one range here: exit code 9 and an end by SIGKILL both give
// 9. Only zero is unambiguous, as no signal has that number.
std::int32_t statusOf(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return WTERMSIG(raw);
    return raw;
}

} // namespace

std::string LaunchError::description() const {
    // strerrordesc_np returns null for a number it does not know, hence the fallback text below.
    const char* text = ::strerrordesc_np(code);
    return Common::caseText("launchFailed", executable,
                            Common::CaseValue::verbatim(fmt::format("{}: {}", code, text != nullptr ? text : "unknown error")));
}

SystemActionRunner::SystemActionRunner(double timeoutSeconds, double graceSeconds)
    : timeoutSeconds_(timeoutSeconds), graceSeconds_(graceSeconds) {}

std::expected<ProcessResult, LaunchError> SystemActionRunner::run(
    const std::string& executable, const std::vector<std::string>& arguments,
    const std::map<std::string, std::string>& environment) const {
    // Argument words and the environment, exactly as given; no shell.
    std::vector<std::string> environmentEntries;
    environmentEntries.reserve(environment.size());
    for (const auto& [name, value] : environment) environmentEntries.push_back(name + "=" + value);
    const Platform::ChildRunResult result = Platform::runChild(Platform::ChildRunRequest{
        .executable = executable,
        .arguments = arguments,
        .environment = std::move(environmentEntries),
        .captureError = true,
        .timeoutSeconds = timeoutSeconds_,
        .graceSeconds = graceSeconds_,
    });
    // Checked before the status, because a child that never started has no exit to decode; the
    // error number goes to the caller unchanged.
    if (result.spawnError != 0) return std::unexpected(LaunchError{executable, result.spawnError});
    // Still running after the grace: the time-out is reported as an end by
    // SIGTERM, and the child is reaped whenever it ends.
    const std::int32_t status =
        !result.exited ? SIGTERM : (result.rawStatus == -1 ? -1 : statusOf(result.rawStatus));
    return ProcessResult{status, Common::decodeUTF8(result.output), Common::decodeUTF8(result.error)};
}

} // namespace VardleCore
