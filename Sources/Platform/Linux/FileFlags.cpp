/*
 * Reports zero flags for whatever lstat finds, dangling symbolic links included, and nullopt
 * otherwise.
 */
#include "Platform/FileFlags.h"

#include <sys/stat.h>

namespace Platform {

std::optional<std::uint32_t> fileFlags(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        return std::nullopt;
    }
    return std::uint32_t{0};
}

} // namespace Platform
