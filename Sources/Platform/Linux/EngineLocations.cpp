/*
 * Gathers the places where a container engine may listen: two fixed machine-wide sockets, then
 * whatever this user's environment adds.
 */
#include "Platform/EngineLocations.h"

#include <cstdlib>
#include <utility>

namespace Platform {

EngineLocations engineLocations() {
    EngineLocations locations;
    locations.machineEngineSocket = EngineLocations::defaultSocket;
    locations.machinePodmanSocket = "/run/podman/podman.sock";
    // A relative value is ignored. "/run/user/1000/" is stored as "/run/user/1000", while "/"
    // alone keeps its slash.
    if (const char* folder = std::getenv("XDG_RUNTIME_DIR"); folder != nullptr && folder[0] == '/') {
        std::string path = folder;
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        locations.userRuntimeFolder = std::move(path);
    }
    for (auto [name, value] : {std::pair{"DOCKER_HOST", &locations.dockerHost},
                               std::pair{"DOCKER_CONTEXT", &locations.dockerContext}}) {
        // A variable set to nothing counts as unset.
        if (const char* text = std::getenv(name); text != nullptr && text[0] != '\0') *value = text;
    }
    return locations;
}

} // namespace Platform
