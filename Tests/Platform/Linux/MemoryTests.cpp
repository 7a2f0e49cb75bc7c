// Freed heap memory handed back to the system: the resident pages of blocks
// freed between live ones, which free() itself keeps, fall.

#include "Platform/Memory.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_OWN_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QV_OWN_ALLOCATOR 1
#endif

namespace {

// Resident anonymous memory of this process, in KiB, counted from its page
// tables.
long residentAnonymousKiB() {
    std::ifstream rollup("/proc/self/smaps_rollup");
    for (std::string line; std::getline(rollup, line);) {
        if (line.rfind("Anonymous:", 0) == 0) return std::stol(line.substr(10));
    }
    return -1;
}

constexpr std::size_t blockBytes = 1000;      // below any mmap threshold, above the fast bins
constexpr std::size_t freedBytes = 32 << 20;  // 32 MiB

// Fills freedBytes of heap in small blocks, then frees them all but one block
// made last, which keeps the freed run from the top of its arena, so that
// free() itself gives none of it back. Returns the block kept.
std::unique_ptr<char[]> freeBetweenLiveBlocks() {
    std::vector<std::unique_ptr<char[]>> blocks;
    blocks.reserve(freedBytes / blockBytes);
    // Written through a volatile pointer: stores into memory that is only
    // freed afterwards could otherwise be left out, and its pages never made.
    const auto touch = [](char* block, char value) {
        volatile char* bytes = block;
        for (std::size_t at = 0; at < blockBytes; at += 64) bytes[at] = value;
    };
    for (std::size_t made = 0; made < freedBytes; made += blockBytes) {
        blocks.push_back(std::make_unique<char[]>(blockBytes));
        touch(blocks.back().get(), 1);
    }
    auto kept = std::make_unique<char[]>(blockBytes);
    touch(kept.get(), 2);
    blocks.clear();
    return kept;
}

TEST(ReturnFreeMemoryTest, ResidentPagesOfBlocksFreedBetweenLiveOnesFall) {
#if defined(QV_OWN_ALLOCATOR)
    GTEST_SKIP() << "the sanitizer's allocator keeps its own heap";
#endif
    const std::unique_ptr<char[]> kept = freeBetweenLiveBlocks();
    const long before = residentAnonymousKiB();
    ASSERT_GT(before, 0);
    Platform::returnFreeMemory();
    const long after = residentAnonymousKiB();
    // Most of the 32 MiB freed goes; a little stays with the allocator.
    EXPECT_LT(after, before - 16 * 1024) << "before " << before << " KiB, after " << after << " KiB";
    EXPECT_EQ(kept[0], 2);
}

} // namespace
