#pragma once
// Folders of the operating system that a clean-up must never delete from or
// restore into, beyond the portable defaults of the safety gate.

#include <string>
#include <vector>

namespace Platform {

// The system's own top-level folders, in a fixed order.
const std::vector<std::string>& systemFolders();

// The home folders of the other accounts in the password database: every
// absolute home folder except "/", those of the current user id, and those
// that are homePath itself or one of its ancestors (protecting them would
// protect the user's own home). In the database's order, without duplicates.
std::vector<std::string> otherUsersHomeFolders(const std::string& homePath);

// systemFolders() followed by those of otherUsersHomeFolders(homePath) that
// no earlier root already covers.
std::vector<std::string> platformSystemRoots(const std::string& homePath);

} // namespace Platform
