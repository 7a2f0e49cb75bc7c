// The user's data folder from the environment and the home folder, and the
// data folder below a given home.

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "Platform/UserFolders.h"
#include "Support/ScopedVariable.h"

namespace {

using TestSupport::ScopedVariable;

TEST(UserFolders, TheDataFolderIsAnAbsoluteXdgDataHomeElseBelowHome) {
    const ScopedVariable home("HOME", "/nonexistent/home");
    struct Case {
        const char* variable; // nullptr: unset
        std::string folder;
    };
    // Trailing slashes are dropped, so "/nonexistent/data//" gives "/nonexistent/data". A
    // relative, empty or unset value counts as no value and falls back to the folder below HOME.
    const Case cases[] = {
        {"/nonexistent/data", "/nonexistent/data"},          {"/nonexistent/data//", "/nonexistent/data"},
        {"relative/data", "/nonexistent/home/.local/share"}, {"", "/nonexistent/home/.local/share"},
        {nullptr, "/nonexistent/home/.local/share"},
    };
    for (const Case& c : cases) {
        const ScopedVariable data("XDG_DATA_HOME", c.variable);
        // The empty and the unset row expect the same folder, so the message tells which of them
        // failed.
        EXPECT_EQ(Platform::userDataFolder(), c.folder) << (c.variable ? c.variable : "(unset)");
    }
}

TEST(UserFolders, TheDataFolderBelowAHomeIgnoresTheEnvironment) {
    // Set to a folder that userDataFolder would take, to show that homeDataFolder answers from its
    // argument alone.
    const ScopedVariable data("XDG_DATA_HOME", "/nonexistent/data");
    EXPECT_EQ(Platform::homeDataFolder("/home/u"), "/home/u/.local/share");
    // A home of "/" is joined with one slash, not as "//.local/share".
    EXPECT_EQ(Platform::homeDataFolder("/"), "/.local/share");
}

TEST(UserFolders, AnyValueOfTheSandboxVariableMarksASandbox) {
    {
        const ScopedVariable sandbox(Platform::sandboxVariable, nullptr);
        EXPECT_FALSE(Platform::isSandboxed());
    }
    // Being set decides, not the content: the empty string marks a sandbox too.
    for (const char* value : {"", "com.quorvel.vardle"}) {
        const ScopedVariable sandbox(Platform::sandboxVariable, value);
        EXPECT_TRUE(Platform::isSandboxed()) << value;
    }
}

} // namespace
