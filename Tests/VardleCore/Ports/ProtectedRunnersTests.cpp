// The protected-program and runner vocabularies and their tests.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VardleCore/Ports/Protected.h"
#include "VardleCore/Ports/Runners.h"

namespace VardleCore {
namespace {

// The size and the list of names together pin each set exactly: 15 distinct names found in a set
// of 15 leave no room for an extra entry. Adding a name to a table therefore means changing both
// the count and the list here.
TEST(Protected, Tables) {
    EXPECT_EQ(Protected::shells().size(), 15u);
    for (const char* name : {"sh", "bash", "zsh", "fish", "dash", "ksh", "mksh", "yash", "rbash", "tcsh", "csh", "nu",
                             "xonsh", "pwsh", "elvish"}) {
        EXPECT_TRUE(Protected::shells().contains(name)) << name;
    }
    // The 20 of every system, plus the Linux service managers and this
    // program's own executable name.
    for (const char* name : {"tmux", "screen", "byobu", "zellij", "mosh-server", "mosh", "sshd", "sshd-session", "login",
                             "launchd", "terminal", "iterm2", "iterm", "warp", "ghostty", "alacritty", "kitty",
                             "wezterm", "hyper", "quorvelvardle", "systemd", "init", "quorvel-vardle"}) {
        EXPECT_TRUE(Protected::others().contains(name)) << name;
    }
    EXPECT_EQ(Protected::others().size(), 23u);
    // Compared as a whole vector, so order counts too. The slashes on both sides make an entry
    // match a complete bundle folder within a path and not just the end of a longer name.
    EXPECT_EQ(Protected::terminalApps(),
              (std::vector<std::string>{"/Terminal.app/", "/iTerm.app/", "/Warp.app/", "/Ghostty.app/",
                                        "/Alacritty.app/", "/kitty.app/", "/WezTerm.app/", "/Hyper.app/",
                                        "/Quorvel Vardle.app/", "/QuorvelVardle.app/"}));
}

// Three steps lead to the result: one leading dash is dropped, the text from the first colon on is
// cut off, and the rest is put in lower case. "-Bash:x:y" goes through all three, to "Bash:x:y",
// "Bash" and then "bash".
TEST(Protected, Normalised) {
    EXPECT_EQ(Protected::normalised("-zsh"), "zsh");
    EXPECT_EQ(Protected::normalised("--zsh"), "-zsh");  // one leading dash only
    EXPECT_EQ(Protected::normalised("tmux: server"), "tmux");
    EXPECT_EQ(Protected::normalised("sshd: me@pts/0"), "sshd");
    EXPECT_EQ(Protected::normalised("-Bash:x:y"), "bash");
    EXPECT_EQ(Protected::normalised("ÄRGER"), "ärger");  // full Unicode lower case
    EXPECT_EQ(Protected::normalised(""), "");
}

// A process is protected if any one test hits: its normalised name is in a table or starts with
// tmux, the base name of its executable is in a table, or its path runs through a terminal bundle.
// The name ignores case but the bundle folder does not. "/srv/bin/" ends in a slash and so gives
// no base name to match.
TEST(Protected, Matches) {
    struct Case {
        std::string name;
        std::optional<std::string> path;
        bool expected;
    };
    const Case cases[] = {
        {"-zsh", std::nullopt, true},
        {"tmux: server", std::nullopt, true},
        {"tmux-256color-thing", std::nullopt, true},  // starts with tmux
        {"TMUX", std::nullopt, true},
        {"node", std::nullopt, false},
        {"node", "/usr/bin/node", false},
        {"my-renamed-proc", "/bin/bash", true},  // the executable's base name is a shell
        {"systemd", "/usr/lib/systemd/systemd", true},
        {"init", std::nullopt, true},
        {"quorvel-vardle", "/opt/quorvel/quorvel-vardle", true},
        {"helper", "/Applications/Utilities/Terminal.app/Contents/MacOS/helper", true},
        {"helper", "/applications/utilities/terminal.app/contents/macos/helper", false},  // case-sensitive
        {"QuorvelVardle", "/Applications/Quorvel Vardle.app/Contents/MacOS/QuorvelVardle", true},
        {"x", "/Applications/QuorvelVardle.app/Contents/MacOS/x", true},
        {"sshd-session", std::nullopt, true},
        {"server", "/srv/bin/", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Protected::matches(c.name, c.path), c.expected) << c.name << " " << c.path.value_or("(nil)");
    }
}

// The identity is the same for every row, so only the name, the path and the command line can
// decide a case.
ProcessRef process(std::string name, std::optional<std::string> path, std::vector<std::string> commandLine) {
    return ProcessRef{QuorvelProcess::ProcessIdentity(100, 1), std::move(name), std::move(path), std::move(commandLine)};
}

TEST(Runners, Tables) {
    EXPECT_EQ(Runners::names().size(), 13u);
    EXPECT_EQ(Runners::scripts().size(), 6u);
    // An ASSERT, because the index and front/back accesses below need the entries to exist.
    ASSERT_EQ(Runners::patterns().size(), 9u);
    EXPECT_EQ(Runners::patterns().front(), (std::array<std::string, 2>{"tsx", "watch"}));
    EXPECT_EQ(Runners::patterns()[5], (std::array<std::string, 2>{"manage.py", "runserver"}));
    EXPECT_EQ(Runners::patterns().back(), (std::array<std::string, 2>{"astro", "dev"}));
}

// Any one of three things makes a runner: a known name, taken from the process or from its
// executable and compared without case; a known script as the base name of an argument, where case
// counts; or a pattern of two words. The words must come in order but need not be adjacent:
// "uvicorn app:main --reload" matches with a word between them, while "runserver manage.py" does
// not. The first word may also be the last component of a path, as in /srv/app/manage.py.
TEST(Runners, IsRunner) {
    struct Case {
        ProcessRef ref;
        bool expected;
    };
    const Case cases[] = {
        {process("npm", std::nullopt, {}), true},
        {process("Yarn", std::nullopt, {}), true},
        {process("-npm", std::nullopt, {}), false},  // not normalised
        {process("node", "/usr/local/bin/nodemon", {}), true},
        {process("node", "/usr/local/bin/NODEMON", {}), true},
        {process("node", "/usr/bin/node", {"node", "/usr/lib/node_modules/npm/bin/npm-cli.js", "run", "dev"}), true},
        {process("node", "/usr/bin/node", {"node", "/x/NPM-CLI.JS"}), false},
        {process("python3", "/usr/bin/python3", {"python3", "manage.py", "runserver"}), true},
        {process("python3", "/usr/bin/python3", {"python3", "runserver", "manage.py"}), false},
        {process("python3", "/usr/bin/python3", {"python3", "/srv/app/manage.py", "runserver", "0:8000"}), true},
        {process("node", std::nullopt, {"node", "/app/node_modules/.bin/next", "dev"}), true},
        {process("node", std::nullopt, {"node", "/app/node_modules/.bin/next", "start"}), false},
        {process("uvicorn", std::nullopt, {"uvicorn", "app:main", "--reload"}), true},
        {process("uvicorn", std::nullopt, {"uvicorn", "app:main"}), false},
        // The word may be the program itself only when they are equal; here
        // "dev" before "astro" does not count.
        {process("node", std::nullopt, {"dev", "astro"}), false},
        {process("node", std::nullopt, {"astro", "x", "astro", "dev"}), true},
        {process("node", "/usr/bin/node", {"node", "server.js"}), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Runners::isRunner(c.ref), c.expected) << c.ref.name;
    }
}

// Two conditions have to hold: the normalised name is a shell, and the command line gives that
// shell something to run. "bash -e -x" has only options and counts as interactive, while adding
// run.sh makes it a wrapper. An empty command line is not a wrapper, and node is refused whatever
// its arguments are.
TEST(Runners, IsCommandWrapper) {
    struct Case {
        std::string name;
        std::vector<std::string> commandLine;
        bool expected;
    };
    const Case cases[] = {
        {"sh", {"sh", "-c", "npm run dev"}, true},
        {"bash", {"bash", "-lc", "vite"}, true},
        {"bash", {"bash", "script.sh"}, true},
        {"-zsh", {"-zsh", "-c", "x"}, true},
        {"zsh", {"zsh", "-l"}, false},
        {"bash", {"bash", "-e", "-x"}, false},
        {"bash", {"bash", "-e", "-x", "run.sh"}, true},
        {"zsh", {"zsh"}, false},
        {"zsh", {}, false},
        {"bash", {"bash", "--c"}, false},  // not a one-letter cluster
        {"bash", {"bash", "-C"}, false},   // upper-case C
        {"bash", {"bash", "-xc1"}, false},  // a digit breaks the cluster
        {"node", {"node", "-c", "x"}, false},
        {"node", {"node", "server.js"}, false},
    };
    for (const auto& c : cases) {
        // Many rows share the name bash, so the argument count helps to tell them apart in a
        // failure message.
        EXPECT_EQ(Runners::isCommandWrapper(c.name, c.commandLine), c.expected) << c.name << " " << c.commandLine.size();
    }
}

} // namespace
} // namespace VardleCore
