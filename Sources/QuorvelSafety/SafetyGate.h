#pragma once
// Decides, one entry at a time, whether a clean-up may delete a file-system
// entry, and, one destination at a time, whether an entry may be restored
// there. Built once per home folder; never deletes, moves or writes anything.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "QuorvelProcess/FileIdentity.h"
#include "QuorvelSafety/FileStamp.h"
#include "QuorvelSafety/PathCanonicalizer.h"

namespace QuorvelSafety {

// The answer of a deletion check.
struct SafetyDecision {
    // The entry may be deleted: its resolved path in visible form, and what
    // lstat reported for it during the check.
    struct Allowed {
        std::string realPath;
        FileStamp stamp;
        bool operator==(const Allowed&) const = default;
    };
    // The entry must not be deleted, for the reason given.
    struct Refused {
        std::string reason;
        bool operator==(const Refused&) const = default;
    };

    std::variant<Allowed, Refused> value;

    static SafetyDecision allowed(std::string realPath, FileStamp stamp);
    static SafetyDecision refused(std::string reason);

    bool isAllowed() const { return std::holds_alternative<Allowed>(value); }
    // "allowed(<path>)" or "refused(<reason>)".
    std::string description() const;

    bool operator==(const SafetyDecision&) const = default;
};

// What the gate hands to a caller's rule.
class SafetyContext {
  public:
    SafetyContext(std::string homePath_, PathCanonicalizer canonicalizer) :
        homePath(std::move(homePath_)), canonicalizer_(std::move(canonicalizer)) {}

    std::string homePath; // the gate's home folder

    // path resolved with realpath, in visible form; absent when realpath fails.
    std::optional<std::string> canonical(const std::string& path) const { return canonicalizer_.canonical(path); }
    std::string visiblePath(const std::string& path) const { return canonicalizer_.visiblePath(path); }

  private:
    PathCanonicalizer canonicalizer_;
};

// A caller's own policy, asked after every built-in test has passed.
class AllowedRootRule {
  public:
    virtual ~AllowedRootRule() = default;
    // A refusal text for deleting realPath (resolved, visible form), or absent.
    virtual std::optional<std::string> deletionRefusal(const std::string& realPath, bool isDirectory,
                                                       const SafetyContext& context) const = 0;
    // A refusal text for restoring to destination (visible form), or absent.
    virtual std::optional<std::string> restoreRefusal(const std::string& destination,
                                                      const SafetyContext& context) const = 0;
};

class SafetyGate {
  public:
    // The gate of home with the default system roots and the system's
    // canonicaliser.
    SafetyGate(const std::string& home, const std::vector<std::string>& additionalProtectedRoots);
    SafetyGate(const std::string& home, const std::vector<std::string>& additionalProtectedRoots,
               std::vector<std::string> systemRoots, PathCanonicalizer canonicalizer);

    // The default system roots for a gate whose resolved home is homePath: the
    // portable defaults, then the platform's own system folders and the other
    // users' home folders, each once, leaving out every root that equals or
    // contains homePath.
    static std::vector<std::string> defaultSystemRoots(const std::string& homePath);

    const std::string& homePath() const { return homePath_; }
    const std::vector<std::string>& neverTouchRoots() const { return neverTouchRoots_; }
    const SafetyContext& context() const { return context_; }

    // Whether the entry at path may be deleted. expected is the stamp of an
    // earlier scan; the entry must still match it.
    SafetyDecision check(const std::string& path, const AllowedRootRule& rule,
                         const std::optional<FileStamp>& expected = std::nullopt) const;

    // Why real (resolved, visible form) is protected, or absent.
    std::optional<std::string> protectionReason(const std::string& real,
                                                const std::optional<QuorvelProcess::FileIdentity>& identity) const;

    // Why an entry may not be restored to destination, or absent.
    std::optional<std::string> restoreDestinationRefusal(const std::string& destination,
                                                         const AllowedRootRule& rule) const;

  private:
    std::string shown(const std::string& root) const;

    std::string homePath_;
    std::vector<std::string> neverTouchRoots_;
    SafetyContext context_;
    std::vector<std::string> systemRoots_;
    std::unordered_map<QuorvelProcess::FileIdentity, std::string> neverTouchIdentities_;
    std::unordered_map<QuorvelProcess::FileIdentity, std::string> protectedAncestorIdentities_;
    std::optional<std::uint64_t> volumeDevice_;
    PathCanonicalizer canonicalizer_;
};

} // namespace QuorvelSafety
