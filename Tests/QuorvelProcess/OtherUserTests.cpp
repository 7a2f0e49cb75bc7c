// Processes of another user. Running as root, the readers see everything; a
// reader without privileges (a forked child of this test that drops to the
// user nobody) sees what Linux lets it see, and never another user's arguments.

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <sstream>

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "QuorvelProcess/ListeningSocketScanner.h"
#include "QuorvelProcess/ListeningSockets.h"
#include "QuorvelProcess/ProcessReader.h"
#include "QuorvelProcess/ProcessSampler.h"
#include "OnlySource.h"
#include "Support/ChildProcess.h"
#include "Support/LiveRequirement.h"
#include "WithoutFolderCounts.h"

using namespace QuorvelProcess;
using ProcessTesting::OnlySource;
using TestSupport::ChildProcess;

namespace {

// The same number also serves as the group id, both in startListener and in asNobody.
constexpr uid_t nobody = TestSupport::anotherUser.first;

// Reads the child's output up to its "ready" line and returns the port told on the way: "port
// 40123" loses its first five characters and gives 40123. The result is empty if the output ends
// before "ready", or if "ready" comes with no port line before it.
std::optional<std::uint16_t> readyPort(ChildProcess& child) {
    std::optional<std::uint16_t> port;
    while (auto line = child.readLine()) {
        if (line->starts_with("port ")) port = static_cast<std::uint16_t>(std::stoul(line->substr(5)));
        if (*line == "ready") return port;
    }
    return std::nullopt;
}

// Without asUser the child keeps the user of this test, which is root in the tests here. The
// secret travels as a command line argument, so a reader that shows it has read the child's
// arguments.
ChildProcess startListener(std::optional<uid_t> asUser, const std::string& secret) {
    auto options = ChildProcess::helper({"--listen", "127.0.0.1"}, {secret});
    if (asUser) options.asUser = std::pair{*asUser, static_cast<gid_t>(*asUser)};
    return ChildProcess(std::move(options));
}

// What the readers return depends on the credentials of the calling process, so facts() has to be
// called inside the body given to asNobody. It gives plain text because text is all that comes
// back through the pipe.
class Restricted {
public:
    explicit Restricted(std::int32_t pid) : pid_(pid) {}
    // Facts about pid as this process sees them, one "key=value" per line.
    std::string facts() const {
        std::ostringstream out;
        out << "bsdInfo=" << (ProcessReader::bsdInfo(pid_) ? "yes" : "no") << "\n";
        out << "arguments=" << (ProcessReader::arguments(pid_) ? "yes" : "no") << "\n";
        out << "usage=" << (ProcessReader::usage(pid_) ? "yes" : "no") << "\n";
        out << "path=" << (ProcessReader::executablePath(pid_) ? "yes" : "no") << "\n";
        out << "cwd=" << (ProcessReader::currentDirectory(pid_) ? "yes" : "no") << "\n";
        out << "descriptors=" << (ProcessReader::fileDescriptors(pid_) ? "yes" : "no") << "\n";
        out << "openFiles=" << (ProcessReader::openFiles(pid_) ? "yes" : "no") << "\n";
        out << "mappedFiles=" << (ProcessReader::mappedFiles(pid_) ? "yes" : "no") << "\n";
        // A count cannot tell a refusal from a process without listeners: the root child has one
        // listener, and the unprivileged reader still prints 0 for it.
        out << "listeners=" << ListeningSockets::read(pid_).size() << "\n";
        return out.str();
    }

private:
    std::int32_t pid_;
};

// The live process table, noting the processes whose start or descriptors a
// scan asked for. One that claims every process may be read makes a scan try
// every process, refused or not.
class NotingSource final : public ListeningSocketScanner::Source {
public:
    explicit NotingSource(bool claimsEveryProcess) : claimsEveryProcess_(claimsEveryProcess) {}
    std::vector<Platform::ListeningSocketRecord> table() const override { return live_->table(); }
    std::vector<std::int32_t> pids() const override { return live_->pids(); }
    std::optional<std::uint64_t> startStamp(std::int32_t pid) const override {
        note(pid);
        return live_->startStamp(pid);
    }
    std::optional<Platform::DescriptorFolder> descriptorFolder(std::int32_t pid, bool countByListing,
                                                               std::span<const std::int32_t> fds,
                                                               std::span<std::uint64_t> sockets) const override {
        // A call that neither counts by listing nor names descriptors is passed on without a note,
        // so it does not make the process count as looked into.
        if (countByListing || !fds.empty()) note(pid);
        return live_->descriptorFolder(pid, countByListing, fds, sockets);
    }
    std::optional<std::uint64_t> descriptorCount(std::int32_t pid) const override {
        note(pid);
        return live_->descriptorCount(pid);
    }
    // An empty answer names no owner as the limit of what can be read, so the scanner has no
    // ground to skip anyone. The live answer is what lets an unprivileged scan leave out other
    // users' processes.
    std::optional<std::uint32_t> onlyReadableOwner() const override {
        return claimsEveryProcess_ ? std::nullopt : live_->onlyReadableOwner();
    }
    std::optional<std::vector<Platform::DescriptorRecord>> descriptors(std::int32_t pid) const override {
        note(pid);
        return live_->descriptors(pid);
    }
    std::vector<std::uint64_t> descriptorSockets(std::int32_t pid, std::span<const std::int32_t> fds) const override {
        note(pid);
        return live_->descriptorSockets(pid, fds);
    }
    bool lookedInto(std::int32_t pid) const {
        const std::lock_guard lock(mutex_);
        return looked_.contains(pid);
    }

private:
    // Notes gather over the whole life of the source and are not cleared between passes, so a "no"
    // from lookedInto covers every scan made so far.
    void note(std::int32_t pid) const {
        const std::lock_guard lock(mutex_);
        looked_.insert(pid);
    }
    bool claimsEveryProcess_;
    std::shared_ptr<const Source> live_ = ListeningSocketScanner::liveSource();
    // Mutable, like the set it guards, because the Source methods that take notes are const. The
    // lock keeps the set whole if a scan calls them from several threads.
    mutable std::mutex mutex_;
    mutable std::set<std::int32_t> looked_;
};

// Runs body in a forked child that has dropped to nobody; returns its output.
std::optional<std::string> asNobody(const std::function<std::string()>& body) {
    // out[0] is the end the parent reads, out[1] the end the child writes. Close-on-exec keeps the
    // ends out of programs started later, since a stray copy of the write end would hold back the
    // end of file the parent reads for.
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    const pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    // The child leaves through _exit once body has returned, so the copies of the ChildProcess
    // objects that fork gave it are not destroyed here and the real children stay in the parent's
    // hands.
    if (pid == 0) {
        ::close(out[0]);
        // The order matters: supplementary groups, then group, then user. Once the user id is
        // dropped the process may no longer change its groups, and would keep root's. Exit code 3
        // becomes an empty result in the parent.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
            ::setresuid(nobody, nobody, nobody) != 0 || ::geteuid() != nobody) {
            ::_exit(3);
        }
        // body works on the forked copy of memory. Only the returned string gets back; a variable
        // it changes, or a test failure it records, stays in this child.
        const std::string text = body();
        std::size_t done = 0;
        while (done < text.size()) {
            // A pipe may take fewer bytes than offered, so the loop goes on from what was written:
            // of 5000 bytes with 4096 taken, the next call offers the remaining 904.
            const ssize_t n = ::write(out[1], text.data() + done, text.size() - done);
            if (n <= 0) ::_exit(4);
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(out[1]);
    std::string text;
    char buffer[4096];
    // The pipe is drained before waitpid. Waiting first could hang both sides: a child with more
    // text than the pipe holds blocks in write until someone reads. The read returns 0 once the
    // child, holder of the last write end, has ended.
    ssize_t n = 0;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0); // our own fork, reaped here
    // Text already read is dropped unless the child ended normally with code 0, so a cut-off
    // report is not compared as if it were whole.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return text;
}

} // namespace

// The counterpart to the restricted tests below: with root's rights the same kind of child gives
// up its arguments, usage, path and listener, so a "no" there comes from the missing rights and
// not from the child.
TEST(OtherUser, RootReadsAnotherUsersProcessWhole) {
    if (::geteuid() != 0) QV_LIVE_UNAVAILABLE("needs root to start a process as another user");
    ChildProcess child = startListener(nobody, "other-secret");
    const auto port = readyPort(child);
    ASSERT_TRUE(port) << "the child did not start as nobody";

    auto info = ProcessReader::bsdInfo(child.pid());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->uid, nobody);
    // The helper puts its own options first and the caller's words after "--", which is why the
    // secret comes last.
    EXPECT_EQ(ProcessReader::arguments(child.pid()),
              (std::vector<std::string>{ChildProcess::helperPath(), "--listen", "127.0.0.1", "--", "other-secret"}));
    EXPECT_TRUE(ProcessReader::usage(child.pid()));
    EXPECT_TRUE(ProcessReader::executablePath(child.pid()));
    const auto sockets = ListeningSockets::read(child.pid());
    ASSERT_EQ(sockets.size(), 1u);
    EXPECT_EQ(sockets[0].port, *port);
}

// One forked reader looks at two children that differ in owner and secret, so each "no" for root's
// child stands beside a "yes" for its own.
TEST(OtherUser, UnprivilegedReaderSeesOnlyWhatLinuxShowsAndNeverOthersArguments) {
    if (::geteuid() != 0) QV_LIVE_UNAVAILABLE("needs root to drop to another user");
    ChildProcess rootChild = startListener(std::nullopt, "root-secret");
    ChildProcess ownChild = startListener(nobody, "own-words");
    // Both children must be listening before the fork, or the listener counts could be taken too
    // early.
    ASSERT_TRUE(readyPort(rootChild));
    ASSERT_TRUE(readyPort(ownChild));
    const std::int32_t rootPid = rootChild.pid();
    const std::int32_t ownPid = ownChild.pid();

    auto seen = asNobody([&] {
        std::string text = "[root]\n" + Restricted(rootPid).facts() + "[own]\n" + Restricted(ownPid).facts();
        // The sampler is made inside the forked reader so that its reads run as nobody. With just
        // the two pids in its source, the hidden and listed counts are exact whatever else runs on
        // the machine.
        ProcessSampler sampler(std::make_shared<OnlySource>(std::vector<std::int32_t>{rootPid, ownPid}),
                               MachClock::current());
        auto sample = sampler.sample();
        text += "[sampler]\nhidden=" + std::to_string(sample.hidden) +
                "\nlisted=" + std::to_string(sample.processes.size()) + "\n";
        return text;
    });
    ASSERT_TRUE(seen) << "the forked reader could not drop privileges";
    // Root's child still answers bsdInfo, so a refused process stays distinct from one that is
    // gone. The sampler counts it as hidden and does not list it: two pids in, one hidden, one
    // listed.
    EXPECT_EQ(*seen,
              "[root]\n"
              "bsdInfo=yes\narguments=no\nusage=no\npath=no\ncwd=no\ndescriptors=no\nopenFiles=no\nmappedFiles=no\n"
              "listeners=0\n"
              "[own]\n"
              "bsdInfo=yes\narguments=yes\nusage=yes\npath=yes\ncwd=yes\ndescriptors=yes\nopenFiles=yes\n"
              "mappedFiles=yes\nlisteners=1\n"
              "[sampler]\nhidden=1\nlisted=1\n");
}

// Compares a scanner that skips other users' processes with one that tries them all. Equal rows
// show that skipping loses nothing this account could have found.
TEST(OtherUser, AnUnprivilegedScanSkipsOtherUsersProcessesAndListsTheSameRows) {
    if (::geteuid() != 0) QV_LIVE_UNAVAILABLE("needs root to drop to another user");
    ChildProcess rootChild = startListener(std::nullopt, "root-secret");
    ChildProcess ownChild = startListener(nobody, "own-words");
    const auto rootPort = readyPort(rootChild);
    const auto ownPort = readyPort(ownChild);
    ASSERT_TRUE(rootPort && ownPort);
    const std::int32_t rootPid = rootChild.pid();
    const std::int32_t ownPid = ownChild.pid();
    // The socket ids are taken here, while still root, because nobody could not read them from
    // root's child. The forked reader uses them to pick out its rows.
    const auto rootSockets = ListeningSockets::read(rootPid);
    const auto ownSockets = ListeningSockets::read(ownPid);
    ASSERT_EQ(rootSockets.size(), 1u);
    ASSERT_EQ(ownSockets.size(), 1u);
    const std::uint64_t rootSocket = rootSockets[0].socketID;
    const std::uint64_t ownSocket = ownSockets[0].socketID;

    auto seen = asNobody([&] {
        // The rows of the two children's ports, one line each, sorted.
        const auto rows = [&](const ListeningSockets::Scan& scan) {
            // Only sockets that passed ours get here, so a port other than root's child's must be
            // the own child's.
            const auto name = [&](std::uint16_t port) { return port == *rootPort ? "root's port" : "own port"; };
            std::vector<std::string> lines;
            // By socket, not by port: another test's listener may share the port number.
            const auto ours = [&](const auto& socket) {
                return socket.socketID == rootSocket || socket.socketID == ownSocket;
            };
            for (const auto& socket : scan.held) {
                if (!ours(socket)) continue;
                // A holder other than the two children is printed as "another", so a wrongly named
                // holder shows up in the compared text.
                const std::string who = socket.pid == ownPid ? "own" : socket.pid == rootPid ? "root's" : "another";
                lines.push_back(std::string(name(socket.port)) + " held by " + who + " child");
            }
            for (const auto& socket : scan.unheld) {
                if (ours(socket)) {
                    lines.push_back(std::string(name(socket.port)) + " held by no readable process");
                }
            }
            // Sorting takes the scan's order out of the comparison; "own port" then comes before
            // "root's port".
            std::sort(lines.begin(), lines.end());
            std::string text;
            for (const auto& line : lines) text += line + "\n";
            return text;
        };
        auto skipping = std::make_shared<NotingSource>(false);
        auto trying = std::make_shared<NotingSource>(true);
        // Each scanner has its own source, so that the notes of the one that tries every process
        // do not mix with those of the one that skips.
        ListeningSocketScanner skippingScanner(1, skipping);
        ListeningSocketScanner tryingScanner(1, trying);
        std::string text;
        // The second pass runs on the same scanners, so it also covers what they carry over from
        // the first.
        for (int pass = 1; pass <= 2; ++pass) {
            const std::string skipped = rows(skippingScanner.scan());
            const std::string tried = rows(tryingScanner.scan());
            // If the rows differ, both versions go into the text, the one from trying every
            // process first, and the failed comparison shows them.
            text += "pass " + std::to_string(pass) + (skipped == tried ? ": rows as when trying every process\n"
                                                                       : ": rows differ\n" + tried) + skipped;
        }
        // Only the skipping source is asked. The own child's "yes" proves that notes are taken at
        // all, without which the "no" for root's child would mean little.
        text += std::string("root's child looked into: ") + (skipping->lookedInto(rootPid) ? "yes" : "no") + "\n";
        text += std::string("own child looked into: ") + (skipping->lookedInto(ownPid) ? "yes" : "no") + "\n";
        text += std::string("other users' processes skipped: ") +
                (skippingScanner.lastPass().skipped > 0 ? "yes" : "no") + "\n";
        return text;
    });
    ASSERT_TRUE(seen) << "the forked reader could not drop privileges";
    EXPECT_EQ(*seen,
              "pass 1: rows as when trying every process\n"
              "own port held by own child\nroot's port held by no readable process\n"
              "pass 2: rows as when trying every process\n"
              "own port held by own child\nroot's port held by no readable process\n"
              "root's child looked into: no\nown child looked into: yes\nother users' processes skipped: yes\n");
}

namespace {

// Drops the lines before the wanted one, so a caller must ask for lines in the order the child
// prints them. False means the output ended first.
bool lineUntil(ChildProcess& child, const std::string& last) {
    while (auto line = child.readLine()) {
        if (*line == last) return true;
    }
    return false;
}

} // namespace

// Root's listener passes from a root process (giver) to one of nobody's (receiver) over a local
// connection, while one unprivileged scanner watches. The stages are: held by a process it cannot
// read, held by none, then held by one it can read.
TEST(OtherUser, AnUnprivilegedScanNamesItsOwnProcessThatTookRootsListenerAtTheNextPassItsCountRises) {
    if (::geteuid() != 0) QV_LIVE_UNAVAILABLE("needs root to drop to another user");
    const std::pair<std::string, std::shared_ptr<const ListeningSocketScanner::Source>> ways[] = {
        {"counts as this kernel tells them", ListeningSocketScanner::liveSource()},
        {"no count in the folders' size", std::make_shared<ProcessTesting::WithoutFolderCounts>()},
    };
    // Both sources must lead to the same outcome, though they supply descriptor counts by
    // different means.
    for (const auto& [way, source] : ways) {
        // At a higher count (the descriptor taken, nothing closed), and at an
        // unchanged one (the connection it came over closed): the listener
        // never had a holder this account could read, so only the count, or
        // the next walk over every process, tells.
        for (const bool closesConnection : {false, true}) {
            SCOPED_TRACE(way + (closesConnection ? ": at an unchanged count" : ": at a higher count"));
            // Holds this test's pid and the variant, so that test runs side by side do not meet on
            // one name.
            const std::string hand = "@qv-hand-" + std::to_string(::getpid()) + (closesConnection ? "-1" : "-0");
            std::vector<std::string> steps{"--local-listen", hand, "--say", "bound", "--accept-local", "--wait-line",
                                           "--receive-descriptor"};
            // Taking the listener adds one descriptor and closing the connection removes one: a
            // receiver with n goes to n + 1 and back to n. "swapped" is printed after both, so no
            // scan falls between them.
            if (closesConnection) steps.insert(steps.end(), {"--close-local", "--say", "swapped"});
            auto receiverOptions = ChildProcess::helper(steps);
            receiverOptions.asUser = TestSupport::anotherUser;
            ChildProcess receiver(std::move(receiverOptions));
            // The giver connects to this name, so it must not start before the receiver has bound
            // it.
            ASSERT_TRUE(lineUntil(receiver, "bound"));
            ChildProcess giver(ChildProcess::helper({"--listen", "127.0.0.1", "--connect-local", hand, "--say",
                                                     "started", "--wait-line", "--send-listener",
                                                     "--parent-closes-listeners"}));
            const auto started = giver.readLine();
            ASSERT_TRUE(started && started->starts_with("port "));
            const auto port = static_cast<std::uint16_t>(std::stoul(started->substr(5)));
            // The connection must be up on both sides before the first scan. Otherwise its own
            // descriptor would raise the receiver's count later and be taken for the listener's
            // arrival.
            ASSERT_TRUE(lineUntil(giver, "started") && lineUntil(receiver, "accepted"));
            const std::int32_t receiverPid = receiver.pid();

            // The forked reader drives both children through the pipe ends it inherited, which
            // lets it scan between the steps. The parent leaves those pipes alone meanwhile.
            auto seen = asNobody([&] {
                // Where the root's listener is: "unheld", "receiver" or "elsewhere".
                const auto where = [&](const ListeningSockets::Scan& scan) -> std::string {
                    // By address too: another test's ::1 listener may have the same port number.
                    const auto ours = [&](const auto& socket) {
                        return socket.port == port && socket.address == "127.0.0.1";
                    };
                    // Held rows are searched first, so "unheld" is given only when no holder was
                    // named.
                    for (const auto& socket : scan.held) {
                        if (ours(socket)) return socket.pid == receiverPid ? "receiver" : "elsewhere";
                    }
                    for (const auto& socket : scan.unheld) {
                        if (ours(socket)) return "unheld";
                    }
                    return "not listed";
                };
                // One scanner serves all the stages, because a change in a count shows only
                // against an earlier pass.
                ListeningSocketScanner scanner(1, source);
                std::string text = "before: " + where(scanner.scan()) + "\n";
                if (!giver.writeInput("\n") || !lineUntil(giver, "closed")) return text + "not sent\n";
                // The giver has closed its copy and the receiver has not yet taken the message.
                // The descriptor waiting in the connection keeps the socket listening, though no
                // process holds it.
                text += "in flight: " + where(scanner.scan()) + "\n";
                if (!receiver.writeInput("\n") || !lineUntil(receiver, closesConnection ? "swapped" : "received")) {
                    return text + "not received\n";
                }
                // Passes until it is named, at most up to the next walk.
                std::size_t passes = 1;
                // The scan runs before passes is tested, so passes is the number of the scan that
                // found the receiver: 1 if the first did, 3 if two missed it. After fullWalkEvery
                // misses one more scan is made, but its count is already past the limit and is
                // reported as too late.
                while (where(scanner.scan()) != "receiver" && passes <= ListeningSocketScanner::fullWalkEvery) {
                    ++passes;
                }
                text += "named by the receiver ";
                if (passes == 1) return text + "at the next pass\n";
                if (passes <= ListeningSocketScanner::fullWalkEvery) return text + "by the next walk\n";
                return text + "not even by the next walk\n";
            });
            ASSERT_TRUE(seen) << "the forked reader could not drop privileges";
            // At an unchanged count a walk started by another change (a
            // listener of another test) may name it sooner.
            const std::string named = "before: unheld\nin flight: unheld\nnamed by the receiver ";
            if (closesConnection && *seen == named + "at the next pass\n") continue;
            // A higher count has to be noticed at once; an unchanged one may wait for the walk
            // that ignores counts.
            EXPECT_EQ(*seen, named + (closesConnection ? "by the next walk\n" : "at the next pass\n"));
        }
    }
}
