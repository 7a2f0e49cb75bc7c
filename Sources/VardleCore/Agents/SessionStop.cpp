/*
 * Reads the managing app, tool name and version from a session and leaves planning and stopping to
 * the stopper. Since plan never checks for a managing app, a caller has to ask refusal first.
 */
#include "VardleCore/Agents/SessionStop.h"

namespace VardleCore {

std::optional<std::string> SessionStop::refusal(const AgentSession& session) {
    if (!session.managedBy) return std::nullopt;
    return "Managed by the " + *session.managedBy + " app. Quit the session there.";
}

std::expected<StopPlan, StopRefusal> SessionStop::plan(const AgentSession& session, const Stopper& stopper) {
    std::string label(displayName(session.tool));
    if (session.version) label += " " + *session.version;
    return stopper.plan(session.root, session.project, label);
}

std::expected<StopReport, StopRefusal> SessionStop::stop(const StopPlan& plan, const Stopper& stopper) {
    return stopper.stop(plan, true);
}

} // namespace VardleCore
