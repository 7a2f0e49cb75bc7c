#pragma once
// The containment test shared by every path-safety check, and the resolution
// of symbolic links.

#include <optional>
#include <string>
#include <string_view>

namespace QuorvelSafety {

struct RealPath {
    // True when path equals root, or begins with root followed by "/" (a root
    // that already ends with "/" gets no second one). A pure text test, byte
    // for byte: nothing is resolved or normalised. An empty root contains
    // every absolute path.
    static bool isInside(std::string_view path, std::string_view root);

    // The system's realpath of path (every symbolic link, "." and ".."
    // resolved; absolute), decoded as UTF-8; absent when realpath fails.
    static std::optional<std::string> resolve(const std::string& path);
};

} // namespace QuorvelSafety
