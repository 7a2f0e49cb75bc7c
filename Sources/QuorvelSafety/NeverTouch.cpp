#include "QuorvelSafety/NeverTouch.h"

#include <array>

#include "Common/PathText.h"
#include "QuorvelSafety/RealPath.h"

namespace QuorvelSafety {

const std::vector<std::string>& NeverTouch::homeRelativeRoots() {
    static const std::vector<std::string> roots{
        ".claude/projects",
        ".ssh",
        ".gnupg",
        ".Trash",
        "Pictures",
        "Library/Keychains",
        "Library/Mail",
        "Library/Messages",
        "Library/Mobile Documents",
        "Library/CloudStorage",
        "Library/Calendars",
        "Library/Accounts",
        "Library/Application Support/MobileSync/Backup",
        "Library/Application Support/com.apple.TCC",
        "Library/Application Support/AddressBook",
        "Library/Safari",
        "Library/Containers/com.apple.Safari",
        "Library/Application Support/Google/Chrome",
        "Library/Application Support/Arc",
        "Library/Application Support/Firefox",
        "Library/Application Support/BraveSoftware",
        "Library/Application Support/Microsoft Edge",
    };
    return roots;
}

const std::vector<std::string>& NeverTouch::defaultSystemRoots() {
    static const std::vector<std::string> roots{
        "/System", "/Library", "/private", "/usr", "/opt", "/cores", "/bin", "/sbin", "/Volumes",
    };
    return roots;
}

const std::vector<std::string>& NeverTouch::protectedComponentSuffixes() {
    static const std::vector<std::string> suffixes{
        ".photoslibrary", ".backupbundle", "Backups.backupdb", ".keychain-db", ".keychain",
    };
    return suffixes;
}

const std::vector<std::string>& NeverTouch::appleOwnedParents() {
    static const std::vector<std::string> parents{
        "Library/Containers",
        "Library/Group Containers",
        "Library/Application Support",
    };
    return parents;
}

std::vector<std::string> NeverTouch::roots(const std::string& home, const std::vector<std::string>& additional) {
    const std::string homeText = RealPath::resolve(home).value_or(Common::standardizingPath(home));
    std::vector<std::string> result;
    result.reserve(homeRelativeRoots().size() + additional.size());
    auto add = [&](const std::string& entry) {
        std::string candidate = homeText + "/" + entry;
        std::optional<std::string> resolved = RealPath::resolve(candidate);
        result.push_back(resolved ? std::move(*resolved) : std::move(candidate));
    };
    for (const std::string& entry : homeRelativeRoots()) {
        add(entry);
    }
    for (const std::string& entry : additional) {
        add(entry);
    }
    return result;
}

bool NeverTouch::hasProtectedComponent(std::string_view path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        const std::string_view component = path.substr(start, end - start);
        if (!component.empty()) {
            for (const std::string& suffix : protectedComponentSuffixes()) {
                if (component.ends_with(suffix)) {
                    return true;
                }
            }
        }
        start = end + 1;
    }
    return false;
}

bool NeverTouch::isAppleOwned(std::string_view path, std::string_view homePath) {
    static constexpr std::array<std::string_view, 2> applePrefixes{"com.apple.", "group.com.apple."};
    for (const std::string& parent : appleOwnedParents()) {
        std::string prefix;
        prefix.append(homePath).append("/").append(parent).append("/");
        if (!path.starts_with(prefix)) {
            continue;
        }
        std::string_view rest = path.substr(prefix.size());
        const std::size_t slash = rest.find('/');
        if (slash != std::string_view::npos) {
            rest = rest.substr(0, slash);
        }
        for (std::string_view applePrefix : applePrefixes) {
            if (rest.starts_with(applePrefix)) {
                return true;
            }
        }
    }
    return false;
}

} // namespace QuorvelSafety
