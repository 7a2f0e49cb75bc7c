/*
 * The answer on Linux is fixed: no folder counts as privacy-protected.
 */
#include "Platform/PrivacyFolders.h"

namespace Platform {

bool hasPrivacyProtectedFolders() {
    return false;
}

} // namespace Platform
