/*
 * Checks how mount table text becomes entries, how a path is matched to its mount, and which file
 * system types count as ones that may not answer. The parsing and lookup tests share one constant
 * text, so a line added there changes the expected list and may change the mount found for a path.
 * The later tests leave that text: one asks the running process's own table, the other starts
 * child processes that report whether a path exists.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Linux/MountTable.h"
#include "Platform/Linux/StatChild.h"
#include "Support/TempDir.h"

using Platform::Linux::MountEntry;
using Platform::Linux::MountTable;

namespace {

// Lines as /proc/self/mountinfo writes them: optional tags before " - ",
// blanks, tabs, newlines and backslashes in paths as octal escapes.
const char* const mountinfo =
    "21 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "22 21 0:5 / /proc rw,nosuid - proc proc rw\n"
    "30 21 0:40 / /home/me/remote rw,nosuid,nodev master:7 - fuse.sshfs me@host:/srv rw,user_id=0\n"
    "31 21 0:41 / /mnt/nfs rw - nfs4 server:/export rw,vers=4.2\n"
    "32 31 8:2 / /mnt/nfs/local rw - ext4 /dev/sda2 rw\n"
    "33 21 0:42 / /mnt/My\\040Share rw - cifs //nas/share rw\n"
    "34 21 0:43 / /media/usb rw - fuseblk /dev/sdb1 rw\n"
    "35 21 0:44 / /net rw - autofs auto.net rw\n"
    "36 21 0:45 / /srv/tab\\011and\\134slash rw - 9p share rw\n"
    "37 21 0:46 / /tmp rw shared:4 master:2 - tmpfs tmpfs rw\n"
    "38 37 0:47 / /tmp/x rw - fuse /dev/fuse rw\n"
    "39 37 0:48 / /tmp/x rw - ext4 /dev/sdc1 rw\n"
    "garbage line\n"
    "40 21 0:49 / relative rw - nfs a:/b rw\n"
    "41 21 0:50 / /short rw\n";

} // namespace

TEST(MountTable, ReadsMountPointsAndTypesUnescaped) {
    // Fifteen lines go in and twelve entries come out: the garbage line, the mount point without a
    // leading slash and the line without " - " are dropped, and parsing goes on past them.
    const MountTable table = MountTable::parse(mountinfo);
    std::vector<std::pair<std::string, std::string>> read;
    for (const auto& entry : table.entries()) read.emplace_back(entry.mountPoint, entry.type);
    // The order is compared too, and both mounts on /tmp/x stay in the list, since a lookup needs
    // to know which came later.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"/", "ext4"},
        {"/proc", "proc"},
        {"/home/me/remote", "fuse.sshfs"},
        {"/mnt/nfs", "nfs4"},
        {"/mnt/nfs/local", "ext4"},
        {"/mnt/My Share", "cifs"},
        {"/media/usb", "fuseblk"},
        {"/net", "autofs"},
        {"/srv/tab\tand\\slash", "9p"},
        {"/tmp", "tmpfs"},
        {"/tmp/x", "fuse"},
        {"/tmp/x", "ext4"},
    };
    EXPECT_EQ(read, expected);
    // The id is the first field of the line: entry 2 comes from the third line, which starts with
    // 30.
    EXPECT_EQ(table.entries()[2].id, 30U);
}

TEST(MountTable, TellsTheMountOfAPathAndWhetherItMayNotAnswer) {
    const MountTable table = MountTable::parse(mountinfo);
    struct Case {
        std::string path;
        std::string mountPoint;
        bool mayNotAnswer;
    };
    // The deepest mount holding the path decides: /mnt/nfs/local/shop lies below /, /mnt/nfs and
    // /mnt/nfs/local, and gets the last. Paths are taken literally, so one spelled with \040
    // misses the unescaped mount point and falls to the root.
    const std::vector<Case> cases = {
        {"/home/me/code/app", "/", false},
        {"/home/me/remote", "/home/me/remote", true},
        {"/home/me/remote/app/src", "/home/me/remote", true},
        {"/home/me/remotely/app", "/", false}, // a longer name, not below the mount
        {"/mnt/nfs/shop", "/mnt/nfs", true},
        {"/mnt/nfs/local/shop", "/mnt/nfs/local", false}, // a local mount below a network one
        {"/mnt/My Share/doc", "/mnt/My Share", true},
        {"/mnt/My\\040Share/doc", "/", false},
        {"/media/usb/x", "/media/usb", true},
        {"/net/host/export", "/net", true},
        {"/srv/tab\tand\\slash/p", "/srv/tab\tand\\slash", true},
        {"/tmp/x/y", "/tmp/x", false}, // the later mount on the same point covers the earlier
        {"/tmp/y", "/tmp", false},
        {"/proc/1/cwd", "/proc", false},
    };
    for (const auto& c : cases) {
        const MountEntry* mount = table.mountOf(c.path);
        // Stops here on null, as the entry is dereferenced next.
        ASSERT_NE(mount, nullptr) << c.path;
        EXPECT_EQ(mount->mountPoint, c.mountPoint) << c.path;
        EXPECT_EQ(MountTable::mayNotAnswer(mount->type), c.mayNotAnswer) << c.path;
    }
    // An empty table has no root entry to fall back on, so even an absolute path gets null.
    EXPECT_EQ(MountTable().mountOf("/a"), nullptr);
}

TEST(MountTable, NetworkAndUserSpaceFileSystemsMayNotAnswer) {
    for (const char* type : {"fuse", "fuse.sshfs", "fuse.rclone", "fuseblk", "nfs", "nfs4", "cifs", "smb3", "smbfs",
                             "9p", "ceph", "afs", "autofs", "glusterfs", "virtiofs", "davfs"}) {
        EXPECT_TRUE(MountTable::mayNotAnswer(type)) << type;
    }
    // fusectl and nfsd begin like slow types but are not, so matching on the bare prefix "fuse" or
    // "nfs" would fail here.
    for (const char* type : {"ext4", "xfs", "btrfs", "tmpfs", "overlay", "proc", "sysfs", "vfat", "zfs", "fusectl",
                             "nfsd", "squashfs", ""}) {
        EXPECT_FALSE(MountTable::mayNotAnswer(type)) << type;
    }
}

TEST(MountTable, ThisProcessesTableHoldsItsRootAndTellsLocalFoldersApart) {
    Platform::Linux::LiveMountTable live;
    TestSupport::TempDir folder;
    // The test machine's temporary and root folders are local.
    EXPECT_EQ(live.slowMountOf(folder.path()), std::nullopt);
    EXPECT_EQ(live.slowMountOf("/"), std::nullopt);
}

TEST(StatChild, AnswersFromAChildProcessWhatIsThere) {
    TestSupport::TempDir folder;
    folder.makeDirectory("repo/.git");
    folder.write("worktree/.git", "gitdir: /elsewhere\n");
    struct Case {
        std::string path;
        bool present;
    };
    // A .git counts as present whether it is a folder or a file.
    for (const Case& c : std::vector<Case>{{folder.file("repo/.git"), true},
                                           {folder.file("worktree/.git"), true},
                                           {folder.file("repo/src/.git"), false},
                                           {folder.file("missing/.git"), false}}) {
        auto child = Platform::Linux::StatChild::start(c.path);
        ASSERT_NE(child, nullptr);
        EXPECT_GT(child->pid(), 0);
        // Compared as an optional, so a child that gives no answer in time fails the check even
        // where false is expected.
        EXPECT_EQ(child->waitFor(std::chrono::seconds(10)), std::optional(c.present)) << c.path;
        EXPECT_EQ(child->answer(), std::optional(c.present)) << c.path; // kept once reaped
    }
    // Longer than Linux's PATH_MAX of 4096 bytes: no child is handed out, rather than one that
    // answers false.
    EXPECT_EQ(Platform::Linux::StatChild::start(std::string(5000, 'a')), nullptr);
}
