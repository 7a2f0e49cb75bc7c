#pragma once

#include <string>

namespace Platform {

// The user's home folder: $HOME when it is set and absolute, else the
// account's home from the password database; without a trailing "/". Empty
// when neither is known.
std::string homeFolder();

} // namespace Platform
