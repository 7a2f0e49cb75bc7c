// The disk-image meter on real files: sparse images, links, folders, sockets
// and missing paths.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "RuntimeTestSupport.h"
#include "VardleCore/Containers/VMDiskMeter.h"

namespace VardleCore {
namespace {

using RuntimeTests::TempFolder;
using RuntimeTests::makeFolders;
using RuntimeTests::makeStaleSocket;
using RuntimeTests::symlinkTo;
using RuntimeTests::writeFile;

constexpr std::uint64_t gib = 1024ull * 1024 * 1024;
constexpr std::uint64_t mib = 1024ull * 1024;

// A sparse file of the given nominal size with `written` bytes of data at its start.
void makeSparseFile(const std::string& path, std::uint64_t nominal, std::uint64_t written) {
    // O_TRUNC drops what an earlier file at this path held, so old blocks cannot count towards the
    // allocation.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    // Sets the size without writing data, which leaves a hole over the whole range. The file
    // offset stays at 0, so the writes below fill the start of that hole.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(nominal)), 0);
    const std::string block(mib, 'x');
    // Writes whole 1 MiB blocks, so `written` is rounded up to the next MiB: 8 * mib gives eight
    // writes, one extra byte would give nine.
    for (std::uint64_t done = 0; done < written; done += mib) {
        ASSERT_EQ(::write(fd, block.data(), block.size()), static_cast<ssize_t>(block.size()));
    }
    // File systems may delay block allocation, so without this flush st_blocks could still change
    // between the meter's reading and blocksOf.
    ASSERT_EQ(::fsync(fd), 0);
    ::close(fd);
}

std::uint64_t blocksOf(const std::string& path) {
    struct stat info {};
    // stat follows links, so a link gives its target's blocks. A failure is recorded and the
    // zeroed struct yields 0.
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    // st_blocks counts units of 512 bytes here, whatever block size the file system uses.
    return static_cast<std::uint64_t>(info.st_blocks) * 512u;
}

TEST(VMDiskMeterTest, SparseImageReadsSmallAllocatedAndLargeNominal) {
    TempFolder folder;
    const std::string image = folder / "data.img";
    makeSparseFile(image, 64 * gib, 8 * mib);

    const auto files = VMDiskMeter().measure({image});

    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].path, image);
    EXPECT_EQ(files[0].nominalBytes, 68'719'476'736ull);
    EXPECT_EQ(files[0].allocatedBytes, blocksOf(image));
    EXPECT_GE(files[0].allocatedBytes, 8 * mib);
    // File systems may allocate more than the 8 MiB written, so the bound is loose, yet far enough
    // below 64 GiB to catch nominal size reported as allocated.
    EXPECT_LT(files[0].allocatedBytes, 1 * gib);
}

TEST(VMDiskMeterTest, SkipsMissingAndNonRegularPathsAndKeepsOrderAndDuplicates) {
    TempFolder folder;
    writeFile(folder / "a.img", std::string(10000, 'a'));
    writeFile(folder / "b.img", "b");
    makeFolders(folder / "folder");
    makeStaleSocket(folder / "sock");
    symlinkTo(folder / "b.img", folder / "link.img");
    symlinkTo(folder / "missing", folder / "dangling.img");

    // Of nine paths, the missing one, the folder, the socket, the dangling link and the device
    // drop out. b.img is named twice and must be returned twice.
    const auto files = VMDiskMeter().measure({folder / "missing", folder / "b.img", folder / "folder",
                                              folder / "sock", folder / "link.img", folder / "dangling.img",
                                              folder / "a.img", folder / "b.img", "/dev/null"});

    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(files[0], (DiskFile{folder / "b.img", blocksOf(folder / "b.img"), 1}));
    EXPECT_EQ(files[1], (DiskFile{folder / "link.img", blocksOf(folder / "b.img"), 1})); // the link's path, the target's sizes
    EXPECT_EQ(files[2], (DiskFile{folder / "a.img", blocksOf(folder / "a.img"), 10000}));
    EXPECT_EQ(files[3], files[0]);
}

TEST(VMDiskMeterTest, TotalOfARuntimeIsAbsentWhenNothingCouldBeMeasured) {
    TempFolder folder;
    makeSparseFile(folder / "second", 4 * gib, 2 * mib);

    RuntimeInfo runtime{RuntimeKind::colima("default"), "Colima (default)", std::nullopt, std::nullopt, false,
                        {folder / "first", folder / "second"}};
    // One missing image does not void the total; the sum covers what could be measured.
    EXPECT_EQ(VMDiskMeter().allocatedBytes(runtime), blocksOf(folder / "second"));

    runtime.diskImagePaths = {folder / "first"};
    EXPECT_EQ(VMDiskMeter().allocatedBytes(runtime), std::nullopt);

    runtime.diskImagePaths = {};
    EXPECT_EQ(VMDiskMeter().allocatedBytes(runtime), std::nullopt);

    writeFile(folder / "empty", "");
    runtime.diskImagePaths = {folder / "empty"};
    EXPECT_EQ(VMDiskMeter().allocatedBytes(runtime), 0u); // measured, and it holds nothing
}

} // namespace
} // namespace VardleCore
