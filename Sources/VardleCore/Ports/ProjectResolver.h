#pragma once
// Turns a working folder into its project: the nearest enclosing folder that
// holds ".git", else the working folder itself, written with the home folder
// as "~".

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "VardleCore/Ports/PortModel.h"

namespace VardleCore {

class ProjectResolver {
public:
    using ExistsTest = std::function<bool(const std::string& path)>;

    // home: absolute, without a trailing "/". exists: whether a file or folder
    // is at a path (defaults to the file system's answer).
    ProjectResolver(std::string home, bool hasFullDiskAccess, ExistsTest exists = defaultExists());

    // The folders, relative to home, that the system protects without Full
    // Disk Access, in order.
    static const std::vector<std::string>& privacyFolders();

    ProjectInfo resolve(std::string_view workingDirectory) const;

    const std::string& home() const { return home_; }

    static ExistsTest defaultExists();

private:
    bool isInPrivacyFolder(std::string_view path) const;
    std::string tildeForm(std::string_view path) const;

    std::string home_;
    bool hasFullDiskAccess_;
    ExistsTest exists_;
};

} // namespace VardleCore
