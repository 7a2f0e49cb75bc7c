#pragma once
// Finds the container runtimes under the user's home folder (Colima profiles,
// OrbStack, Docker Desktop, the docker tool's contexts) and says, for each,
// whether its engine answers on its local socket. One engine socket is listed
// once: every socket examined claims its resolved path, and later families
// skip sockets whose resolved path is already claimed.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platform/EngineLocations.h"

namespace VardleCore {

// Which runtime. Text form: colima(profile: "default"), context(name: "x"),
// dockerDesktop, orbstack, podman(socket: "rootless").
struct RuntimeKind {
    enum class Case {
        colima,        // value: the profile, by its folder name
        context,       // value: the "Name" of the context's metadata
        dockerDesktop,
        orbstack,
        podman,        // value: which of Podman's service sockets, "rootful" or "rootless"
    };

    Case kind = Case::dockerDesktop;
    std::string value; // profile or context name; empty for the other cases

    static RuntimeKind colima(std::string profile) { return {Case::colima, std::move(profile)}; }
    static RuntimeKind context(std::string name) { return {Case::context, std::move(name)}; }
    static RuntimeKind dockerDesktop() { return {Case::dockerDesktop, {}}; }
    static RuntimeKind orbstack() { return {Case::orbstack, {}}; }
    static RuntimeKind podman(std::string socket) { return {Case::podman, std::move(socket)}; }

    std::string description() const;

    bool operator==(const RuntimeKind&) const = default;
};

// What an engine's socket answered to one "/_ping".
enum class EngineAnswer : std::uint8_t {
    none,     // nothing answers there: no socket, the connection refused or not this account's to open
    timedOut, // the socket is held, but the engine did not answer in time
    docker,   // a complete answer
    podman,   // a complete answer that names Podman's own API version
};

// One runtime found on this machine.
struct RuntimeInfo {
    RuntimeKind kind;
    std::string displayName;
    // Present exactly when the runtime runs: its engine answered, or its
    // socket is held by an engine that did not answer in time.
    std::optional<std::string> socketPath;
    std::optional<std::string> remoteEndpoint; // a context whose endpoint is not a Unix socket
    bool isRunning = false;
    std::vector<std::string> diskImagePaths;   // virtual-machine disks; need not exist
    // It runs, but its engine did not answer its probe in time: nothing more
    // is asked of it in that refresh.
    bool timedOut = false;
    // Its engine answered as Podman's service does.
    bool isPodman = false;

    // The text form of kind; identifies the runtime from one refresh to the next.
    std::string id() const { return kind.description(); }
    // It runs and answered: its containers and sizes may be asked for.
    bool isMeasurable() const { return isRunning && socketPath.has_value() && !timedOut; }
    // The runtime name the port scan gives its forwarders ("Docker", "Podman",
    // "Colima", "Docker Desktop", "OrbStack"); absent for a docker context
    // whose engine did not answer, which may be either Docker or Podman.
    std::optional<std::string> forwarderRuntime() const;
    // Whether its containers live in a virtual machine's disk image (Colima,
    // Docker Desktop, OrbStack) rather than on this computer's own disk.
    bool isVMBacked() const { return !diskImagePaths.empty(); }

    bool operator==(const RuntimeInfo&) const = default;
};

// How the detector sees the machine.
class DetectorFileSystem {
public:
    virtual ~DetectorFileSystem() = default;

    // The absolute path with every link, "." and ".." resolved; absent on failure.
    virtual std::optional<std::string> resolve(const std::string& path) const = 0;
    // The path, following links, is a socket.
    virtual bool isSocket(const std::string& path) const = 0;
    // What the engine on that socket answers, if anything.
    virtual EngineAnswer answer(const std::string& path) const = 0;
    // A file or folder exists there, following links.
    virtual bool exists(const std::string& path) const = 0;
    // Names (not paths) of the entries that are folders (following links), sorted
    // by code point; an unreadable or missing folder gives an empty list.
    virtual std::vector<std::string> subdirectories(const std::string& path) const = 0;
    // The whole file; absent when it cannot be read.
    virtual std::optional<std::string> contents(const std::string& path) const = 0;
};

// The real machine. answer sends one "/_ping" with a 3-second time-out and
// takes any complete exchange as an answer; a time-out (of the connection,
// the request or the answer) is timedOut, any other failure none.
class LiveDetectorFileSystem final : public DetectorFileSystem {
public:
    std::optional<std::string> resolve(const std::string& path) const override;
    bool isSocket(const std::string& path) const override;
    EngineAnswer answer(const std::string& path) const override;
    bool exists(const std::string& path) const override;
    std::vector<std::string> subdirectories(const std::string& path) const override;
    std::optional<std::string> contents(const std::string& path) const override;
};

class RuntimeDetector {
public:
    // home: the user's home folder without a trailing "/"; locations: where
    // the system keeps engines of no desktop application.
    RuntimeDetector(std::string home, std::shared_ptr<const DetectorFileSystem> fileSystem,
                    Platform::EngineLocations locations = Platform::engineLocations());

    const std::string& home() const { return home_; }

    // Colima profiles, OrbStack, Docker Desktop, the engine the docker tool
    // chooses from the environment (DOCKER_HOST as the context "DOCKER_HOST",
    // else the context of DOCKER_CONTEXT or of the tool's current context),
    // the machine's own and the user's rootless engine (as the docker tool's
    // contexts "default" and "rootless"), Podman's rootful and rootless
    // service sockets (these four listed only when an engine answers there
    // or holds the socket without answering in time), then the other
    // contexts, in that order. Docker Desktop for Linux keeps its socket and disk image under
    // home/.docker/desktop and is installed in /opt/docker-desktop. Never
    // fails; blocks up to 3 s per socket that accepts but is silent.
    std::vector<RuntimeInfo> detect() const;

private:
    std::vector<std::string> colimaProfiles() const;
    std::vector<std::string> colimaDisks(const std::string& profile) const;
    // One context of the docker tool: its "Name" and the host of its docker
    // endpoint. Contexts without one are left out.
    struct ContextRecord {
        std::string name;
        std::string host;
    };
    // The contexts' metadata, in folder order; unreadable ones are skipped.
    std::vector<ContextRecord> contextRecords() const;
    // The tool's current context ("currentContext" of its config.json), when set.
    std::optional<std::string> currentContext() const;
    // The runtime of an engine endpoint named name: a Unix socket is probed
    // (absent when it is missing or claimed already); any other host is
    // listed as a remote endpoint and never contacted.
    std::optional<RuntimeInfo> endpointRuntime(const std::string& name, const std::string& host,
                                               std::set<std::string>& claimed) const;
    // Probes one socket path: not a socket or not resolvable answers none;
    // otherwise its resolved path is claimed and the engine is asked.
    EngineAnswer probe(const std::string& socketPath, std::set<std::string>& claimed) const;
    // A runtime of kind at socket with what its probe answered.
    static RuntimeInfo found(RuntimeKind kind, std::string displayName, const std::string& socket, EngineAnswer answer,
                             std::vector<std::string> diskImagePaths = {});

    std::string home_;
    std::shared_ptr<const DetectorFileSystem> fileSystem_;
    Platform::EngineLocations locations_;
};

// Where the docker command-line tool is looked for. The PATH is not searched.
struct DockerBinary {
    static std::vector<std::string> candidates(const std::string& home);
    // The first candidate that isExecutable accepts (by default: a regular file
    // this process may execute), else absent.
    static std::optional<std::string> find(const std::string& home,
                                           const std::function<bool(const std::string&)>& isExecutable = isExecutableFile);
    static bool isExecutableFile(const std::string& path);
};

} // namespace VardleCore
