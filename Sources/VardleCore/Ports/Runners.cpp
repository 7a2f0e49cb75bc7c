/*
 * Recognises processes that run others, by program name, script file name or a pair of
 * command-line words, and tells a shell running a command from an interactive one. Arguments are
 * reduced to their last path component before the script and pair tests, so the install location
 * does not matter.
 */
#include "VardleCore/Ports/Runners.h"

#include <algorithm>

#include "Common/PathText.h"
#include "VardleCore/Ports/NameCase.h"
#include "VardleCore/Ports/Protected.h"

namespace VardleCore {

namespace {

bool isASCIILetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The whole entry matches ^-[A-Za-z]*c[A-Za-z]*$: a cluster of one-letter
// options that holds a lower-case c.
bool isCommandOptionCluster(std::string_view entry) {
    // "-c" and "-lc" pass; "-l" has no c, "-" is too short, and "--command" fails because its
    // second dash is not a letter.
    if (entry.size() < 2 || entry.front() != '-') return false;
    const auto letters = entry.substr(1);
    return std::all_of(letters.begin(), letters.end(), isASCIILetter) && letters.find('c') != std::string_view::npos;
}

} // namespace

const std::unordered_set<std::string>& Runners::names() {
    static const std::unordered_set<std::string> set{
        "npm", "pnpm", "yarn", "bun", "turbo", "nodemon", "npx", "ts-node-dev", "cargo-watch", "air", "foreman",
        "overmind", "honcho",
    };
    return set;
}

const std::unordered_set<std::string>& Runners::scripts() {
    static const std::unordered_set<std::string> set{
        "npm-cli.js", "npx-cli.js", "pnpm.cjs", "pnpm.js", "yarn.js", "yarn.cjs",
    };
    return set;
}

const std::vector<std::array<std::string, 2>>& Runners::patterns() {
    static const std::vector<std::array<std::string, 2>> list{
        {"tsx", "watch"},       {"next", "dev"},          {"webpack", "serve"},
        {"react-scripts", "start"}, {"flask", "run"},     {"manage.py", "runserver"},
        {"uvicorn", "--reload"}, {"nuxt", "dev"},         {"astro", "dev"},
    };
    return list;
}

bool Runners::isRunner(const ProcessRef& ref) {
    // The name is lower-cased as it stands, not normalised.
    if (names().contains(lowerCasedName(ref.name))) return true;
    if (ref.path && names().contains(lowerCasedName(Common::lastPathComponent(*ref.path)))) return true;

    std::vector<std::string> bases;
    bases.reserve(ref.commandLine.size());
    for (const auto& entry : ref.commandLine) bases.push_back(Common::lastPathComponent(entry));

    for (const auto& base : bases) {
        if (scripts().contains(base)) return true;
    }
    for (const auto& [program, word] : patterns()) {
        // The search for the word starts at the program's first occurrence, so order counts: "node
        // /x/bin/next dev" matches next and dev, "dev next" does not.
        auto first = std::find(bases.begin(), bases.end(), program);
        if (first != bases.end() && std::find(first, bases.end(), word) != bases.end()) return true;
    }
    return false;
}

bool Runners::isCommandWrapper(std::string_view name, const std::vector<std::string>& commandLine) {
    if (!Protected::shells().contains(Protected::normalised(name))) return false;
    // A shell with only its own name, or with no readable arguments, is not a wrapper.
    if (commandLine.size() < 2) return false;
    // Entry 0 is the shell's own name. "zsh -l" runs through the loop and is interactive; "bash -l
    // build.sh" is a wrapper because of its first entry without a dash.
    for (std::size_t i = 1; i < commandLine.size(); ++i) {
        const auto& entry = commandLine[i];
        if (isCommandOptionCluster(entry)) return true;
        if (!entry.starts_with("-")) return true;
    }
    return false;
}

} // namespace VardleCore
