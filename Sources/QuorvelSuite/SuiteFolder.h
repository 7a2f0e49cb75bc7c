#pragma once
// One suite folder, where the suite's apps meet: their status records under
// "glances", the host lock and the shared settings. The default one lies
// below the user's real home folder (from the password database, whatever
// $HOME says), so every member finds the same folder.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/AtomicFile.h"
#include "QuorvelSuite/SuiteApp.h"

namespace QuorvelSuite {

struct SuiteFolder {
    // The default suite folder below the data folder of a home folder.
    static constexpr std::string_view dataRelativePath = "Quorvel/Suite";

    std::string url; // absolute path, "." and ".." resolved, no trailing "/"

    // Stores the standardised form of url.
    explicit SuiteFolder(std::string_view url_);

    std::string glancesURL() const;                 // url/glances
    std::string glanceURL(SuiteApp app) const;      // url/glances/<app>.json
    std::string lockURL() const;                    // url/host.lock
    std::string settingsURL() const;                // url/settings.json

    // Creates the folder and then its "glances" folder, with every missing
    // parent; each folder created here gets mode 0700, an existing one is
    // kept as it is. The first failure ends it (no "glances" folder is tried
    // when the suite folder fails).
    std::expected<void, Platform::FileError> prepare() const;

    // The home folder of the real user id in the password database.
    static std::string realHome();
    // Quorvel/Suite in the data folder below home (Platform::homeDataFolder),
    // standardised.
    static SuiteFolder plain(std::string_view home);
    // The folder of a shared application group: there is none on this platform.
    static std::optional<SuiteFolder> group(std::string_view identifier);
    // Whether this process runs sandboxed (Platform::isSandboxed).
    static bool isSandboxed();
    // The plain folder below the real home unless sandboxed, then the group
    // folder of the identifier when there is one. Duplicates are kept.
    static std::vector<SuiteFolder> reachable(const std::optional<std::string>& groupIdentifier = std::nullopt);

    bool operator==(const SuiteFolder&) const = default;
};

} // namespace QuorvelSuite

template <>
struct std::hash<QuorvelSuite::SuiteFolder> {
    std::size_t operator()(const QuorvelSuite::SuiteFolder& folder) const noexcept {
        return std::hash<std::string>{}(folder.url);
    }
};
