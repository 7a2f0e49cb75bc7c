#pragma once
// The five container actions a user can confirm, the exact docker command line
// of each, and the clean-up runner that performs one and reports its outcome.
// The docker tool is the only thing that changes a runtime; every command line
// it is given is built and validated here and run without a shell.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "VardleCore/Containers/ActionRunner.h"
#include "VardleCore/Containers/EngineClient.h"

namespace VardleCore {

// A requested container action. Text form: the case name with its values,
// for example stopContainer(id: "0123456789ab").
struct ContainerAction {
    struct StopContainer {
        std::string id;
        bool operator==(const StopContainer&) const = default;
    };
    struct RemoveStoppedContainers {
        std::vector<std::string> ids;
        bool operator==(const RemoveStoppedContainers&) const = default;
    };
    struct RemoveDanglingImages {
        std::vector<std::string> ids;
        bool operator==(const RemoveDanglingImages&) const = default;
    };
    struct RemoveVolume {
        std::string name;
        bool operator==(const RemoveVolume&) const = default;
    };
    struct ClearBuildCache {
        bool operator==(const ClearBuildCache&) const = default;
    };

    std::variant<StopContainer, RemoveStoppedContainers, RemoveDanglingImages, RemoveVolume, ClearBuildCache> value;

    static ContainerAction stopContainer(std::string id) { return {StopContainer{std::move(id)}}; }
    static ContainerAction removeStoppedContainers(std::vector<std::string> ids) {
        return {RemoveStoppedContainers{std::move(ids)}};
    }
    static ContainerAction removeDanglingImages(std::vector<std::string> ids) {
        return {RemoveDanglingImages{std::move(ids)}};
    }
    static ContainerAction removeVolume(std::string name) { return {RemoveVolume{std::move(name)}}; }
    static ContainerAction clearBuildCache() { return {ClearBuildCache{}}; }

    bool isStopContainer() const { return std::holds_alternative<StopContainer>(value); }
    std::string description() const;

    bool operator==(const ContainerAction&) const = default;
};

// Why a request is rejected. Text form: invalidID("x"), invalidVolumeName("x"),
// noTargets, invalidSocket.
struct ActionError {
    enum class Kind { invalidID, invalidVolumeName, noTargets, invalidSocket };

    Kind kind = Kind::noTargets;
    std::string value; // the offending id or name, unchanged

    static ActionError invalidID(std::string id) { return {Kind::invalidID, std::move(id)}; }
    static ActionError invalidVolumeName(std::string name) { return {Kind::invalidVolumeName, std::move(name)}; }
    static ActionError noTargets() { return {Kind::noTargets, {}}; }
    static ActionError invalidSocket() { return {Kind::invalidSocket, {}}; }

    std::string description() const;

    bool operator==(const ActionError&) const = default;
};

// One docker command line: the tool's absolute path and its argument words.
struct DockerCommand {
    std::string executable;
    std::vector<std::string> arguments;

    // The words joined by blanks; a word with anything but Unicode letters and
    // numbers and the characters /:._-=@ is single-quoted for a POSIX shell.
    std::string display() const;

    bool operator==(const DockerCommand&) const = default;
};

// What became of a container after a successful stop command.
enum class StopOutcome { stopped, stillRunning, unknown };
std::string_view rawValue(StopOutcome outcome);

struct ActionReport {
    std::optional<DockerCommand> command;     // the command that was run; absent when none was run
    bool succeeded = false;                   // a command ran and its status was 0
    std::string output;                       // standard output, trimmed
    std::string error;                        // standard error, trimmed
    std::optional<StopOutcome> stopOutcome;   // only for a container stop that succeeded
    std::optional<std::uint64_t> macDiskBefore;
    std::optional<std::uint64_t> macDiskAfter;
    std::optional<std::string> note;

    bool operator==(const ActionReport&) const = default;
};

// What ends a perform() before there is a report: a rejected request, or a
// tool that cannot be started.
struct PerformError {
    std::variant<ActionError, LaunchError> error;

    PerformError(ActionError e) : error(std::move(e)) {} // NOLINT: implicit on purpose
    PerformError(LaunchError e) : error(std::move(e)) {} // NOLINT

    std::string description() const;

    bool operator==(const PerformError&) const = default;
};

// The clean-up runner for one runtime: validated paths, the fixed environment
// of the tool, and the way to run it.
class ContainerActions {
public:
    using MacDisk = std::function<std::optional<std::uint64_t>()>;
    using Sleep = std::function<void(double seconds)>;

    static constexpr std::string_view vmNote =
        "Space freed inside the VM does not shrink the disk image on this computer until the VM discards it.";
    static constexpr std::string_view toolPath = "/usr/bin:/bin:/usr/sbin:/sbin:/opt/homebrew/bin:/usr/local/bin";

    // Both paths must be absolute and the socket path must hold no line feed;
    // otherwise invalidSocket. Nothing on disk is examined. inVM: the
    // runtime's containers live in a virtual machine's disk image
    // (RuntimeInfo::isVMBacked()); only then does a clean-up's note say that
    // the space freed stays in that image.
    static std::expected<ContainerActions, ActionError> create(std::string dockerPath, std::string socketPath,
                                                               std::optional<EngineClient> engine,
                                                               std::shared_ptr<const ActionProcessRunner> runner,
                                                               MacDisk macDisk, Sleep sleep, const std::string& home,
                                                               bool inVM);
    // The same with macDisk always absent, sleep on the monotonic clock, and
    // an engine of this computer's own (no virtual machine).
    static std::expected<ContainerActions, ActionError> create(std::string dockerPath, std::string socketPath,
                                                               std::optional<EngineClient> engine,
                                                               std::shared_ptr<const ActionProcessRunner> runner,
                                                               const std::string& home);

    static MacDisk noMacDisk();
    static Sleep monotonicSleep();

    const std::string& dockerPath() const { return dockerPath_; }
    const std::string& socketPath() const { return socketPath_; }
    // Exactly HOME and PATH; nothing of this process's environment.
    const std::map<std::string, std::string>& environment() const { return environment_; }

    // The command for an action; pure.
    std::expected<DockerCommand, ActionError> command(const ContainerAction& action) const;

    // Carries out a confirmed action: builds the command, measures the disk
    // images, runs the tool, follows a stopped container, measures again.
    // Blocks the calling thread (the run, engine reads and the poll's sleeps).
    // Untagged images are read from the engine again just before their
    // removal, and only those still untagged are passed on.
    std::expected<ActionReport, PerformError> perform(const ContainerAction& action) const;

private:
    ContainerActions() = default;

    StopOutcome waitUntilStopped(const std::string& id) const;

    static std::expected<std::string, ActionError> containerID(const std::string& id);
    static std::expected<std::vector<std::string>, ActionError> containerIDs(const std::vector<std::string>& ids);
    static std::expected<std::vector<std::string>, ActionError> imageIDs(const std::vector<std::string>& ids);
    static std::expected<std::string, ActionError> volumeName(const std::string& name);

    std::string dockerPath_;
    std::string socketPath_;
    std::shared_ptr<const ActionProcessRunner> runner_;
    std::optional<EngineClient> engine_;
    MacDisk macDisk_;
    Sleep sleep_;
    bool inVM_ = false;
    std::map<std::string, std::string> environment_;
};

} // namespace VardleCore
