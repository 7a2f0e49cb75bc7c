/*
 * Tells from the kernel's mount list whether a path lies on a file system that may hang, without
 * touching the path itself. LiveMountTable keeps the list open and has it parsed again when it
 * changes. The mount that holds the path is then looked up and its type compared with the known
 * slow ones. Paths are compared as text, so symbolic links are not followed.
 */
#include "Platform/Linux/MountTable.h"

#include <array>
#include <cerrno>
#include <charconv>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace Platform::Linux {

namespace {

// The words are views into the line, valid only as long as its text; parse copies what it keeps.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && line[at] == ' ') ++at;
        if (at >= line.size()) break;
        const std::size_t end = std::min(line.find(' ', at), line.size());
        words.push_back(line.substr(at, end - at));
        at = end;
    }
    return words;
}

bool isOctal(char c) { return c >= '0' && c <= '7'; }

// The kernel writes a blank, tab, newline and backslash in a path as "\ooo".
std::string unescaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && isOctal(text[i + 1]) && isOctal(text[i + 2]) &&
            isOctal(text[i + 3])) {
            // For "\040" this is 0 * 64 + 4 * 8 + 0 = 32, a blank.
            out.push_back(static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Whether `point` holds `path`: the same text, or a folder above it.
bool holds(std::string_view point, std::string_view path) {
    // The root needs its own case: in "/home" the character after "/" is "h", so the test below
    // would fail.
    if (point == "/") return path.starts_with('/');
    // "/mnt" holds "/mnt" and "/mnt/a", but not "/mnt2".
    return path.starts_with(point) && (path.size() == point.size() || path[point.size()] == '/');
}

} // namespace

MountTable MountTable::parse(std::string_view text) {
    std::vector<MountEntry> entries;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const auto words = fields(text.substr(at, end - at));
        at = end + 1;
        // ID PARENT MAJ:MIN ROOT POINT OPTIONS, tags, "-", TYPE.
        if (words.size() < 8) continue;
        // The number of tags varies, even down to none, so the type is found by the "-" before it.
        // The search starts after the six fixed fields.
        std::size_t separator = 6;
        while (separator < words.size() && words[separator] != "-") ++separator;
        if (separator + 1 >= words.size()) continue;
        MountEntry entry;
        const auto id = words[0];
        if (std::from_chars(id.data(), id.data() + id.size(), entry.id).ec != std::errc{}) continue;
        entry.mountPoint = unescaped(words[4]);
        entry.type = unescaped(words[separator + 1]);
        if (!entry.mountPoint.starts_with('/')) continue;
        entries.push_back(std::move(entry));
    }
    return MountTable(std::move(entries));
}

bool MountTable::mayNotAnswer(std::string_view type) {
    static constexpr std::array<std::string_view, 23> slow = {
        "fuse",  "fuseblk", "nfs",    "nfs4",     "cifs",      "smb3",   "smbfs", "9p",
        "ceph",  "afs",     "coda",   "ncpfs",    "glusterfs", "lustre", "gpfs",  "virtiofs",
        "davfs", "sshfs",   "autofs", "orangefs", "pvfs2",     "ocfs2",  "gfs2"};
    // Covers types that name their FUSE program, such as "fuse.sshfs".
    if (type.starts_with("fuse.")) return true;
    for (const auto name : slow) {
        if (type == name) return true;
    }
    return false;
}

const MountEntry* MountTable::mountOf(std::string_view path) const {
    const MountEntry* best = nullptr;
    for (const auto& entry : entries_) {
        if (!holds(entry.mountPoint, path)) continue;
        // The longest mount point wins: for "/home/a", "/home" beats "/". On a tie the later entry
        // wins, as a mount placed over another on the same folder hides it.
        if (best == nullptr || entry.mountPoint.size() >= best->mountPoint.size()) best = &entry;
    }
    return best;
}

std::optional<std::string> LiveMountTable::slowMountOf(const std::string& path) {
    // Guards both the descriptor and the table, which are replaced during a lookup.
    std::lock_guard guard(mutex_);
    bool reread = false;
    if (!file_.valid()) {
        file_.reset(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
        // If the open fails, the table stays as it is and the next call tries again.
        reread = file_.valid();
    } else {
        // The table says it changed by polling as an error (and says it once).
        pollfd changed{file_.get(), POLLPRI, 0};
        // A timeout of 0 only asks and never waits, so an unchanged table costs one poll.
        reread = ::poll(&changed, 1, 0) > 0 && (changed.revents & (POLLPRI | POLLERR)) != 0;
    }
    // The descriptor stays open between calls because the kernel remembers per open file which
    // changes it has reported; rewinding gives the new list.
    if (reread && ::lseek(file_.get(), 0, SEEK_SET) == 0) {
        std::string text;
        std::array<char, 16384> buffer{};
        for (;;) {
            const ssize_t n = ::read(file_.get(), buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            text.append(buffer.data(), static_cast<std::size_t>(n));
        }
        table_ = MountTable::parse(text);
    }
    const MountEntry* mount = table_.mountOf(path);
    if (mount == nullptr || !MountTable::mayNotAnswer(mount->type)) return std::nullopt;
    // The id, unlike the mount point, tells apart two mounts stacked on one folder.
    return std::to_string(mount->id);
}

} // namespace Platform::Linux
