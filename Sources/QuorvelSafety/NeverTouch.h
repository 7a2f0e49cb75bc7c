#pragma once
// The fixed knowledge of where a clean-up must never delete or restore.

#include <string>
#include <string_view>
#include <vector>

namespace QuorvelSafety {

struct NeverTouch {
    // Folders under the user's home that hold keys, mail, messages, browser
    // profiles, backups and the like (22, relative to the home folder).
    static const std::vector<std::string>& homeRelativeRoots();

    // Top-level system folders (9, absolute).
    static const std::vector<std::string>& defaultSystemRoots();

    // Name endings of protected bundles and key stores (5).
    static const std::vector<std::string>& protectedComponentSuffixes();

    // The protected roots of one user: the home-relative roots followed by
    // additional (each also taken as relative to the home folder, duplicates
    // kept), each joined to the resolved home folder and resolved when it
    // exists, left unresolved otherwise. One element per entry, in order.
    static std::vector<std::string> roots(const std::string& home, const std::vector<std::string>& additional);

    // Whether any component of path ends with one of the protected suffixes.
    static bool hasProtectedComponent(std::string_view path);

    // Whether path lies in an Apple app's container, group container or
    // application-support folder under homePath.
    static bool isAppleOwned(std::string_view path, std::string_view homePath);

  private:
    // Folders relative to the home folder whose entries named after Apple's
    // apps belong to them.
    static const std::vector<std::string>& appleOwnedParents();
};

} // namespace QuorvelSafety
