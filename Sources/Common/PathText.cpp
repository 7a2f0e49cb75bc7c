/*
 * Handles paths purely as text. The component functions first bring the path to one form with
 * fixingSlashes, so that a single search for the last "/" is enough; standardizingPath instead
 * splits the path and rebuilds it from the parts it keeps.
 */
#include "Common/PathText.h"

#include <vector>

namespace Common {
namespace {

// The path with each run of "/" written as one and a trailing "/" removed
// ("/" itself stays "/").
std::string fixingSlashes(std::string_view path) {
    std::string fixed;
    fixed.reserve(path.size());
    for (char c : path) {
        if (c == '/' && !fixed.empty() && fixed.back() == '/') continue;
        fixed += c;
    }
    if (fixed.size() > 1 && fixed.back() == '/') fixed.pop_back();
    return fixed;
}

// The parts are views into path, so it must outlive them. Empty stretches are skipped: "/a//b/"
// gives "a" and "b".
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        if (slash > start) parts.push_back(path.substr(start, slash - start));
        // When no slash is left this becomes size + 1, which ends the loop.
        start = slash + 1;
    }
    return parts;
}

} // namespace

std::string lastPathComponent(std::string_view path) {
    const std::string fixed = fixingSlashes(path);
    if (fixed == "/") return fixed;
    const auto slash = fixed.rfind('/');
    if (slash == std::string::npos) return fixed;
    return fixed.substr(slash + 1);
}

std::string deletingLastPathComponent(std::string_view path) {
    const std::string fixed = fixingSlashes(path);
    if (fixed == "/" || fixed.empty()) return fixed;
    const auto slash = fixed.rfind('/');
    if (slash == std::string::npos) return {};
    // The only slash is the root itself, so cutting before it would wrongly give an empty path.
    if (slash == 0) return "/";
    return fixed.substr(0, slash);
}

std::string appendingPathComponent(std::string_view path, std::string_view component) {
    if (component.empty()) return fixingSlashes(path);
    if (path.empty()) return fixingSlashes(component);
    std::string joined(path);
    joined += '/';
    joined += component;
    // Doubled slashes from the join are merged here: "/" and "b" make "//b", then "/b".
    return fixingSlashes(joined);
}

std::string standardizingPath(std::string_view path) {
    const bool absolute = !path.empty() && path.front() == '/';
    std::vector<std::string_view> kept;
    for (std::string_view part : components(path)) {
        if (part == ".") continue;
        if (part == "..") {
            // A ".." already kept cannot be cancelled by another, so "../../a" stays as it is,
            // while "a/../../b" becomes "../b".
            if (!kept.empty() && kept.back() != "..") {
                kept.pop_back();
                continue;
            }
            if (absolute) continue; // the parent of "/" is "/"
        }
        kept.push_back(part);
    }
    std::string result = absolute ? "/" : "";
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) result += '/';
        result += kept[i];
    }
    return result;
}

} // namespace Common
