/*
 * Checks how the processes using a file or folder are found: by open files, mapped files, working
 * folder, arguments and executable. Most tests start a real child that holds an entry in a chosen
 * way, wait until it reports ready, and then look for its pid in the result. They do not compare
 * whole lists, because other processes of the machine may appear in them. Open files are read
 * during the check itself, while mapped files come from a snapshot that the caller takes
 * beforehand and that goes stale after ten seconds.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "Common/PathText.h"
#include "QuorvelProcess/ProcessReader.h"
#include "QuorvelSafety/InUseChecker.h"
#include "Support/ChildProcess.h"
#include "Support/TempDir.h"
#include "Support/LiveRequirement.h"

using QuorvelProcess::FileIdentity;
using QuorvelProcess::ProcessReader;
using QuorvelSafety::InUseChecker;
using QuorvelSafety::InUseReport;
using QuorvelSafety::MappedFilesSnapshot;
using QuorvelSafety::PathCanonicalizer;
using QuorvelSafety::ProcessUse;
using TestSupport::ChildOptions;
using TestSupport::ChildProcess;
using TestSupport::TempDir;

namespace QuorvelSafety {
// GoogleTest finds this function by the namespace of its argument, so it has to stand in
// QuorvelSafety; failure messages then show name and pid instead of raw bytes.
void PrintTo(const ProcessUse& use, std::ostream* out) {
    *out << use.name << " (pid " << use.pid << ")";
}
} // namespace QuorvelSafety

namespace {

using namespace std::chrono_literals;

// A python child that opens the files of QV_OPEN and maps (then closes) the
// files of QV_MAP, both lists separated by ":". The paths reach it through
// its environment, so neither its arguments nor its working folder name them.
const char* const holderScript = R"PY(
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
libc.mmap.restype = ctypes.c_void_p
libc.mmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_long]
held = [os.open(p, os.O_RDONLY) for p in os.environ.get("QV_OPEN", "").split(":") if p]
for p in [p for p in os.environ.get("QV_MAP", "").split(":") if p]:
    fd = os.open(p, os.O_RDONLY)
    if libc.mmap(None, 1, 1, 1, fd, 0) in (None, ctypes.c_void_p(-1).value):
        sys.exit(3)
    os.close(fd)
print("ready", flush=True)
sys.stdin.read()
)PY";

// Waits for the child's "ready" line.
void awaitReady(ChildProcess& child) {
    // A check made before this line arrives could run before the child has opened or mapped its
    // files. The limits of 20 lines and 20 seconds for each keep a broken child from hanging the
    // tests.
    for (int lines = 0; lines < 20; ++lines) {
        const std::optional<std::string> line = child.readLine(20s);
        ASSERT_TRUE(line) << "the child did not get ready";
        if (*line == "ready") {
            return;
        }
    }
    FAIL() << "no ready line";
}

// Starts the script above with the two path lists and returns once the files are held. The script
// then blocks reading its input, so they stay held while that input is open. Paths must not
// contain ":", which separates them; an empty list gives an empty value that the script skips.
std::unique_ptr<ChildProcess> holder(const std::vector<std::string>& open, const std::vector<std::string>& map) {
    auto join = [](const std::vector<std::string>& paths) {
        std::string text;
        for (const std::string& path : paths) {
            text += (text.empty() ? "" : ":") + path;
        }
        return text;
    };
    ChildOptions options = ChildProcess::python(holderScript);
    options.environment = std::vector<std::string>{"QV_OPEN=" + join(open), "QV_MAP=" + join(map)};
    // A working folder inside the tree would count as a use of its own and hide whether the
    // descriptor or mapping was found.
    options.workingDirectory = "/";
    auto child = std::make_unique<ChildProcess>(std::move(options));
    awaitReady(*child);
    return child;
}

// The compiled helper with free arguments, in a working folder.
std::unique_ptr<ChildProcess> namer(const std::string& workingFolder, const std::vector<std::string>& arguments) {
    // The free arguments are passed apart from the helper's own options, as text for the checker
    // to find in the process's argument list.
    ChildOptions options = ChildProcess::helper({}, arguments);
    options.workingDirectory = workingFolder;
    auto child = std::make_unique<ChildProcess>(std::move(options));
    awaitReady(*child);
    return child;
}

ProcessUse useOf(const ChildProcess& child) {
    const std::optional<ProcessReader::BSDInfo> info = ProcessReader::bsdInfo(child.pid());
    // If the process cannot be read the name becomes "?", and a comparison with a properly named
    // use then fails, since equality covers the name as well as the pid.
    return ProcessUse(child.pid(), info ? info->name : "?");
}

// Counts by pid alone, so a process listed twice under different names would show as 2.
long countOf(const InUseReport& report, std::int32_t pid) {
    return std::count_if(report.users.begin(), report.users.end(),
                         [pid](const ProcessUse& use) { return use.pid == pid; });
}

class InUseCheckerTest : public ::testing::Test {
  protected:
    InUseCheckerTest() {
        data = temp.write("tree/data.bin", std::string(8192, 'd'));
        alias = temp.file("tree/alias.bin");
        // Constructors cannot use the ASSERT macros, which return from the function, so a failed
        // link is only recorded here.
        EXPECT_EQ(::link(data.c_str(), alias.c_str()), 0);
        dataIdentity = *FileIdentity::of(data);
    }

    // The identity is read from the path at the time of the call. Without a snapshot argument
    // mapped files play no part, so a test sees only what the live check finds.
    InUseReport check(const std::string& path, bool isDirectory,
                      const MappedFilesSnapshot& mapped = MappedFilesSnapshot::empty()) const {
        return InUseChecker::check(path, *FileIdentity::of(path), isDirectory, mapped, PathCanonicalizer::shared());
    }

    TempDir temp{"qv-inuse-"};
    std::string data;
    std::string alias; // a hard link: the same file under another name
    FileIdentity dataIdentity;
};

TEST(InUseReport, reasonNamesThreeUsersAndCountsTheRest) {
    const std::vector<ProcessUse> five{{812, "node"}, {907, "make"}, {66, "zsh"}, {70, "vim"}, {71, "less"}};
    const std::pair<std::size_t, const char*> cases[] = {
        {0, "In use by "},
        {1, "In use by node (pid 812)"},
        {3, "In use by node (pid 812), make (pid 907), zsh (pid 66)"},
        {4, "In use by node (pid 812), make (pid 907), zsh (pid 66) and 1 more"},
        {5, "In use by node (pid 812), make (pid 907), zsh (pid 66) and 2 more"},
    };
    for (const auto& [count, text] : cases) {
        // Takes the first count users and 7 unchecked processes, a number that must not show in
        // the text. With 5 users three are named and the other 5 - 3 = 2 are only counted.
        const InUseReport report({five.begin(), five.begin() + static_cast<long>(count)}, 7);
        EXPECT_EQ(report.reason(), text);
        EXPECT_EQ(report.isInUse(), count > 0);
    }
    EXPECT_FALSE(InUseReport({}, 3).isInUse()) << "unchecked processes play no part";
}

TEST(InUseReport, processUseKeyedForm) {
    const ProcessUse use(812, "node");
    EXPECT_EQ(use.toJson(), Common::Json::parse(R"({"pid":812,"name":"node"})"));
    EXPECT_EQ(ProcessUse::fromJson(use.toJson()), use);
    EXPECT_FALSE(ProcessUse::fromJson(Common::Json::parse(R"({"pid":812})")));
    EXPECT_FALSE(ProcessUse::fromJson(Common::Json::parse(R"({"name":"node"})")));
    // A pid given as a string is refused, not converted.
    EXPECT_FALSE(ProcessUse::fromJson(Common::Json::parse(R"({"pid":"812","name":"node"})")));
}

TEST(MappedFilesSnapshot, goesStaleAfterItsAge) {
    const auto t = MappedFilesSnapshot::Clock::now();
    const MappedFilesSnapshot snapshot(t, {});
    EXPECT_FALSE(snapshot.isStale(t));
    // A time before the snapshot was taken gives a negative age, which counts as fresh. The limit
    // itself is inclusive: exactly 10 s is still fresh and one millisecond more is not.
    EXPECT_FALSE(snapshot.isStale(t - 1h));
    EXPECT_FALSE(snapshot.isStale(t + 10s));
    EXPECT_TRUE(snapshot.isStale(t + 10s + 1ms));
    EXPECT_TRUE(snapshot.isStale(t + 24h));
    EXPECT_EQ(MappedFilesSnapshot::maxAge, 10s);

    EXPECT_TRUE(MappedFilesSnapshot::empty().byProcess().empty());
    EXPECT_FALSE(MappedFilesSnapshot::empty().isStale(t + 24h * 365 * 100)) << "the empty snapshot never goes stale";
    // The largest time point would also reveal an age computed by a subtraction that overflows.
    EXPECT_FALSE(MappedFilesSnapshot::empty().isStale(MappedFilesSnapshot::Clock::time_point::max()));
}

TEST_F(InUseCheckerTest, childHoldingTheFileOpenUnderAnotherName) {
    const auto child = holder({alias}, {});
    // The test opens the file itself, so that leaving out the own process is really put to the
    // test. The descriptor has to stay open until the check is done.
    const int own = ::open(data.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(own, 0);
    const InUseReport report = check(data, false);
    ::close(own);
    // The child opened the alias while the check asks about the other name, so the two can only
    // have met through the shared inode.
    EXPECT_EQ(countOf(report, child->pid()), 1);
    EXPECT_EQ(countOf(report, ::getpid()), 0) << "the checking process is never a user";
    EXPECT_NE(std::find(report.users.begin(), report.users.end(), useOf(*child)), report.users.end());
    EXPECT_TRUE(report.isInUse());

    // A file beside the held one serves as the counterexample: sharing a folder is no use.
    const std::string other = temp.write("tree/other.bin", "x");
    EXPECT_EQ(countOf(check(other, false), child->pid()), 0);
}

TEST_F(InUseCheckerTest, fileMatchesByIdentityFolderAlsoByPath) {
    const std::string inner = temp.write("tree/pkg/inner/file.txt", "x");
    // This name begins with the full path of data.bin, so a bare comparison of path beginnings
    // would wrongly report the child as a user of data.bin.
    const std::string sibling = temp.write("tree/data.bin.bak", "x");
    const auto child = holder({inner, sibling}, {});
    // The open file's identity differs from the folder's, so the match has to come from its path
    // lying below the folder.
    EXPECT_EQ(countOf(check(temp.file("tree/pkg"), true), child->pid()), 1) << "a file open below the folder";
    EXPECT_EQ(countOf(check(temp.file("tree/pkg/inner"), true), child->pid()), 1);
    EXPECT_EQ(countOf(check(data, false), child->pid()), 0)
        << "a plain file is matched by identity only, not by the paths of other files";
    EXPECT_EQ(countOf(check(temp.file("tree/pkg/inner/file"), false), child->pid()), 0);
}

TEST_F(InUseCheckerTest, mappedFilesComeFromTheSnapshot) {
    const std::string library = temp.write("tree/lib/libx.so", std::string(4096, 'l'));
    // The script closes each descriptor after mapping, and the mapping outlives it, so the
    // descriptor table no longer shows these files.
    const auto child = holder({}, {alias, library});
    EXPECT_EQ(countOf(check(data, false), child->pid()), 0) << "mapped, not open: invisible without a snapshot";

    const auto now = MappedFilesSnapshot::Clock::now();
    // The caller supplies the time, which is stored as given and sets the start of the ten
    // seconds. The pid is that of the process to leave out, as the loop below confirms.
    const MappedFilesSnapshot snapshot = MappedFilesSnapshot::take(now, ::getpid());
    EXPECT_EQ(snapshot.takenAt(), now);
    EXPECT_FALSE(snapshot.isStale(now + 10s));
    EXPECT_TRUE(snapshot.isStale(now + 10s + 1ms));
    for (const MappedFilesSnapshot::Entry& entry : snapshot.byProcess()) {
        EXPECT_NE(entry.use.pid, ::getpid());
        // A process without mapped files gets no entry at all, not an empty one.
        EXPECT_FALSE(entry.files.empty());
    }
    const InUseReport report = check(data, false, snapshot);
    ASSERT_EQ(countOf(report, child->pid()), 1);
    EXPECT_NE(std::find(report.users.begin(), report.users.end(), useOf(*child)), report.users.end());
    // Again found by path, as with open files: the library is below the folder but has another
    // identity.
    EXPECT_EQ(countOf(check(temp.file("tree/lib"), true, snapshot), child->pid()), 1) << "mapped below the folder";
}

TEST_F(InUseCheckerTest, eachProcessIsListedOnce) {
    // The child both keeps a descriptor and has a mapping of the same file, so it is found by two
    // routes and must still be listed once.
    const auto child = holder({data}, {data});
    const auto now = MappedFilesSnapshot::Clock::now();
    EXPECT_EQ(countOf(check(data, false, MappedFilesSnapshot::take(now, ::getpid())), child->pid()), 1);

    // A snapshot entry of a process already found is skipped whatever its name;
    // an entry of a process not otherwise found is listed with its recorded name.
    const ProcessReader::VnodeRef file(data, dataIdentity);
    // The invented pids lie far above the Linux maximum of 4,194,304, so no running process can
    // have them. The first entry repeats the live child under a false name, the second matches by
    // file, and the third names an unrelated file.
    const MappedFilesSnapshot recorded(now, {{ProcessUse(child->pid(), "renamed"), {file}},
                                             {ProcessUse(999'999'999, "gone"), {file}},
                                             {ProcessUse(999'999'998, "unrelated"), {{"/x", FileIdentity(1, 2)}}}});
    const InUseReport report = check(data, false, recorded);
    EXPECT_EQ(countOf(report, child->pid()), 1);
    EXPECT_EQ(std::count(report.users.begin(), report.users.end(), ProcessUse(child->pid(), "renamed")), 0);
    // Users known only from the snapshot follow those found live, so this one comes last.
    EXPECT_EQ(report.users.back(), ProcessUse(999'999'999, "gone"));
    EXPECT_EQ(countOf(report, 999'999'998), 0);
}

TEST_F(InUseCheckerTest, workingFolderInsideTheFolder) {
    const std::string source = temp.makeDirectory("tree/proj/src");
    // With no arguments given, the working folder is what ties this child to the tree. It counts
    // for the folder itself and for the folders around it, as the next checks show.
    const auto child = namer(source, {});
    EXPECT_EQ(countOf(check(temp.file("tree/proj"), true), child->pid()), 1);
    EXPECT_EQ(countOf(check(source, true), child->pid()), 1);
    EXPECT_EQ(countOf(check(temp.file("tree"), true), child->pid()), 1);
    EXPECT_EQ(countOf(check(data, false), child->pid()), 0);
}

TEST_F(InUseCheckerTest, argumentsThatNameTheEntry) {
    const std::string project = temp.makeDirectory("tree/proj");
    temp.makeDirectory("tree/proj/src");
    temp.makeDirectory("tree/proj/node_modules");
    const std::string notes = temp.write("tree/notes.txt", "x");
    ASSERT_EQ(::symlink(data.c_str(), temp.file("tree/link-to-data").c_str()), 0);
    // Each argument stands for one way of naming an entry: a full path, a longer path with the
    // same beginning, an option with a value, a link, a relative path with a slash, and two bare
    // names.
    const auto child = namer(project, {notes, temp.file("tree/project2"), "--out=" + temp.file("tree/opt/x"),
                                       temp.file("tree/link-to-data"), "src/app.js", "node_modules", "app.js"});
    EXPECT_EQ(countOf(check(notes, false), child->pid()), 1) << "found by a full check too";

    std::vector<std::uint8_t> buffer;
    // All the queries share one buffer, as a loop over many processes would, and its size is
    // checked at the end.
    auto uses = [&](const std::string& path) { return InUseChecker::usesByArguments(child->pid(), path, buffer); };
    EXPECT_TRUE(uses(notes));
    EXPECT_TRUE(uses(temp.file("tree/proj"))) << "the working folder, and a plain substring of a longer path";
    EXPECT_TRUE(uses(temp.file("tree/opt"))) << "an option whose value holds the path";
    // The argument's text does not contain this path; it matches only once the link is resolved.
    EXPECT_TRUE(uses(data)) << "an argument that is a link to it";
    // Joined to the working folder, "src/app.js" becomes a path ending in tree/proj/src/app.js,
    // which contains the folder asked about.
    EXPECT_TRUE(uses(temp.file("tree/proj/src"))) << "a relative argument under the working folder";
    EXPECT_TRUE(uses(temp.file("tree/proj/node_modules")));
    // The two bare names come out differently: node_modules, which exists as a folder there,
    // matches above, while app.js, for which no entry was made, does not.
    EXPECT_FALSE(uses(temp.file("tree/proj/app.js"))) << "a bare name is not joined to the working folder";
    EXPECT_FALSE(uses(temp.file("tree/other")));
    EXPECT_TRUE(uses(Common::deletingLastPathComponent(ChildProcess::helperPath()))) << "its executable";
    EXPECT_EQ(buffer.size(), ProcessReader::argumentsBufferSize()) << "the caller's buffer is grown and kept";
    EXPECT_FALSE(InUseChecker::usesByArguments(999'999'999, notes, buffer)) << "a process that does not exist";
}

TEST_F(InUseCheckerTest, openFileSnapshotForManyQueries) {
    const std::string inner = temp.write("tree/App.app/Contents/binary", "x");
    // Alias and data are one file under two names, so the child holds two descriptors with one
    // identity, plus a file inside a package folder.
    const auto child = holder({alias, data, inner}, {});
    // Reads the open files once, so that many entries can then be looked up without reading the
    // processes again.
    const InUseChecker::OpenFiles snapshot = InUseChecker::openFileSnapshot(::getpid());
    const ProcessUse use = useOf(*child);

    const auto users = snapshot.users(dataIdentity, data, false);
    EXPECT_EQ(std::count(users.begin(), users.end(), use), 1) << "two descriptors, one use";
    // The path list, unlike the answer above, keeps one record for each name under which the file
    // was opened.
    EXPECT_EQ(std::count(snapshot.byPath.begin(), snapshot.byPath.end(), std::pair{alias, use}), 1);
    EXPECT_EQ(std::count(snapshot.byPath.begin(), snapshot.byPath.end(), std::pair{data, use}), 1);

    const std::string package = temp.file("tree/App.app");
    const FileIdentity packageIdentity = *FileIdentity::of(package);
    // The flag decides whether files below the path count. The child holds only the binary inside
    // the package, so it is a user with the flag and not without it, where identity alone is
    // compared.
    const auto asPackage = snapshot.users(packageIdentity, package, true);
    EXPECT_EQ(std::count(asPackage.begin(), asPackage.end(), use), 1);
    const auto notPackage = snapshot.users(packageIdentity, package, false);
    EXPECT_EQ(std::count(notPackage.begin(), notPackage.end(), use), 0);
    for (const auto& [path, pathUse] : snapshot.byPath) {
        EXPECT_NE(pathUse.pid, ::getpid());
    }
    // A default-constructed snapshot has no users for anything, even with the flag set.
    EXPECT_TRUE(InUseChecker::OpenFiles().users(dataIdentity, data, true).empty());
}

TEST_F(InUseCheckerTest, processesThatCannotBeReadAreCountedNotListed) {
    if (::geteuid() != 0) {
        QV_LIVE_UNAVAILABLE("needs root to run the check as another user");
    }
    const auto child = holder({data}, {});
    // Establishes first that root does see the child; otherwise its absence below would prove
    // nothing.
    ASSERT_EQ(countOf(check(data, false), child->pid()), 1);
    // The same check as the unprivileged user 65534, who cannot read this child.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The user ID is dropped last, since the two calls before it need root.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0) {
            ::_exit(9);
        }
        // Calls the checker directly with the identity read earlier. The fixture's helper would
        // look it up again from the path, which this user may not be able to reach.
        const InUseReport report =
            InUseChecker::check(data, dataIdentity, false, MappedFilesSnapshot::empty(), PathCanonicalizer::shared());
        ::_exit(countOf(report, child->pid()) == 0 && report.uncheckedProcesses > 0 ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

} // namespace
