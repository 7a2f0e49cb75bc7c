#pragma once
// The file flags that the kernel keeps beside an entry's mode. Linux keeps no
// such flags: an entry that exists has none set, so the restricted flag is
// never seen there.

#include <cstdint>
#include <optional>
#include <string>

namespace Platform {

// The flag of entries that the operating system itself protects.
inline constexpr std::uint32_t restrictedFileFlag = 0x80000;

// The flags of the entry at path, without following a final symbolic link;
// absent when the entry cannot be examined (lstat fails). Always 0 on Linux.
std::optional<std::uint32_t> fileFlags(const std::string& path);

} // namespace Platform
