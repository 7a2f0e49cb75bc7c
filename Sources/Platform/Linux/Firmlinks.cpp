/*
 * Supplies an empty firmlink table, since Linux has no firmlinks.
 */
#include "Platform/Firmlinks.h"

namespace Platform {

std::string firmlinkTableText() {
    return {};
}

} // namespace Platform
