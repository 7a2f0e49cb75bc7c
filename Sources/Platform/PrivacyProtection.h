#pragma once
// Whether the operating system keeps programs out of some of the user's own
// folders (mail, messages, documents) until the user grants Full Disk Access.
// Linux has no such protection: a program reads every folder the user can
// read, so access counts as granted there.

namespace Platform {

bool hasPrivacyProtectedFolders();

} // namespace Platform
