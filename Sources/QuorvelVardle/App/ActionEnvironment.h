#pragma once
// What the user's confirmed actions reach outside the model: the process table
// and the signal sender the stopper uses, the polite quit of an application,
// the docker tool and the clean-up runner of a runtime. Every member has its
// live answer from the live services (VardleCore::LiveServices); tests
// override the ones they need (a guard sender, a fake process table, another
// tool).

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "VardleCore/Containers/ContainerActions.h"
#include "VardleCore/Containers/RuntimeDetector.h"
#include "VardleCore/Ports/ListenerClassifier.h"
#include "VardleCore/Ports/PortEnvironment.h"
#include "VardleCore/Ports/ProjectResolver.h"
#include "VardleCore/Stop/SignalSender.h"
#include "VardleCore/Stop/Stopper.h"

namespace QuorvelVardle {

class ActionEnvironment {
public:
    virtual ~ActionEnvironment() = default;

    // ---- The stopper's parts ----
    // The live process table.
    virtual std::shared_ptr<const VardleCore::PortEnvironment> portEnvironment();
    // SIGTERM through a pidfd, after the start-time check.
    virtual std::shared_ptr<VardleCore::SignalSender> signalSender();
    // The user whose processes may be stopped.
    virtual std::uint32_t uid();
    virtual std::string home();
    // This process, never stopped.
    virtual std::int32_t selfPID();
    virtual VardleCore::ListenerClassifier classifier();
    virtual VardleCore::ProjectResolver resolver(bool fullDiskAccess);
    // How long a stop waits for the process to end, and its pause between checks.
    virtual double stopWaitSeconds();
    virtual VardleCore::Stopper::Sleep stopSleep();

    // ---- Applications ----
    // One SIGTERM to each root process of the application in the bundle
    // folder, through signalSender(); true when one was delivered.
    virtual bool quitApplication(const std::string& bundlePath);

    // ---- Containers ----
    // The docker command-line tool, the first of its known places that holds
    // an executable file.
    virtual std::optional<std::string> dockerPath();
    // The clean-up runner for the runtime's socket: its engine client, the
    // tool, the runtime's disk images measured before and after.
    virtual std::expected<VardleCore::ContainerActions, VardleCore::ActionError>
    containerActions(const std::string& dockerPath, const VardleCore::RuntimeInfo& runtime);
};

} // namespace QuorvelVardle
