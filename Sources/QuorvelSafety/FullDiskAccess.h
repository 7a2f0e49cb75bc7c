#pragma once
// Whether this program may read the user's privacy-protected data. Where the
// system protects such folders it is told by probing two locations in the
// home folder that only programs with Full Disk Access can read; where it
// protects none (Linux), nothing keeps the program out and access counts as
// granted.

#include <optional>
#include <string>

namespace QuorvelSafety {

struct FullDiskAccess {
    // true: access granted; false: access denied; absent: nothing can be
    // told. home is the user's home folder. Always true on a system without
    // privacy-protected folders.
    static std::optional<bool> isGranted(const std::string& home);

    // The probe of the two protected locations itself: true when one can be
    // read, false when it cannot, absent when neither exists.
    static std::optional<bool> probe(const std::string& home);

    // The address that opens the Full Disk Access pane of the system settings.
    static const std::string& settingsURL();
};

} // namespace QuorvelSafety
