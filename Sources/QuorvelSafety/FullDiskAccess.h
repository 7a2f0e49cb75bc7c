#pragma once
// Whether this program may read the user's privacy-protected data, told by
// probing two locations in the home folder that only programs with Full Disk
// Access can read. Where neither location exists (always on Linux, which has
// no such protection) nothing can be told.

#include <optional>
#include <string>

namespace QuorvelSafety {

struct FullDiskAccess {
    // true: access granted; false: access denied; absent: neither probe
    // location exists. home is the user's home folder.
    static std::optional<bool> isGranted(const std::string& home);

    // The address that opens the Full Disk Access pane of the system settings.
    static const std::string& settingsURL();
};

} // namespace QuorvelSafety
