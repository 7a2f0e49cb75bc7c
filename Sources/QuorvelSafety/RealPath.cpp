#include "QuorvelSafety/RealPath.h"

#include <cstdlib>
#include <memory>

#include "Common/Text.h"

namespace QuorvelSafety {

bool RealPath::isInside(std::string_view path, std::string_view root) {
    if (path == root) {
        return true;
    }
    if (!root.empty() && root.back() == '/') {
        return path.starts_with(root);
    }
    return path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/';
}

std::optional<std::string> RealPath::resolve(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) {
        return std::nullopt;
    }
    return Common::decodeUTF8(resolved.get());
}

} // namespace QuorvelSafety
