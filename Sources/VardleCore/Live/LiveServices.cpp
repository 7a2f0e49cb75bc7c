/*
 * Builds the live objects for port scans, stops and container work from one user id and home
 * folder. Those two values are the only state, set at construction; each factory method makes a
 * new object on every call and keeps no reference to it. portScan combines the process
 * environment, classifier and project resolver made by the methods before it, while
 * containerActions joins an engine client, a docker tool runner and a disk measurement for one
 * runtime.
 */
#include "VardleCore/Live/LiveServices.h"

#include <utility>

#include <unistd.h>

#include "Platform/HomeFolder.h"
#include "Platform/PrivacyFolders.h"
#include "VardleCore/Containers/ActionRunner.h"
#include "VardleCore/Containers/VMDiskMeter.h"
#include "VardleCore/Ports/CommandRunner.h"
#include "VardleCore/Ports/LiveTimeouts.h"

namespace VardleCore {

// The scanner is built from *environment_, not from the parameter, which is empty once moved from.
// This relies on environment_ being declared before scanner_: members are initialised in
// declaration order and destroyed in reverse, so the environment outlives the scanner that borrows
// it.
LivePortScan::LivePortScan(std::shared_ptr<const LiveProcessEnvironment> environment, ListenerClassifier classifier,
                           ProjectResolver resolver, std::uint32_t uid)
    : environment_(std::move(environment)), scanner_(*environment_, std::move(classifier), std::move(resolver), uid) {}

LiveServices LiveServices::current() {
    return LiveServices(static_cast<std::uint32_t>(::getuid()), Platform::homeFolder());
}

LiveServices::LiveServices(std::uint32_t uid, std::string home) : uid_(uid), home_(std::move(home)) {}

std::int32_t LiveServices::selfPID() { return static_cast<std::int32_t>(::getpid()); }

std::shared_ptr<LiveProcessEnvironment>
LiveServices::processEnvironment(Reads reads, std::shared_ptr<QuorvelProcess::ListeningSocketScanner> sockets) const {
    return std::make_shared<LiveProcessEnvironment>(
        std::make_shared<SystemCommandRunner>(LiveTimeouts::systemCommandSeconds), Platform::hasNetstatAndLaunchctl(),
        reads, std::move(sockets));
}

ListenerClassifier LiveServices::classifier() const { return ListenerClassifier(uid_, home_); }

ProjectResolver LiveServices::projectResolver(bool fullDiskAccess) const {
    // Where the system has no protected folders the flag is true whatever the caller passes.
    return ProjectResolver(home_, fullDiskAccess || !Platform::hasPrivacyProtectedFolders());
}

std::unique_ptr<LivePortScan>
LiveServices::portScan(bool fullDiskAccess, Reads reads,
                       std::shared_ptr<QuorvelProcess::ListeningSocketScanner> sockets) const {
    return std::make_unique<LivePortScan>(processEnvironment(reads, std::move(sockets)), classifier(),
                                          projectResolver(fullDiskAccess), uid_);
}

std::shared_ptr<SignalSender> LiveServices::signalSender() { return std::make_shared<LiveSignalSender>(); }

RuntimeDetector LiveServices::runtimeDetector() const {
    return RuntimeDetector(home_, std::make_shared<LiveDetectorFileSystem>());
}

std::optional<std::string> LiveServices::dockerPath() const {
    return DockerBinary::find(home_, DockerBinary::isExecutableFile);
}

EngineClient LiveServices::engine(const std::string& socketPath) {
    return EngineClient(socketPath, LiveTimeouts::engineSeconds);
}

std::shared_ptr<ContainerService> LiveServices::containerService(const std::string& socketPath) {
    // Read every refresh: both clients of the engine ask its version once.
    const auto memo = std::make_shared<ApiVersionMemo>();
    // The two clients differ only in their time-out, one for counts and one for sizes; the memo
    // lives as long as either holds it.
    return std::make_shared<ContainerService>(EngineClient(socketPath, LiveTimeouts::engineCountsSeconds, memo),
                                              EngineClient(socketPath, LiveTimeouts::engineSizesSeconds, memo));
}

std::expected<ContainerActions, ActionError> LiveServices::containerActions(const std::string& dockerPath,
                                                                            const RuntimeInfo& runtime) const {
    const std::string socket = runtime.socketPath.value_or(std::string());
    // The measuring callback holds its own copy of runtime, so it stays valid after the caller's
    // object is gone. It reads the disk each time it is called, and gives no value when no image
    // can be measured.
    return ContainerActions::create(
        dockerPath, socket, engine(socket), std::make_shared<SystemActionRunner>(LiveTimeouts::dockerToolSeconds),
        [runtime] { return VMDiskMeter().allocatedBytes(runtime); }, ContainerActions::monotonicSleep(), home_,
        runtime.isVMBacked());
}

} // namespace VardleCore
