#pragma once

namespace Platform {

// Lowers the calling thread's scheduling priority for background work of
// utility priority (a nice value of 10 on Linux). Best effort; once per thread.
void lowerCurrentThreadPriority();

} // namespace Platform
