#pragma once
// The process's heap as the system sees it.

namespace Platform {

// Gives the pages of freed heap memory back to the system. The allocator keeps
// what a burst of work freed for reuse, in every thread's arena; until then it
// counts as resident although nothing uses it. Costs a walk of the free lists:
// meant for the end of a burst, before an idle spell. Best effort.
void returnFreeMemory();

} // namespace Platform
