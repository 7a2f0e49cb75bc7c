#pragma once

#include <string>

namespace Platform {

// The user's home folder: $HOME when it is set and absolute, else the
// account's home from the password database; without a trailing "/". Empty
// when neither is known.
std::string homeFolder();

// The home folder recorded in the password database for the real user id,
// whatever $HOME says; homeFolder() when the database has no entry or no
// home for it. Without a trailing "/".
std::string realHomeFolder();

} // namespace Platform
