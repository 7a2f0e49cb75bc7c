/*
 * Supplies the live answers behind the actions, keeping no state of its own, so each call asks the
 * live services afresh. The process table, the sender and the ids come straight from LiveServices,
 * while the classifier, resolver, docker path and container actions are built for the user that
 * uid() and home() name.
 */
#include "QuorvelVardle/App/ActionEnvironment.h"

#include "QuorvelVardle/App/AppQuitter.h"
#include "VardleCore/Live/LiveServices.h"
#include "VardleCore/Ports/LiveTimeouts.h"

namespace QuorvelVardle {

namespace {

// The live services of the user the actions run for.
VardleCore::LiveServices live(ActionEnvironment& environment) {
    // Both calls are virtual: a subclass that overrides only home() also moves the classifier, the
    // resolver and the docker lookups to that folder.
    return VardleCore::LiveServices(environment.uid(), environment.home());
}

} // namespace

std::shared_ptr<const VardleCore::PortEnvironment> ActionEnvironment::portEnvironment() {
    return VardleCore::LiveServices::current().processEnvironment();
}

std::shared_ptr<VardleCore::SignalSender> ActionEnvironment::signalSender() {
    return VardleCore::LiveServices::signalSender();
}

std::uint32_t ActionEnvironment::uid() { return VardleCore::LiveServices::current().uid(); }

std::string ActionEnvironment::home() { return VardleCore::LiveServices::current().home(); }

std::int32_t ActionEnvironment::selfPID() { return VardleCore::LiveServices::selfPID(); }

VardleCore::ListenerClassifier ActionEnvironment::classifier() { return live(*this).classifier(); }

VardleCore::ProjectResolver ActionEnvironment::resolver(bool fullDiskAccess) {
    return live(*this).projectResolver(fullDiskAccess);
}

double ActionEnvironment::stopWaitSeconds() { return VardleCore::LiveTimeouts::stopWaitSeconds; }

VardleCore::Stopper::Sleep ActionEnvironment::stopSleep() { return VardleCore::Stopper::defaultSleep(); }

bool ActionEnvironment::quitApplication(const std::string& bundlePath) {
    // Goes through the virtual signalSender(), so an overriding sender receives these signals too.
    // It must not be null; the returned pointer keeps it alive until quit() returns.
    return AppQuitter::quit(bundlePath, *signalSender());
}

std::optional<std::string> ActionEnvironment::dockerPath() { return live(*this).dockerPath(); }

std::expected<VardleCore::ContainerActions, VardleCore::ActionError>
ActionEnvironment::containerActions(const std::string& dockerPath, const VardleCore::RuntimeInfo& runtime) {
    return live(*this).containerActions(dockerPath, runtime);
}

} // namespace QuorvelVardle
