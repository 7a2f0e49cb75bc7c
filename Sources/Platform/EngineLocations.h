#pragma once
// Where this system keeps container engines that belong to no desktop
// application: the machine's own engine and a user's rootless engine, and
// the sockets of Podman's service for the machine and for a user.

#include <optional>
#include <string>

namespace Platform {

struct EngineLocations {
    // Where the docker tool looks for an engine when nothing names one.
    static constexpr const char* defaultSocket = "/var/run/docker.sock";

    // The machine's own engine socket, when this system has one at a fixed
    // place (Linux: defaultSocket); absent where that place belongs
    // to a desktop application instead.
    std::optional<std::string> machineEngineSocket;
    // The user's runtime folder, where a rootless engine puts its socket
    // (Linux: $XDG_RUNTIME_DIR when it is an absolute path), and a user's
    // Podman service its socket podman/podman.sock.
    std::optional<std::string> userRuntimeFolder;
    // Where Podman's service for the whole machine listens, when this system
    // has such a place (Linux: /run/podman/podman.sock, as its socket unit
    // makes it).
    std::optional<std::string> machinePodmanSocket;
    // The docker tool's choice of engine from the environment, as it makes
    // it: DOCKER_HOST ("unix:///run/user/1000/docker.sock", "tcp://...") wins
    // over DOCKER_CONTEXT (a context's name); each is absent when unset or
    // empty.
    std::optional<std::string> dockerHost;
    std::optional<std::string> dockerContext;

    bool operator==(const EngineLocations&) const = default;
};

// This system's locations, read now.
EngineLocations engineLocations();

} // namespace Platform
