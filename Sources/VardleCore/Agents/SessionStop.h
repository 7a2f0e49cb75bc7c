#pragma once
// Stops an agent session through the stopper: the refusal for a session that
// a desktop application manages, the plan for the session's root process with
// a readable label, and the stop with the root's descendants watched.

#include <expected>
#include <optional>
#include <string>

#include "VardleCore/Agents/AgentSession.h"
#include "VardleCore/Stop/StopPlan.h"
#include "VardleCore/Stop/StopRefusal.h"
#include "VardleCore/Stop/StopReport.h"
#include "VardleCore/Stop/Stopper.h"

namespace VardleCore {

class SessionStop {
public:
    // "Managed by the <app> app. Quit the session there." for a managed
    // session; nothing otherwise.
    static std::optional<std::string> refusal(const AgentSession& session);

    // A plan for the root process, labelled with the tool's display name and
    // the version when known. Does not consult refusal.
    static std::expected<StopPlan, StopRefusal> plan(const AgentSession& session, const Stopper& stopper);

    // stopper.stop(plan, watchDescendants: true), passed on unchanged.
    static std::expected<StopReport, StopRefusal> stop(const StopPlan& plan, const Stopper& stopper);

    SessionStop() = delete;
};

} // namespace VardleCore
