#include "QuorvelVardle/App/ActionEnvironment.h"

#include <unistd.h>

#include "Platform/HomeFolder.h"
#include "QuorvelVardle/App/AppQuitter.h"
#include "VardleCore/Containers/ActionRunner.h"
#include "VardleCore/Containers/EngineClient.h"
#include "VardleCore/Containers/VMDiskMeter.h"
#include "VardleCore/Ports/CommandRunner.h"

namespace QuorvelVardle {

namespace {

constexpr std::int64_t engineTimeoutSeconds = 20;
constexpr double dockerTimeoutSeconds = 120;
constexpr double commandTimeoutSeconds = 10;
constexpr double stopWait = 10;

} // namespace

std::shared_ptr<const VardleCore::PortEnvironment> ActionEnvironment::portEnvironment() {
    return std::make_shared<VardleCore::LiveProcessEnvironment>(
        std::make_shared<VardleCore::SystemCommandRunner>(commandTimeoutSeconds));
}

std::shared_ptr<VardleCore::SignalSender> ActionEnvironment::signalSender() {
    return std::make_shared<VardleCore::LiveSignalSender>();
}

std::uint32_t ActionEnvironment::uid() { return static_cast<std::uint32_t>(::getuid()); }

std::string ActionEnvironment::home() { return Platform::homeFolder(); }

std::int32_t ActionEnvironment::selfPID() { return static_cast<std::int32_t>(::getpid()); }

VardleCore::ListenerClassifier ActionEnvironment::classifier() { return VardleCore::ListenerClassifier(uid(), home()); }

VardleCore::ProjectResolver ActionEnvironment::resolver(bool fullDiskAccess) {
    return VardleCore::ProjectResolver(home(), fullDiskAccess);
}

double ActionEnvironment::stopWaitSeconds() { return stopWait; }

VardleCore::Stopper::Sleep ActionEnvironment::stopSleep() { return VardleCore::Stopper::defaultSleep(); }

bool ActionEnvironment::quitApplication(const std::string& bundlePath) {
    return AppQuitter::quit(bundlePath, *signalSender());
}

std::optional<std::string> ActionEnvironment::dockerPath() {
    return VardleCore::DockerBinary::find(home(), VardleCore::DockerBinary::isExecutableFile);
}

std::expected<VardleCore::ContainerActions, VardleCore::ActionError>
ActionEnvironment::containerActions(const std::string& dockerPath, const VardleCore::RuntimeInfo& runtime) {
    const std::string socket = runtime.socketPath.value_or(std::string());
    return VardleCore::ContainerActions::create(
        dockerPath, socket, VardleCore::EngineClient(socket, engineTimeoutSeconds),
        std::make_shared<VardleCore::SystemActionRunner>(dockerTimeoutSeconds),
        [runtime] { return VardleCore::VMDiskMeter().allocatedBytes(runtime); },
        VardleCore::ContainerActions::monotonicSleep(), home());
}

} // namespace QuorvelVardle
