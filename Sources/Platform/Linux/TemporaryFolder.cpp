/*
 * Takes TMPDIR only when it is absolute, else /tmp, and trims trailing slashes except a lone "/".
 */
#include "Platform/TemporaryFolder.h"

#include <cstdlib>

namespace Platform {

std::string temporaryFolder() {
    std::string folder = "/tmp";
    if (const char* variable = std::getenv("TMPDIR"); variable != nullptr && variable[0] == '/') folder = variable;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

} // namespace Platform
