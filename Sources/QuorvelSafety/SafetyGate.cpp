#include "QuorvelSafety/SafetyGate.h"

#include <algorithm>

#include <sys/stat.h>

#include "Common/PathText.h"
#include "Platform/FileFlags.h"
#include "Platform/SystemRoots.h"
#include "QuorvelSafety/NeverTouch.h"
#include "QuorvelSafety/RealPath.h"

namespace QuorvelSafety {

using QuorvelProcess::FileIdentity;

namespace {

std::string resolvedHomePath(const std::string& home, const PathCanonicalizer& canonicalizer) {
    return canonicalizer.canonical(home).value_or(Common::standardizingPath(home));
}

} // namespace

SafetyDecision SafetyDecision::allowed(std::string realPath, FileStamp stamp) {
    return SafetyDecision{Allowed{std::move(realPath), stamp}};
}

SafetyDecision SafetyDecision::refused(std::string reason) {
    return SafetyDecision{Refused{std::move(reason)}};
}

std::string SafetyDecision::description() const {
    if (const auto* allowedCase = std::get_if<Allowed>(&value)) {
        return "allowed(" + allowedCase->realPath + ")";
    }
    return "refused(" + std::get<Refused>(value).reason + ")";
}

std::vector<std::string> SafetyGate::defaultSystemRoots(const std::string& homePath) {
    std::vector<std::string> roots;
    const auto add = [&roots, &homePath](const std::string& root) {
        // A system folder that holds the user's own home (root's /root, a
        // home under /var or /srv) would refuse everything the user owns.
        if (!homePath.empty() && RealPath::isInside(homePath, root)) {
            return;
        }
        if (std::find(roots.begin(), roots.end(), root) == roots.end()) {
            roots.push_back(root);
        }
    };
    for (const std::string& root : NeverTouch::defaultSystemRoots()) {
        add(root);
    }
    for (const std::string& root : Platform::platformSystemRoots(homePath)) {
        add(root);
    }
    return roots;
}

SafetyGate::SafetyGate(const std::string& home, const std::vector<std::string>& additionalProtectedRoots)
    : SafetyGate(home, additionalProtectedRoots,
                 defaultSystemRoots(resolvedHomePath(home, PathCanonicalizer::shared())),
                 PathCanonicalizer::shared()) {}

SafetyGate::SafetyGate(const std::string& home, const std::vector<std::string>& additionalProtectedRoots,
                       std::vector<std::string> systemRoots, PathCanonicalizer canonicalizer)
    : homePath_(resolvedHomePath(home, canonicalizer)),
      context_(homePath_, canonicalizer),
      systemRoots_(std::move(systemRoots)),
      canonicalizer_(std::move(canonicalizer)) {
    for (const std::string& root : NeverTouch::roots(home, additionalProtectedRoots)) {
        neverTouchRoots_.push_back(canonicalizer_.visiblePath(root));
    }
    for (const std::string& root : neverTouchRoots_) {
        const std::optional<FileIdentity> identity = FileIdentity::of(root);
        if (!identity) {
            continue;
        }
        neverTouchIdentities_[*identity] = root;
        std::string folder = Common::deletingLastPathComponent(root);
        while (folder != homePath_ && RealPath::isInside(folder, homePath_)) {
            if (const std::optional<FileIdentity> ancestor = FileIdentity::of(folder)) {
                protectedAncestorIdentities_.try_emplace(*ancestor, root);
            }
            std::string parent = Common::deletingLastPathComponent(folder);
            if (parent == folder) {
                break; // "/" reached: nothing above it
            }
            folder = std::move(parent);
        }
    }
    if (const std::optional<FileIdentity> home_ = FileIdentity::of(homePath_)) {
        volumeDevice_ = home_->device;
    }
}

std::string SafetyGate::shown(const std::string& root) const {
    if (root.starts_with(homePath_)) {
        return "~" + root.substr(homePath_.size());
    }
    return root;
}

SafetyDecision SafetyGate::check(const std::string& path, const AllowedRootRule& rule,
                                 const std::optional<FileStamp>& expected) const {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        return SafetyDecision::refused("Already gone");
    }
    if ((status.st_mode & S_IFMT) == S_IFLNK) {
        return SafetyDecision::refused("Is a symbolic link; links are never followed for deletion");
    }
    const std::optional<std::string> real = canonicalizer_.canonical(path);
    if (!real) {
        return SafetyDecision::refused("Could not resolve the real path");
    }
    const FileStamp stamp(status);
    if (expected && !expected->isUnchanged(stamp)) {
        return SafetyDecision::refused("Changed since the scan \u2014 scan again");
    }
    if (volumeDevice_ && *volumeDevice_ != stamp.identity.device) {
        return SafetyDecision::refused("On another volume");
    }
    if (*real == "/" || *real == homePath_) {
        return SafetyDecision::refused("Refusing to delete the root or home folder");
    }
    if (std::optional<std::string> reason = protectionReason(*real, stamp.identity)) {
        return SafetyDecision::refused(std::move(*reason));
    }
    if (std::optional<std::string> reason = rule.deletionRefusal(*real, stamp.isDirectory, context_)) {
        return SafetyDecision::refused(std::move(*reason));
    }
    return SafetyDecision::allowed(*real, stamp);
}

std::optional<std::string> SafetyGate::protectionReason(const std::string& real,
                                                        const std::optional<FileIdentity>& identity) const {
    for (const std::string& root : systemRoots_) {
        if (RealPath::isInside(real, root)) {
            return "Protected: system location " + root;
        }
    }
    for (const std::string& root : neverTouchRoots_) {
        if (RealPath::isInside(real, root)) {
            return "Protected: " + shown(root);
        }
        if (RealPath::isInside(root, real)) {
            return "Contains protected data: " + shown(root);
        }
    }
    if (identity) {
        if (auto found = neverTouchIdentities_.find(*identity); found != neverTouchIdentities_.end()) {
            return "Protected: " + shown(found->second);
        }
        if (auto found = protectedAncestorIdentities_.find(*identity); found != protectedAncestorIdentities_.end()) {
            return "Contains protected data: " + shown(found->second);
        }
    }
    std::string current = real;
    while (true) {
        if (const std::optional<FileIdentity> here = FileIdentity::of(current)) {
            if (auto found = neverTouchIdentities_.find(*here); found != neverTouchIdentities_.end()) {
                return "Protected: " + shown(found->second);
            }
        }
        std::string parent = Common::deletingLastPathComponent(current);
        if (parent == current || parent.empty()) {
            break;
        }
        current = std::move(parent);
    }
    if (NeverTouch::hasProtectedComponent(real)) {
        return "Protected library or backup";
    }
    if (NeverTouch::isAppleOwned(real, homePath_)) {
        return "Protected: Apple app data";
    }
    const std::optional<std::uint32_t> flags = Platform::fileFlags(real);
    if (!flags) {
        return std::nullopt;
    }
    if ((*flags & Platform::restrictedFileFlag) != 0) {
        return "Protected by macOS";
    }
    return std::nullopt;
}

std::optional<std::string> SafetyGate::restoreDestinationRefusal(const std::string& destination,
                                                                 const AllowedRootRule& rule) const {
    const std::optional<std::string> parent = RealPath::resolve(Common::deletingLastPathComponent(destination));
    if (!parent) {
        return "The original folder no longer exists or moved";
    }
    const std::string name = Common::lastPathComponent(destination);
    const std::string visibleParent = canonicalizer_.visiblePath(*parent);
    // The root folder's own name "/" adds no component.
    const std::string target = name == "/" ? visibleParent : Common::appendingPathComponent(visibleParent, name);
    if (target == "/" || target == homePath_) {
        return "Cannot restore to the root or home folder";
    }
    if (std::optional<std::string> reason = protectionReason(target, std::nullopt)) {
        return "Cannot restore to a protected location (" + *reason + ")";
    }
    if (std::optional<std::string> refusal = rule.restoreRefusal(target, context_)) {
        return "Cannot restore there: " + *refusal;
    }
    return std::nullopt;
}

} // namespace QuorvelSafety
