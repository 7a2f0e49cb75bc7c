// The defaults store on real files: typed round trips (in this process and in
// another one), the file's place and form, bad files, and the atomic write
// beneath it.

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <algorithm>
#include <optional>
#include <sstream>
#include <string>

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Platform/AtomicFile.h"
#include "Platform/Defaults.h"
#include "Support/TempDir.h"
#include "Support/FileContents.h"

using namespace Platform;
using TestSupport::TempDir;

namespace {

// Lists a folder, hidden names included, so leftover temporary files show up. A folder that cannot
// be opened gives an empty list, which then fails a comparison with expected names.
std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            // The name is copied because the next readdir may overwrite the entry.
            std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        // The old value is copied before the change, since setenv and unsetenv may invalidate the
        // pointer getenv returned.
        if (const char* old = std::getenv(name)) old_ = old;
        // Without a value the variable is removed, which is not the same as setting it to an empty
        // text.
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    // Puts back the former value, or removes the variable if it did not exist before. Objects in
    // one scope undo their changes in reverse order.
    ~ScopedEnv() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object, as string literals do.
    const char* name_;
    std::optional<std::string> old_;
};

// Runs body in a forked child and gives its exit status (0 when body returned true).
int inChild(const std::function<bool()>& body) {
    pid_t pid = ::fork();
    // _exit ends the child at once: it must not return into the test runner, run exit handlers or
    // flush output buffers copied from the parent. A failed expectation in the child would not
    // reach the parent, so body reports through its result.
    if (pid == 0) ::_exit(body() ? 0 : 1);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child that did not exit normally, for instance one killed by a signal, gives 100, distinct
    // from body's 0 and 1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

// Holds a NUL, bytes that are not UTF-8, and JSON punctuation, so it survives only if stored in an
// encoded form. The length 12 counts the literal's own terminator, so the value also ends in a
// NUL.
const std::string binary("a\0b\xff\xfe{\"/\"}\n", 12);

} // namespace

TEST(Defaults, EachTypeComesBackAsItselfAndOnlyAsItself) {
    TempDir dir;
    // Neither folder exists yet; the store has to create them on the way to its first write.
    auto defaults = openDefaultsFile(dir.file("config/quorvel/app.json"));
    defaults->setBool("flag", true);
    defaults->setDouble("threshold", 4.0);
    defaults->setString("name", "Vardle / ü");
    defaults->setData("settings", binary);
    // A whole number must still come back as a double, whatever way it is written in the file.
    defaults->setDouble("whole", 12);

    // A second object on the same path can know the values only from the file. Both stay open, and
    // further down each must see the changes made through the other.
    auto reopened = openDefaultsFile(dir.file("config/quorvel/app.json"));
    EXPECT_EQ(reopened->boolValue("flag"), true);
    EXPECT_EQ(reopened->doubleValue("threshold"), 4.0);
    EXPECT_EQ(reopened->doubleValue("whole"), 12.0);
    EXPECT_EQ(reopened->stringValue("name"), "Vardle / ü");
    EXPECT_EQ(reopened->dataValue("settings"), binary);
    // Another type than the stored one gives nothing.
    EXPECT_EQ(reopened->doubleValue("flag"), std::nullopt);
    EXPECT_EQ(reopened->boolValue("threshold"), std::nullopt);
    EXPECT_EQ(reopened->stringValue("settings"), std::nullopt);
    EXPECT_EQ(reopened->dataValue("name"), std::nullopt);
    EXPECT_EQ(reopened->boolValue("missing"), std::nullopt);

    // A new value of another type replaces the old; remove forgets it.
    reopened->setString("flag", "yes");
    EXPECT_EQ(defaults->boolValue("flag"), std::nullopt);
    EXPECT_EQ(defaults->stringValue("flag"), "yes");
    defaults->remove("flag");
    EXPECT_EQ(reopened->value("flag"), std::nullopt);

    // The new folder and the file are private; no temporary file is left.
    struct stat status {};
    ASSERT_EQ(::stat(dir.file("config/quorvel").c_str(), &status), 0);
    // The exact modes leave no access to group or others.
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(dir.file("config/quorvel/app.json").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(entries(dir.file("config/quorvel")), std::vector<std::string>{"app.json"});
}

TEST(Defaults, AnotherProcessReadsAndChangesTheSameStore) {
    TempDir dir;
    const std::string path = dir.file("app.json");
    // The store object is gone at the end of this statement, so the value must be in the file
    // before the child starts.
    openDefaultsFile(path)->setDouble("memoryThresholdGB", 6.5);

    // The child first checks the parent's value, then adds three of its own; a wrong value ends it
    // with status 1.
    EXPECT_EQ(inChild([&] {
                  auto defaults = openDefaultsFile(path);
                  if (defaults->doubleValue("memoryThresholdGB") != 6.5) return false;
                  defaults->setBool("alertPermissionAsked", true);
                  defaults->setString("text", "from the child");
                  defaults->setData("alertSettings", binary);
                  return true;
              }),
              0);

    auto defaults = openDefaultsFile(path);
    EXPECT_EQ(defaults->boolValue("alertPermissionAsked"), true);
    EXPECT_EQ(defaults->stringValue("text"), "from the child");
    EXPECT_EQ(defaults->dataValue("alertSettings"), binary);
    // The child's changes must keep the keys they did not touch.
    EXPECT_EQ(defaults->doubleValue("memoryThresholdGB"), 6.5);
}

TEST(Defaults, NamedStoresLiveUnderTheConfigurationFolder) {
    TempDir dir;
    {
        // The inner scope ends the override before the fallback cases set the variable anew.
        ScopedEnv config("XDG_CONFIG_HOME", dir.file("xdg"));
        EXPECT_EQ(defaultsFolder(), dir.file("xdg/quorvel"));
        // The two names share a beginning and the same key gets opposite values, so any mixing of
        // the stores would show.
        openDefaults("com.quorvel.vardle")->setBool("QuorvelSuite.showOwnIcon", true);
        openDefaults("com.quorvel.vardle.qa-suite")->setBool("QuorvelSuite.showOwnIcon", false);
        EXPECT_EQ(openDefaults("com.quorvel.vardle")->boolValue("QuorvelSuite.showOwnIcon"), true);
        EXPECT_EQ(openDefaults("com.quorvel.vardle.qa-suite")->boolValue("QuorvelSuite.showOwnIcon"), false);
        EXPECT_EQ(entries(dir.file("xdg/quorvel")),
                  (std::vector<std::string>{"com.quorvel.vardle.json", "com.quorvel.vardle.qa-suite.json"}));
        // A name becomes a file name, so one that is empty, a dot name or contains a slash gives
        // no store at all.
        for (const char* bad : {"", ".", "..", "a/b", "../x"}) EXPECT_EQ(openDefaults(bad), nullptr) << bad;
        // The NUL needs the explicit length; passed on as a C string, this name would shrink to
        // "a".
        EXPECT_EQ(openDefaults(std::string("a\0b", 3)), nullptr);
    }
    // Without an absolute XDG_CONFIG_HOME: ~/.config.
    for (std::optional<std::string> xdg : {std::optional<std::string>{}, std::optional<std::string>{"relative"}}) {
        // The first round removes the variable, the second sets a relative path, which the XDG
        // rules say to ignore. HOME is overridden as well, because the fallback path is built from
        // it.
        ScopedEnv config("XDG_CONFIG_HOME", xdg);
        ScopedEnv home("HOME", dir.file("home"));
        EXPECT_EQ(defaultsFolder(), dir.file("home/.config/quorvel"));
    }
}

TEST(Defaults, UnusableFilesReadAsEmptyAndAreReplacedByTheNextChange) {
    TempDir dir;
    // The target holds a valid store with the flag set, so following the link would read true
    // instead of nothing.
    const std::string target = dir.write("elsewhere.json", R"({"flag": true})");
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
    };
    // Each maker gets a full path, while dir.write takes one relative to the folder. The substr
    // drops the folder and its slash: for a folder of 6 characters it starts at 7.
    const Case cases[] = {
        {"not JSON", [&](const std::string& p) { dir.write(p.substr(dir.path().size() + 1), "{oops"); }},
        {"an array", [&](const std::string& p) { dir.write(p.substr(dir.path().size() + 1), "[true]"); }},
        {"a link", [&](const std::string& p) { ASSERT_EQ(::symlink(target.c_str(), p.c_str()), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The loop variable is a reference into the array, so the pointer difference is the row's
        // index, giving store-0.json, store-1.json and store-2.json.
        const std::string path = dir.file(std::string("store-") + std::to_string(&c - cases) + ".json");
        c.make(path);
        auto defaults = openDefaultsFile(path);
        EXPECT_EQ(defaults->boolValue("flag"), std::nullopt);
        // The first change must work on an unusable file too: it starts from an empty store and
        // puts a new file in its place.
        defaults->setBool("other", true);
        EXPECT_EQ(defaults->boolValue("other"), true);
    }
    // The link was replaced, not written through.
    EXPECT_EQ(TestSupport::fileContents(target), R"({"flag": true})");
}

// Null and a list match no stored type, and the "data" object has the right shape but text that
// does not decode. Such entries read as absent without spoiling their neighbour: the integer 3
// still reads as 3.0.
TEST(Defaults, AStoredValueThatIsNotOfAKnownFormIsAbsent) {
    TempDir dir;
    const std::string path =
        dir.write("app.json", R"({"nothing": null, "list": [1], "data": {"data": "%%%"}, "n": 3})");
    auto defaults = openDefaultsFile(path);
    EXPECT_EQ(defaults->value("nothing"), std::nullopt);
    EXPECT_EQ(defaults->value("list"), std::nullopt);
    EXPECT_EQ(defaults->value("data"), std::nullopt);
    EXPECT_EQ(defaults->doubleValue("n"), 3.0);
    // A number that is not finite is not stored; the other keys stay.
    defaults->setDouble("n", std::nan(""));
    // JSON has no way to write NaN, so the call leaves the earlier 3 in place.
    EXPECT_EQ(defaults->doubleValue("n"), 3.0);
}

TEST(Defaults, MemoryStoreKeepsTypesAndCountsChanges) {
    MemoryDefaults defaults;
    defaults.setDouble("x", 1.5);
    defaults.setBool("b", false);
    EXPECT_EQ(defaults.doubleValue("x"), 1.5);
    // A stored false differs from an absent value, which would compare unequal here.
    EXPECT_EQ(defaults.boolValue("b"), false);
    EXPECT_EQ(defaults.stringValue("x"), std::nullopt);
    defaults.remove("x");
    EXPECT_EQ(defaults.value("x"), std::nullopt);
    // Two sets and one remove make three; the reads in between do not count.
    EXPECT_EQ(defaults.writes(), 3);
}

TEST(AtomicFile, ReplacesTheWholeFileAndLeavesNothingBehindOnFailure) {
    TempDir dir;
    const std::string path = dir.write("file.json", "old");
    ASSERT_TRUE(writeFileAtomically(path, "new contents", 0640).has_value());
    EXPECT_EQ(TestSupport::fileContents(path), "new contents");
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // The process mask can be read only by setting it, so the lambda sets 0 and puts the old one
    // straight back. With a mask of 022 the file keeps 0640; with 077 it gets 0600.
    EXPECT_EQ(status.st_mode & 0777, 0640u & ~[] { mode_t m = ::umask(0); ::umask(m); return m; }());

    // A folder in the way: the rename fails, the temporary file is removed.
    dir.makeDirectory("taken/inner");
    auto refused = writeFileAtomically(dir.file("taken"), "x");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().operation, "rename");
    // The error names the target and not the temporary file, whose name would mean nothing to the
    // caller.
    EXPECT_EQ(refused.error().path, dir.file("taken"));
    EXPECT_NE(refused.error().description().find(dir.file("taken")), std::string::npos);
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"file.json", "taken"}));

    // A missing folder fails at the creation of the temporary file.
    auto missing = writeFileAtomically(dir.file("none/file"), "x");
    ASSERT_FALSE(missing.has_value());
    // The operation tells the failed step apart: "create" before anything was written, "rename" at
    // the end.
    EXPECT_EQ(missing.error().operation, "create");
    EXPECT_EQ(missing.error().code, ENOENT);
}
