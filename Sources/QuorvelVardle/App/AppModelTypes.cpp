/*
 * Derives the identity text of an action awaiting confirmation and counts a runtime's containers
 * by state.
 */
#include "QuorvelVardle/App/AppModelTypes.h"

#include <algorithm>

#include "Common/Overloaded.h"

namespace QuorvelVardle {

std::string uuidText(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces).toUpper().toStdString();
}

// Counts containers only, not keptContainers, so a runtime whose engine did not answer in the last
// pass gives 0 here.
std::size_t RuntimeState::running() const {
    return static_cast<std::size_t>(std::count_if(containers.begin(), containers.end(),
                                                  [](const auto& container) { return container.state == "running"; }));
}

std::size_t RuntimeState::stopped() const {
    return static_cast<std::size_t>(
        std::count_if(containers.begin(), containers.end(), [](const auto& container) { return container.isStopped(); }));
}

std::string PendingAction::id() const {
    // The prefix keeps the three kinds apart. Two stops of one target, or two quits of one bundle
    // path, share an id; container requests differ by their UUID.
    return std::visit(Common::Overloaded{
                          [](const Stop& stop) { return "stop-" + stop.plan.target.identity.description(); },
                          [](const QuitApp& quit) { return "quit-" + quit.bundlePath; },
                          [](const Container& container) { return "container-" + uuidText(container.request.id); },
                      },
                      value);
}

} // namespace QuorvelVardle
