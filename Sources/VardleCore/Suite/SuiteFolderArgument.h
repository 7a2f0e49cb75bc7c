#pragma once
// The launch option "--suite-folder PATH": a suite folder of the app's own,
// which must lie inside the user's temporary folder and must not be (or
// hold, or lie in) the real suite folder. Checked once at start, before the
// suite participant exists; nothing is created or changed on disk.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvelSuite/SuiteFolder.h"

namespace VardleCore {

class SuiteFolderArgument {
public:
    static constexpr std::string_view flag = "--suite-folder";

    struct Problem {
        enum class Kind { notAbsolute, outsideTemporaryFolder, realSuiteFolder, missingValue };
        Kind kind = Kind::missingValue;
        std::string value; // the argument exactly as passed; empty for missingValue

        static Problem notAbsolute(std::string value) { return {Kind::notAbsolute, std::move(value)}; }
        static Problem outsideTemporaryFolder(std::string value) {
            return {Kind::outsideTemporaryFolder, std::move(value)};
        }
        static Problem realSuiteFolder(std::string value) { return {Kind::realSuiteFolder, std::move(value)}; }
        static Problem missingValue() { return {Kind::missingValue, {}}; }

        // The message printed on standard error, e.g.
        // "--suite-folder must be inside the temporary folder: /a".
        std::string description() const;
        bool operator==(const Problem&) const = default;
    };

    enum class LetterCase { sensitive, ignored };

    // Nothing when the option is not given; the resolved folder when it is
    // valid; a problem otherwise. The first occurrence decides.
    static std::expected<std::optional<std::string>, Problem> resolve(const std::vector<std::string>& arguments,
                                                                      std::string_view temporaryRoot,
                                                                      std::string_view realFolder);

    // The canonical form of an absolute path whose tail need not exist yet:
    // links of the existing part resolved, the missing components appended.
    static std::string resolved(std::string_view path);

    // Whether first lies in second by path components ("/" first); strictly:
    // deeper than second. Letter case is compared or ignored as asked.
    static bool isInside(std::string_view first, std::string_view second, bool strictly,
                         LetterCase letterCase = LetterCase::ignored);

    // The real suite folder the option must keep away from.
    static std::string realSuiteFolder();

    // Before prepare(), so that nothing is made for a folder that is then
    // refused: why a chosen folder must not be used, or nothing. Every
    // existing folder below the temporary folder on the way to it must be a
    // real folder of this user or root that neither group nor others may
    // write to unless it is sticky; the chosen folder and its "glances"
    // folder, where they exist, as for unsafeFolderProblem.
    static std::optional<std::string> unsafeLocationProblem(const QuorvelSuite::SuiteFolder& folder,
                                                            std::string_view temporaryRoot);

    // The option as far as it can be checked before anything is made (the
    // launch checks it before it looks for a display): resolve, then
    // unsafeLocationProblem of the folder named. Nothing when the option is
    // not given; the folder when it may be used; else the line that refuses it.
    static std::expected<std::optional<std::string>, std::string>
    checked(const std::vector<std::string>& arguments, std::string_view temporaryRoot, std::string_view realFolder);

    // After prepare(): why a chosen folder must not be used, or nothing. The
    // folder and its "glances" folder must be real folders (not links) of
    // this user that neither group nor others may write to, because the
    // temporary folder is shared with every local user.
    static std::optional<std::string> unsafeFolderProblem(const QuorvelSuite::SuiteFolder& folder);
};

} // namespace VardleCore
