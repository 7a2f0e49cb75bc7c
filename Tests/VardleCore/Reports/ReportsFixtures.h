/*
 * Fills in complete times, port rows and agent sessions from a few arguments, so a test names just
 * the values it is about. The remaining fields get fixed values, which keeps expected texts the
 * same from run to run.
 */
#pragma once
// Small builders of the records the reports read, shared by the report tests.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "Common/TimeText.h"
#include "VardleCore/Agents/AgentSession.h"
#include "VardleCore/Ports/PortModel.h"

namespace VardleCore::ReportsTesting {

// A time given as UTC text, optionally with extra milliseconds.
inline Common::TimePoint utc(const char* text, int milliseconds = 0) {
    // Text that cannot be parsed becomes the default time instead of an error, so a typing mistake
    // in a test shows up as a wrong date.
    return Common::parseISO8601(text).value_or(Common::TimePoint{}) + std::chrono::milliseconds(milliseconds);
}

inline PortRow portRow(std::uint16_t port, std::string name, AddressClass addressClass,
                       std::optional<std::string> project = std::nullopt, std::int32_t pid = 100) {
    return PortRow{.port = port,
                   .addresses = {"127.0.0.1"},
                   .addressClass = addressClass,
                   .pid = pid,
                   .startTime = 5,
                   .processName = std::move(name),
                   .project = project ? std::optional(ProjectInfo{*project, true}) : std::nullopt};
}

// The start time goes into both the root process's identity and the session, so the two agree.
inline AgentSession agentSession(AgentTool tool, std::int32_t pid, std::uint64_t startTime,
                                 std::optional<std::string> project = std::nullopt, std::uint64_t footprint = 0) {
    AgentSession session{.tool = tool,
                         .version = std::nullopt,
                         .managedBy = std::nullopt,
                         .root = ProcessRef{QuorvelProcess::ProcessIdentity(pid, startTime), "agent", std::nullopt, {}},
                         .wrapper = std::nullopt,
                         .project = project ? std::optional(ProjectInfo{*project, false}) : std::nullopt,
                         .children = {},
                         .startTime = startTime,
                         .footprint = footprint,
                         .cpuPercent = 77.0};
    return session;
}

} // namespace VardleCore::ReportsTesting
