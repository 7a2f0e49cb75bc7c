#pragma once
// Brings paths to one form before they are compared as text: the visible form
// of a path that the system also names through the data volume
// (/System/Volumes/Data/...), and back. Built from the system's firmlink
// table; on a system without firmlinks (Linux) the table is empty and both
// conversions return their argument unchanged.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace QuorvelSafety {

class PathCanonicalizer {
  public:
    // The mount point of the data volume.
    static constexpr std::string_view dataVolumePrefix = "/System/Volumes/Data";

    // Parses a whole firmlink table: one line per firmlink, the visible path,
    // a tab and the data-relative path. Unusable lines are ignored; never fails.
    explicit PathCanonicalizer(std::string_view firmlinksTable);

    // The canonicaliser of the running system, built once from its table.
    static const PathCanonicalizer& shared();

    // The visible form of path.
    std::string visiblePath(const std::string& path) const;

    // realpath of path, then its visible form; absent when realpath fails.
    std::optional<std::string> canonical(const std::string& path) const;

    // The data-volume form of a visible path.
    std::string dataVolumePath(const std::string& path) const;

    struct Mapping {
        std::string dataRelative; // relative to the data volume's root, no leading "/"
        std::string visible;      // absolute
        bool operator==(const Mapping&) const = default;
    };

    // The mappings, longest data-relative path first (in characters), lines of
    // equal length in table order.
    const std::vector<Mapping>& mappings() const { return mappings_; }

  private:
    std::vector<Mapping> mappings_;
};

} // namespace QuorvelSafety
