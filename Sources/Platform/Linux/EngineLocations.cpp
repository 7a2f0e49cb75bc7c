#include "Platform/EngineLocations.h"

#include <cstdlib>

namespace Platform {

EngineLocations engineLocations() {
    EngineLocations locations;
    locations.machineEngineSocket = "/var/run/docker.sock";
    if (const char* folder = std::getenv("XDG_RUNTIME_DIR"); folder != nullptr && folder[0] == '/') {
        std::string path = folder;
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        locations.userRuntimeFolder = std::move(path);
    }
    return locations;
}

} // namespace Platform
