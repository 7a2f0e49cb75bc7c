#pragma once
// Where an application keeps the user's own data, and whether this process
// runs in a sandbox that keeps it from the folders of other applications.

#include <string>
#include <string_view>

namespace Platform {

// The user's data folder, where an application keeps its own files:
// $XDG_DATA_HOME when it is set and absolute, else homeFolder()/.local/share;
// without a trailing "/".
std::string userDataFolder();

// The data folder below a home folder, whatever the environment says:
// home/.local/share. Every process of the user finds the same folder here,
// so the data that applications share lies below it.
std::string homeDataFolder(std::string_view home);

// The environment variable whose presence (any value) marks a sandboxed process.
inline constexpr const char* sandboxVariable = "APP_SANDBOX_CONTAINER_ID";
// Whether sandboxVariable is set, an empty value included.
bool isSandboxed();

} // namespace Platform
