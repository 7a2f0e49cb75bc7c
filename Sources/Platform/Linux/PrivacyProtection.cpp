/*
 * Reports no privacy-protected folders on Linux, without asking the system anything.
 */
#include "Platform/PrivacyProtection.h"

namespace Platform {

bool hasPrivacyProtectedFolders() { return false; }

} // namespace Platform
