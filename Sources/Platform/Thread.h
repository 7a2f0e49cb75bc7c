#pragma once
// Names for the program's own threads, as debuggers and process listings show them.

#include <string>
#include <string_view>

namespace Platform {

// The longest thread name the system keeps, in bytes (Linux: 15 plus the NUL).
inline constexpr std::size_t threadNameMaximum = 15;

// Names the calling thread. A longer name is cut to threadNameMaximum bytes.
// Failure is ignored: a name is only a label.
void setCurrentThreadName(std::string_view name);

// The calling thread's name, or empty when it cannot be read.
std::string currentThreadName();

} // namespace Platform
