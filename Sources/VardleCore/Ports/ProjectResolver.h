#pragma once
// Turns a working folder into its project: the nearest enclosing folder that
// holds ".git", else the working folder itself, written with the home folder
// as "~". A folder whose file system does not answer ends the search: the
// working folder itself comes back, marked as not answering.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/PathProbe.h"
#include "VardleCore/Ports/PortModel.h"

namespace VardleCore {

class ProjectResolver {
public:
    // Whether a file or folder is at a path; nothing when the file system
    // did not answer in time.
    using ExistsTest = std::function<std::optional<bool>(const std::string& path)>;

    // home: absolute, without a trailing "/". exists: defaults to the
    // platform's bounded test (Platform::PathProbe::live()), which never
    // holds the caller on a mount that does not answer.
    ProjectResolver(std::string home, bool hasFullDiskAccess, ExistsTest exists = defaultExists());

    // The folders, relative to home, that the system protects without Full
    // Disk Access, in order.
    static const std::vector<std::string>& privacyFolders();

    ProjectInfo resolve(std::string_view workingDirectory) const;

    const std::string& home() const { return home_; }

    static ExistsTest defaultExists();
    // The test through a probe (the default's is the live one); the probe
    // must outlive the test.
    static ExistsTest existsThrough(Platform::PathProbe& probe);

private:
    bool isInPrivacyFolder(std::string_view path) const;
    std::string tildeForm(std::string_view path) const;

    std::string home_;
    bool hasFullDiskAccess_;
    ExistsTest exists_;
};

} // namespace VardleCore
