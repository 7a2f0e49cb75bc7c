#pragma once
// The user's private runtime folder, where per-session sockets and locks
// live: $XDG_RUNTIME_DIR when it is a folder of this user that only this
// user can reach, else a folder of the program's own in the temporary folder,
// created for this user and checked the same way. A folder that fails the
// check is never used, whoever made it; nor is one whose path leaves no room
// for the socket the caller makes in it.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace Platform {

struct RuntimeFolderRefusal {
    enum class Problem {
        missing,     // it does not exist and cannot be made
        notAFolder,  // a file, a symbolic link or anything else
        foreignOwner,// another user owns it
        openToOthers,// group or others may reach it
        tooLong,     // a socket in it would not fit a socket address
    };
    std::string path;
    Problem problem = Problem::missing;
    std::uint32_t owner = 0; // the owner's uid, where known
    std::uint32_t mode = 0;  // the permission bits, where known

    // "the folder PATH is owned by uid N", "... can be reached by others (mode 0755)", ...
    std::string description() const;
    bool operator==(const RuntimeFolderRefusal&) const = default;
};

struct RuntimeFolder {
    // The folder to use, without a trailing "/": $XDG_RUNTIME_DIR when it
    // passes check(), else "<temporary folder>/<fallbackName>-<uid>", made
    // with mode 0700 when missing (a folder of this user that is open to
    // others is closed to 0700). With a socketName, a candidate in which
    // "<folder>/<socketName>" would not fit a socket address is passed over.
    // The refusal of the last candidate when none passes.
    static std::expected<std::string, RuntimeFolderRefusal> privateFolder(std::string_view fallbackName,
                                                                          std::string_view socketName = {});

    // Whether path is a real folder (not reached through a symbolic link),
    // owned by this process's user, that nobody else may reach.
    static std::expected<void, RuntimeFolderRefusal> check(const std::string& path);

    RuntimeFolder() = delete;
};

} // namespace Platform
