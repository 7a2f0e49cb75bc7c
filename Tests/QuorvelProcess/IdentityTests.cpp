/*
 * Checks the small value types that name a process by pid and start time, name a file by device
 * and inode, and turn clock ticks into nanoseconds. The identities are taken through their text
 * form, their JSON form and back, and hashing, with malformed JSON refused. The clock is tried for
 * rounding and at the upper end of 64 bits. Each test builds its own values, so their order does
 * not matter.
 */
#include <limits>
#include <unordered_set>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "QuorvelProcess/FileIdentity.h"
#include "QuorvelProcess/MachClock.h"
#include "QuorvelProcess/ProcessIdentity.h"
#include "Support/TempDir.h"

using namespace QuorvelProcess;

TEST(ProcessIdentity, TextFormAndKeys) {
    EXPECT_EQ(ProcessIdentity(412, 905).description(), "412@905");
    EXPECT_EQ(ProcessIdentity(-1, 0).description(), "-1@0");
    EXPECT_EQ(ProcessIdentity(7, std::numeric_limits<std::uint64_t>::max()).description(), "7@18446744073709551615");

    // The repeated (10, 1) collapses, leaving two. A pid met again with another start time is
    // another process.
    std::unordered_set<ProcessIdentity> set{ProcessIdentity(10, 1), ProcessIdentity(10, 2), ProcessIdentity(10, 1)};
    EXPECT_EQ(set.size(), 2u);
    EXPECT_NE(ProcessIdentity(10, 1), ProcessIdentity(10, 2));
    EXPECT_EQ(ProcessIdentity(10, 1), ProcessIdentity(10, 1));
}

TEST(ProcessIdentity, KeyedForm) {
    // The start time is above the signed 64-bit range, so it must stay an unsigned integer
    // throughout; a double would round it.
    const ProcessIdentity identity(-5, 18446744073709551615ull);
    const Common::Json json = identity.toJson();
    EXPECT_EQ(json, Common::Json::parse(R"({"pid":-5,"startTime":18446744073709551615})"));
    EXPECT_EQ(ProcessIdentity::fromJson(json), identity);

    // Refused: a missing key, a null or text pid, a negative start time, a pid above 2147483647,
    // and an array.
    for (const char* text : {R"({"pid":1})", R"({"startTime":1})", R"({"pid":null,"startTime":1})",
                             R"({"pid":"1","startTime":1})", R"({"pid":1,"startTime":-1})",
                             R"({"pid":3000000000,"startTime":1})", R"([1,2])"}) {
        EXPECT_FALSE(ProcessIdentity::fromJson(Common::Json::parse(text))) << text;
    }
}

TEST(FileIdentity, FromStatusRecordKeepsTheWholeUnsignedDevice) {
    struct stat status {};
    status.st_ino = 5;
    // Widened as a signed 32-bit number, this would become 0xFFFFFFFF80000001 instead of
    // 2147483649.
    status.st_dev = 0x80000001u; // top bit of a 32-bit device set
    EXPECT_EQ(FileIdentity(status), FileIdentity(2147483649u, 5));
    status.st_dev = static_cast<dev_t>(0xFFFFFFFF00000042ull); // a 64-bit device stays whole
    EXPECT_EQ(FileIdentity(status).device, 0xFFFFFFFF00000042ull);
    EXPECT_EQ(FileIdentity(42, 5).description(), "42:5");
}

TEST(FileIdentity, OfPathDoesNotFollowAFinalLink) {
    TestSupport::TempDir dir;
    const std::string target = dir.write("target", "x");
    const std::string link = dir.file("link");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);

    struct stat targetStatus {}, linkStatus {};
    ASSERT_EQ(::stat(target.c_str(), &targetStatus), 0);
    ASSERT_EQ(::lstat(link.c_str(), &linkStatus), 0);
    EXPECT_EQ(FileIdentity::of(target), FileIdentity(targetStatus));
    EXPECT_EQ(FileIdentity::of(link), FileIdentity(linkStatus));
    EXPECT_NE(FileIdentity::of(link), FileIdentity::of(target));
    EXPECT_FALSE(FileIdentity::of(dir.file("missing")));
    // The explicit length keeps the zero byte in the string; a C path would end at "a" and name
    // another file.
    EXPECT_FALSE(FileIdentity::of(std::string("a\0b", 3)));
}

TEST(FileIdentity, KeyedForm) {
    const FileIdentity identity(18446744073709551615ull, 12);
    EXPECT_EQ(identity.toJson(), Common::Json::parse(R"({"device":18446744073709551615,"inode":12})"));
    EXPECT_EQ(FileIdentity::fromJson(identity.toJson()), identity);
    EXPECT_FALSE(FileIdentity::fromJson(Common::Json::parse(R"({"device":1})")));
    EXPECT_FALSE(FileIdentity::fromJson(Common::Json::parse(R"({"device":-1,"inode":1})")));
    std::unordered_set<FileIdentity> set{FileIdentity(1, 2), FileIdentity(2, 1), FileIdentity(1, 2)};
    EXPECT_EQ(set.size(), 2u);
}

TEST(MachClock, Conversion) {
    // A zero denominator is taken as 1, so converting never divides by zero.
    EXPECT_EQ(MachClock(1, 0).denom(), 1u);
    // Results round down after multiplying: 10 ticks give 1250 / 3 = 416. Rounding each tick to 41
    // first would make 24,000,000 ticks 984,000,000 instead of a full second.
    const MachClock odd(125, 3);
    struct Case {
        std::uint64_t ticks;
        std::uint64_t nanoseconds;
    };
    for (const Case& c : {Case{0, 0}, Case{1, 41}, Case{2, 83}, Case{3, 125}, Case{10, 416},
                          Case{24'000'000, 1'000'000'000}}) {
        EXPECT_EQ(odd.nanoseconds(c.ticks), c.nanoseconds) << c.ticks;
    }
    const MachClock unit(1, 1);
    for (std::uint64_t t : {0ull, 1ull, 123456789ull, 18446744073709551615ull}) EXPECT_EQ(unit.nanoseconds(t), t);
    EXPECT_EQ(MachClock(7, 0).nanoseconds(0), 0u);
}

TEST(MachClock, SaturatesInsteadOfWrapping) {
    const std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(MachClock(1000, 1).nanoseconds(largest / 10), largest);
    // About 2^32 times 2^33 is near 2^65, past 64 bits, so the result stays at the largest value.
    EXPECT_EQ(MachClock(4294967295u, 1).nanoseconds(1ull << 33), largest);
    // The largest value is odd, so half of it rounds down and doubling gives one less: this fits
    // and must not saturate.
    EXPECT_EQ(MachClock(2, 1).nanoseconds(largest / 2), largest - 1);
}

TEST(MachClock, CurrentIsTheTickLength) {
    const MachClock clock = MachClock::current();
    EXPECT_EQ(clock, MachClock::current());
    const long hz = ::sysconf(_SC_CLK_TCK);
    // sysconf gives -1 on failure, which the cast below would turn into a huge tick count.
    ASSERT_GT(hz, 0);
    EXPECT_EQ(clock.nanoseconds(static_cast<std::uint64_t>(hz)), 1'000'000'000u); // one second of ticks
}
