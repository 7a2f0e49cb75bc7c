/*
 * Returns one fixed list of three program names, built once.
 */
#include "Platform/ProtectedPrograms.h"

namespace Platform {

const std::vector<std::string>& protectedProgramNames() {
    static const std::vector<std::string> names{"systemd", "init", "quorvel-vardle"};
    return names;
}

} // namespace Platform
