#pragma once
// A private temporary folder (mode 0700) under $TMPDIR (else /tmp), removed
// with everything in it when the object goes away.

#include <string>
#include <string_view>

namespace TestSupport {

class TempDir {
public:
    // prefix names the folder: <tmp>/<prefix>XXXXXX. Aborts the test program when
    // no folder can be made.
    explicit TempDir(std::string_view prefix = "qv-test-");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    TempDir(TempDir&& other) noexcept;
    TempDir& operator=(TempDir&&) = delete;

    // The folder's absolute, symlink-free path.
    const std::string& path() const { return path_; }
    // path() + "/" + relative.
    std::string file(std::string_view relative) const;
    // Writes (replaces) a file below the folder, making missing parent folders;
    // returns its path.
    std::string write(std::string_view relative, std::string_view contents, unsigned mode = 0644) const;
    // Makes a folder (and its parents) below the folder; returns its path.
    std::string makeDirectory(std::string_view relative, unsigned mode = 0755) const;

private:
    std::string path_;
};

// Removes a path recursively without following symbolic links; true when it is gone.
bool removeTree(const std::string& path);

} // namespace TestSupport
