#pragma once
// Whether the system keeps folders that a program may read only once the user
// has granted it Full Disk Access. Linux has no such folders: every folder the
// user can read is open to the project search, whatever the probe answers.

namespace Platform {

bool hasPrivacyProtectedFolders();

} // namespace Platform
