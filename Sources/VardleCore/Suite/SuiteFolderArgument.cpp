/*
 * Decides whether the folder named on the command line may be used, first by its path and then by
 * what lstat says of the folders on the way to it. resolve() brings the value after the flag, the
 * temporary folder and the real suite folder to canonical form and compares them component by
 * component. checked() adds unsafeLocationProblem(), which walks down from the temporary folder
 * and stops at the first missing item. unsafeFolderProblem() runs once the folders have been made,
 * so there a missing one is a problem too. No state is kept between calls, and the disk is only
 * read.
 */
#include "VardleCore/Suite/SuiteFolderArgument.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <fmt/format.h>

#include "Common/PathText.h"

namespace VardleCore {
namespace {

// "/" followed by every non-empty component.
std::vector<std::string> components(std::string_view path, SuiteFolderArgument::LetterCase letterCase) {
    // "/a//b/" gives {"/", "a", "b"}, and an empty path gives {"/"}, the same as the root.
    std::vector<std::string> parts{"/"};
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (end > start) {
            std::string part(path.substr(start, end - start));
            if (letterCase == SuiteFolderArgument::LetterCase::ignored) {
                std::string lower;
                // The root locale keeps the result independent of the user's language; Turkish
                // rules, for one, would lower "I" to a different letter.
                icu::UnicodeString::fromUTF8(part).toLower(icu::Locale::getRoot()).toUTF8String(lower);
                part = std::move(lower);
            }
            parts.push_back(std::move(part));
        }
        start = end + 1;
    }
    return parts;
}

// stat follows links, so a link whose target is gone counts as missing, as does a path that may
// not be looked at.
bool exists(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

std::optional<std::string> realPath(const std::string& path) {
    // With a null buffer realpath allocates the result with malloc, so it must be released with
    // free, also if copying it throws.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
}

// The suite folder or its "glances" folder, as lstat gave it.
std::optional<std::string> folderProblem(const std::string& path, const struct stat& status) {
    if (S_ISLNK(status.st_mode)) return fmt::format("suite folder is a symbolic link: {}", path);
    if (!S_ISDIR(status.st_mode)) return fmt::format("suite folder is not a folder: {}", path);
    if (status.st_uid != ::getuid()) return fmt::format("suite folder is not owned by this user: {}", path);
    // Mode 0755 passes and 0775 does not. The sticky bit is no excuse here, unlike in
    // parentProblem: 1777 is refused.
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return fmt::format("suite folder is writable by other users: {}", path);
    }
    return std::nullopt;
}

std::optional<std::string> folderProblem(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return fmt::format("suite folder is missing: {}", path);
    return folderProblem(path, status);
}

// A folder between the temporary folder and the suite folder, as lstat gave
// it. Whoever may rename or replace what it holds could put a folder of
// theirs in the suite folder's place: only this user and root may, or
// everybody their own entries only (the sticky bit).
std::optional<std::string> parentProblem(const std::string& path, const struct stat& status) {
    if (S_ISLNK(status.st_mode)) return fmt::format("folder above the suite folder is a symbolic link: {}", path);
    if (!S_ISDIR(status.st_mode)) return fmt::format("folder above the suite folder is not a folder: {}", path);
    if (status.st_uid != ::getuid() && status.st_uid != 0) {
        return fmt::format("folder above the suite folder is not owned by this user or root: {}", path);
    }
    // Mode 1777 passes and 0777 does not.
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (status.st_mode & S_ISVTX) == 0) {
        return fmt::format("folder above the suite folder is writable by other users: {}", path);
    }
    return std::nullopt;
}

// lstat of an item that may be missing: true with its status when it
// exists, false when it does not, a problem when it cannot be looked at.
std::expected<bool, std::string> look(const std::string& path, struct stat& status) {
    if (::lstat(path.c_str(), &status) == 0) return true;
    // Only ENOENT means "not there yet". Another error, such as a folder that may not be searched,
    // must not pass for a missing item, because the caller accepts those.
    if (errno == ENOENT) return false;
    return std::unexpected(fmt::format("suite folder cannot be checked: {}", path));
}

} // namespace

std::string SuiteFolderArgument::Problem::description() const {
    switch (kind) {
    case Kind::notAbsolute: return fmt::format("{} must be an absolute path: {}", flag, value);
    case Kind::outsideTemporaryFolder: return fmt::format("{} must be inside the temporary folder: {}", flag, value);
    case Kind::realSuiteFolder: return fmt::format("{} must not be the real suite folder: {}", flag, value);
    case Kind::missingValue: return fmt::format("{} needs a path", flag);
    }
    return "";
}

// Climbs to the deepest existing folder, resolves that, then puts the missing names back. If
// /tmp/link leads to /data, "/tmp/link/new/sub" sets aside "new" and "sub" and becomes
// "/data/new/sub".
std::string SuiteFolderArgument::resolved(std::string_view path) {
    std::string current = Common::standardizingPath(path);
    if (current.empty()) current.push_back('/');
    std::vector<std::string> missing;
    while (!exists(current) && current != "/") {
        // Inserting at the front keeps the names in path order, since the climb meets the last one
        // first.
        missing.insert(missing.begin(), Common::lastPathComponent(current));
        current = Common::deletingLastPathComponent(current);
    }
    // When realpath fails, the path goes on with its links unresolved.
    if (auto real = realPath(current)) current = std::move(*real);
    for (const std::string& component : missing) current = Common::appendingPathComponent(current, component);
    std::string standardized = Common::standardizingPath(current);
    if (standardized.empty()) standardized.push_back('/');
    return standardized;
}

bool SuiteFolderArgument::isInside(std::string_view first, std::string_view second, bool strictly,
                                   LetterCase letterCase) {
    const auto inner = components(first, letterCase);
    const auto outer = components(second, letterCase);
    // The three-iterator std::equal below reads outer.size() elements of inner, so a shorter inner
    // must be turned away first.
    if (inner.size() < outer.size()) return false;
    // Whole components are compared, not text: "/tmp/ab" is not inside "/tmp/a", though the string
    // begins with it.
    if (!std::equal(outer.begin(), outer.end(), inner.begin())) return false;
    return !strictly || inner.size() > outer.size();
}

std::string SuiteFolderArgument::realSuiteFolder() {
    return QuorvelSuite::SuiteFolder::plain(QuorvelSuite::SuiteFolder::realHome()).url;
}

std::expected<std::optional<std::string>, SuiteFolderArgument::Problem> SuiteFolderArgument::resolve(
    const std::vector<std::string>& arguments, std::string_view temporaryRoot, std::string_view realFolder) {
    const auto found = std::ranges::find(arguments, flag);
    if (found == arguments.end()) return std::optional<std::string>();
    if (std::next(found) == arguments.end()) return std::unexpected(Problem::missingValue());
    const std::string& value = *std::next(found);
    // A following option is not taken as the path: "--suite-folder --other" is reported as a
    // missing value.
    if (value.starts_with("--")) return std::unexpected(Problem::missingValue());
    if (!value.starts_with("/")) return std::unexpected(Problem::notAbsolute(value));

    // Links are resolved before the comparison, so a link inside the temporary folder is judged by
    // where it leads.
    const std::string candidate = resolved(value);
    // The temporary folder is shared with other users on this platform, and
    // its file system tells letter cases apart: containment is exact here.
    if (!isInside(candidate, resolved(temporaryRoot), true, LetterCase::sensitive)) {
        return std::unexpected(Problem::outsideTemporaryFolder(value));
    }
    const std::string real = resolved(realFolder);
    // Both directions are tested, and equal paths count as inside. Ignoring letter case, the
    // default here, can only refuse more: "/tmp/Suite" is kept away from "/tmp/suite".
    if (isInside(candidate, real, false) || isInside(real, candidate, false)) {
        return std::unexpected(Problem::realSuiteFolder(value));
    }
    return std::optional<std::string>(candidate);
}

std::expected<std::optional<std::string>, std::string> SuiteFolderArgument::checked(
    const std::vector<std::string>& arguments, std::string_view temporaryRoot, std::string_view realFolder) {
    const auto chosen = resolve(arguments, temporaryRoot, realFolder);
    if (!chosen) return std::unexpected(chosen.error().description());
    // Without the option there is no folder to examine, and the caller gets an empty optional
    // rather than an error.
    if (!*chosen) return std::optional<std::string>();
    if (auto problem = unsafeLocationProblem(QuorvelSuite::SuiteFolder(**chosen), temporaryRoot)) {
        return std::unexpected(std::move(*problem));
    }
    return *chosen;
}

std::optional<std::string> SuiteFolderArgument::unsafeLocationProblem(const QuorvelSuite::SuiteFolder& folder,
                                                                       std::string_view temporaryRoot) {
    const std::string root = resolved(temporaryRoot);
    if (!isInside(folder.url, root, true, LetterCase::sensitive)) {
        return fmt::format("suite folder is outside the temporary folder: {}", folder.url);
    }
    const auto inner = components(folder.url, LetterCase::sensitive);
    // The walk starts just below the root. With root "/tmp" (2 components) and folder "/tmp/a/b"
    // (4), i = 2 checks "/tmp/a" as a parent and i = 3 checks "/tmp/a/b" as the chosen folder.
    const std::size_t depth = components(root, LetterCase::sensitive).size();
    std::string path = root;
    struct stat status {};
    for (std::size_t i = depth; i < inner.size(); ++i) {
        path = Common::appendingPathComponent(path, inner[i]);
        // lstat sees a link itself, so a dangling link, which resolved() takes for a missing name,
        // is found here and refused.
        const auto exists = look(path, status);
        if (!exists) return exists.error();
        if (!*exists) return std::nullopt; // made by prepare(), private to this user
        const bool chosen = i + 1 == inner.size();
        if (auto problem = chosen ? folderProblem(path, status) : parentProblem(path, status)) return problem;
    }
    const std::string glances = folder.glancesURL();
    // Reached only when the chosen folder exists and has passed; "glances" may still be missing.
    const auto exists = look(glances, status);
    if (!exists) return exists.error();
    if (!*exists) return std::nullopt;
    return folderProblem(glances, status);
}

std::optional<std::string> SuiteFolderArgument::unsafeFolderProblem(const QuorvelSuite::SuiteFolder& folder) {
    // The folder comes before "glances", so its problem is the one reported when both have one.
    // The folders above are not looked at again.
    if (auto problem = folderProblem(folder.url)) return problem;
    return folderProblem(folder.glancesURL());
}

} // namespace VardleCore
