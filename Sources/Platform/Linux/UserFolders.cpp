/*
 * Derives the user's data folder from the environment or the home folder, and detects a sandbox.
 */
#include "Platform/UserFolders.h"

#include <cstdlib>

#include "Common/PathText.h"
#include "Platform/HomeFolder.h"

namespace Platform {

std::string userDataFolder() {
    std::string folder;
    // A relative or empty value is ignored in favour of the default.
    if (const char* variable = std::getenv("XDG_DATA_HOME"); variable != nullptr && variable[0] == '/') {
        folder = variable;
    } else {
        folder = homeFolder() + "/.local/share";
    }
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

std::string homeDataFolder(std::string_view home) { return Common::appendingPathComponent(home, ".local/share"); }

// Only presence counts: a variable set to nothing still gives true.
bool isSandboxed() { return std::getenv(sandboxVariable) != nullptr; }

} // namespace Platform
