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
    std::vector<std::string> parts{"/"};
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (end > start) {
            std::string part(path.substr(start, end - start));
            if (letterCase == SuiteFolderArgument::LetterCase::ignored) {
                std::string lower;
                icu::UnicodeString::fromUTF8(part).toLower(icu::Locale::getRoot()).toUTF8String(lower);
                part = std::move(lower);
            }
            parts.push_back(std::move(part));
        }
        start = end + 1;
    }
    return parts;
}

bool exists(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

std::optional<std::string> realPath(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
}

std::optional<std::string> folderProblem(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return fmt::format("suite folder is missing: {}", path);
    if (S_ISLNK(status.st_mode)) return fmt::format("suite folder is a symbolic link: {}", path);
    if (!S_ISDIR(status.st_mode)) return fmt::format("suite folder is not a folder: {}", path);
    if (status.st_uid != ::getuid()) return fmt::format("suite folder is not owned by this user: {}", path);
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return fmt::format("suite folder is writable by other users: {}", path);
    }
    return std::nullopt;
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

std::string SuiteFolderArgument::resolved(std::string_view path) {
    std::string current = Common::standardizingPath(path);
    if (current.empty()) current.push_back('/');
    std::vector<std::string> missing;
    while (!exists(current) && current != "/") {
        missing.insert(missing.begin(), Common::lastPathComponent(current));
        current = Common::deletingLastPathComponent(current);
    }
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
    if (inner.size() < outer.size()) return false;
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
    if (value.starts_with("--")) return std::unexpected(Problem::missingValue());
    if (!value.starts_with("/")) return std::unexpected(Problem::notAbsolute(value));

    const std::string candidate = resolved(value);
    // The temporary folder is shared with other users on this platform, and
    // its file system tells letter cases apart: containment is exact here.
    if (!isInside(candidate, resolved(temporaryRoot), true, LetterCase::sensitive)) {
        return std::unexpected(Problem::outsideTemporaryFolder(value));
    }
    const std::string real = resolved(realFolder);
    if (isInside(candidate, real, false) || isInside(real, candidate, false)) {
        return std::unexpected(Problem::realSuiteFolder(value));
    }
    return std::optional<std::string>(candidate);
}

std::optional<std::string> SuiteFolderArgument::unsafeFolderProblem(const QuorvelSuite::SuiteFolder& folder) {
    if (auto problem = folderProblem(folder.url)) return problem;
    return folderProblem(folder.glancesURL());
}

} // namespace VardleCore
