#include "Platform/Memory.h"

#include <cstdlib> // the C library's own macros, __GLIBC__ among them

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace Platform {

void returnFreeMemory() {
#if defined(__GLIBC__)
    // With a pad of 0 every arena, not only the main one, releases its free
    // pages, those between live blocks too.
    (void)::malloc_trim(0);
#endif
}

} // namespace Platform
