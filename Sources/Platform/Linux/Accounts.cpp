/*
 * Looks up a user id with the reentrant getpwuid_r, using a buffer local to the call.
 */
#include "Platform/Accounts.h"

#include <vector>

#include <pwd.h>

namespace Platform {

std::optional<std::string> accountName(std::uint32_t uid) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* result = nullptr;
    if (::getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &result) != 0 ||
        result == nullptr || result->pw_name == nullptr || result->pw_name[0] == '\0') {
        return std::nullopt;
    }
    // Copied, because pw_name points into buffer, which dies on return.
    return std::string(result->pw_name);
}

} // namespace Platform
