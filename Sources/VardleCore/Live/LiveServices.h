#pragma once
// The live services of this system, wired in one place for one user: the
// process table and the port scan over it, the parts of a stop, the container
// runtimes, their engines and the docker tool. The headless reports, the
// application's refresh pass and its confirmed actions all take them from
// here, so what a report lists, what a sheet shows and what an action runs
// come from one wiring. The time-outs are those of Ports/LiveTimeouts.h.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "VardleCore/Containers/ContainerActions.h"
#include "VardleCore/Containers/ContainerService.h"
#include "VardleCore/Containers/EngineClient.h"
#include "VardleCore/Containers/RuntimeDetector.h"
#include "VardleCore/Ports/ListenerClassifier.h"
#include "VardleCore/Ports/PortEnvironment.h"
#include "VardleCore/Ports/PortScanner.h"
#include "VardleCore/Ports/ProjectResolver.h"
#include "VardleCore/Stop/SignalSender.h"

namespace VardleCore {

// A port scanner with the live process table it reads.
class LivePortScan {
public:
    LivePortScan(std::shared_ptr<const LiveProcessEnvironment> environment, ListenerClassifier classifier,
                 ProjectResolver resolver, std::uint32_t uid);
    // The scanner borrows the environment held here: neither copied nor moved.
    LivePortScan(const LivePortScan&) = delete;
    LivePortScan& operator=(const LivePortScan&) = delete;

    const PortScanner& scanner() const { return scanner_; }

private:
    std::shared_ptr<const LiveProcessEnvironment> environment_;
    PortScanner scanner_;
};

class LiveServices {
public:
    using Reads = LiveProcessEnvironment::Reads;

    // The user this process runs for: its real user id and home folder.
    static LiveServices current();
    LiveServices(std::uint32_t uid, std::string home);

    std::uint32_t uid() const { return uid_; }
    const std::string& home() const { return home_; }
    // This process.
    static std::int32_t selfPID();

    // ---- Processes and ports ----
    // The process table, running the system's netstat and launchctl where it
    // has them. A caller that scans again and again hands in the socket
    // scanner it keeps between scans.
    std::shared_ptr<LiveProcessEnvironment>
    processEnvironment(Reads reads = Reads::oneThread,
                       std::shared_ptr<QuorvelProcess::ListeningSocketScanner> sockets = nullptr) const;
    ListenerClassifier classifier() const;
    // It looks into the privacy-protected folders only with Full Disk Access,
    // and everywhere where the system has none.
    ProjectResolver projectResolver(bool fullDiskAccess) const;
    // The user's port scan over a process table of its own.
    std::unique_ptr<LivePortScan> portScan(bool fullDiskAccess, Reads reads = Reads::oneThread,
                                           std::shared_ptr<QuorvelProcess::ListeningSocketScanner> sockets = nullptr) const;

    // ---- Stops ----
    // SIGTERM through a pidfd, after the start-time check.
    static std::shared_ptr<SignalSender> signalSender();

    // ---- Containers ----
    RuntimeDetector runtimeDetector() const;
    // The docker command-line tool: the first of its known places that holds
    // an executable file. Reads the disk.
    std::optional<std::string> dockerPath() const;
    // An engine client for one call at a time of a report or an action.
    static EngineClient engine(const std::string& socketPath);
    // The serialising service of one engine socket for the refresh pass.
    static std::shared_ptr<ContainerService> containerService(const std::string& socketPath);
    // The clean-up runner for a runtime: its engine, the docker tool and the
    // runtime's disk images measured before and after. Examines nothing on disk.
    std::expected<ContainerActions, ActionError> containerActions(const std::string& dockerPath,
                                                                  const RuntimeInfo& runtime) const;

private:
    std::uint32_t uid_;
    std::string home_;
};

} // namespace VardleCore
