#pragma once
// The system's table of firmlinks: folders of the data volume that appear under
// another name in the visible folder tree. Linux has no firmlinks and no table
// file, so its table is empty.

#include <string>

namespace Platform {

// The whole text of the system's firmlink table, or "" when the system has none
// or it cannot be read as UTF-8.
std::string firmlinkTableText();

} // namespace Platform
