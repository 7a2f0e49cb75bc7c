#pragma once
// The mounts this process sees, from /proc/self/mountinfo, and which of them
// may not answer: network file systems and user-space (FUSE) ones, whose
// server can go away while a lookup waits for it. Read before anything is
// asked of a path, so a local folder keeps its direct test.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/UniqueFd.h"

namespace Platform::Linux {

struct MountEntry {
    std::uint64_t id = 0;
    std::string mountPoint; // unescaped ("\040" is a blank)
    std::string type;       // "ext4", "fuse.sshfs", "nfs4", ...

    bool operator==(const MountEntry&) const = default;
};

class MountTable {
public:
    MountTable() = default;
    explicit MountTable(std::vector<MountEntry> entries) : entries_(std::move(entries)) {}

    // Lines of mountinfo: "ID PARENT MAJ:MIN ROOT POINT OPTIONS [TAGS...] - TYPE SOURCE SUPER";
    // a line that does not read so is skipped.
    static MountTable parse(std::string_view text);
    // Whether a file system of this type may keep a lookup waiting on a
    // server: fuse, fuse.*, fuseblk, nfs, nfs4, cifs, smb3, 9p, ceph, afs,
    // the automounter and their like.
    static bool mayNotAnswer(std::string_view type);

    // The mount an absolute path lies on (the deepest mount point that holds
    // it; the later of two on the same point). Only the text is compared.
    const MountEntry* mountOf(std::string_view path) const;

    const std::vector<MountEntry>& entries() const { return entries_; }

private:
    std::vector<MountEntry> entries_;
};

// This process's mount table, read again only when the system says it
// changed (mountinfo polls as changed after a mount or unmount).
class LiveMountTable {
public:
    // The mount that holds path when it may not answer (its id as text).
    std::optional<std::string> slowMountOf(const std::string& path);

private:
    std::mutex mutex_;
    UniqueFd file_;
    MountTable table_;
};

} // namespace Platform::Linux
