// Temporary trees of these tests must not lie under a folder that the safety
// gate protects on this system (for example /var/tmp): such a TMPDIR is
// replaced by /tmp before any test runs.

#include <cstdlib>
#include <string>

#include "Platform/SystemRoots.h"
#include "QuorvelSafety/NeverTouch.h"
#include "QuorvelSafety/RealPath.h"

namespace {

bool isUnderSystemRoot(const std::string& path) {
    for (const auto* roots : {&QuorvelSafety::NeverTouch::defaultSystemRoots(), &Platform::systemFolders()}) {
        for (const std::string& root : *roots) {
            if (QuorvelSafety::RealPath::isInside(path, root)) {
                return true;
            }
        }
    }
    return false;
}

const bool tmpdirChecked = [] {
    const char* tmpdir = std::getenv("TMPDIR");
    if (tmpdir != nullptr && *tmpdir != '\0') {
        const std::string resolved = QuorvelSafety::RealPath::resolve(tmpdir).value_or(tmpdir);
        if (!isUnderSystemRoot(resolved)) {
            return true;
        }
    }
    ::setenv("TMPDIR", "/tmp", 1);
    return true;
}();

} // namespace
