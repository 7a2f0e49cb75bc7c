#pragma once

#include <string>

namespace Platform {

// The user's temporary folder: $TMPDIR when it is set and absolute, else
// "/tmp"; without a trailing "/".
std::string temporaryFolder();

} // namespace Platform
