#include "QuorvelVardle/App/AppModelTypes.h"

#include <algorithm>

namespace QuorvelVardle {

std::string uuidText(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces).toUpper().toStdString();
}

std::size_t RuntimeState::running() const {
    return static_cast<std::size_t>(std::count_if(containers.begin(), containers.end(),
                                                  [](const auto& container) { return container.state == "running"; }));
}

std::size_t RuntimeState::stopped() const {
    return static_cast<std::size_t>(
        std::count_if(containers.begin(), containers.end(), [](const auto& container) { return container.isStopped(); }));
}

std::string PendingAction::id() const {
    if (const auto* stop = get<Stop>()) return "stop-" + stop->plan.target.identity.description();
    if (const auto* quit = get<QuitApp>()) return "quit-" + quit->bundlePath;
    return "container-" + uuidText(std::get<Container>(value).request.id);
}

} // namespace QuorvelVardle
