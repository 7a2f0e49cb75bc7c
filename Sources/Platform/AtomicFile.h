#pragma once
// Replaces a whole file in one step: the bytes go to a new temporary file with
// an unpredictable name in the same folder (created exclusively, never through
// a symbolic link, close-on-exec), are flushed, and the temporary file is then
// renamed over the target. A reader sees the old file or the new one, never a
// mixture; on failure the old file stays as it was and the temporary file is
// removed.

#include <expected>
#include <string>
#include <string_view>

namespace Platform {

struct FileError {
    int code = 0;          // errno of the step that failed
    std::string path;      // the file that was to be written
    std::string operation; // "create", "write", "sync", "rename"
    // For example "cannot write /x/y.json: Permission denied (errno 13)".
    std::string description() const;
    bool operator==(const FileError&) const = default;
};

// Writes bytes to path atomically. mode is the permission of the new file
// before the process's umask (0666: the default permissions).
std::expected<void, FileError> writeFileAtomically(const std::string& path, std::string_view bytes,
                                                   unsigned mode = 0666);

} // namespace Platform
