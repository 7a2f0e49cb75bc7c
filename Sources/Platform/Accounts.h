#pragma once
// The system's user accounts.

#include <cstdint>
#include <optional>
#include <string>

namespace Platform {

// The account name of a user id; absent when the account database names none.
std::optional<std::string> accountName(std::uint32_t uid);

} // namespace Platform
