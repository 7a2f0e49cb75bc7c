/*
 * Checks how a tab-separated firmlink table is parsed into mappings and how these translate paths
 * between the data volume and the visible tree. A line holds the visible path first and the place
 * below the data volume second; parsing drops unusable lines and orders the rest by falling length
 * of the data path. The conversions then work on that ordered list and return a path unchanged
 * when no mapping fits. Tables are written inline or read from a fixture, while the last test
 * takes the shared instance of the running system.
 */
#include <gtest/gtest.h>

#include "Support/Fixture.h"

#include "QuorvelSafety/PathCanonicalizer.h"

using QuorvelSafety::PathCanonicalizer;
using Mapping = PathCanonicalizer::Mapping;

namespace {

using TestSupport::fixture;

TEST(PathCanonicalizer, oneMappingConvertsBothWays) {
    const PathCanonicalizer canonicalizer("/Users\tUsers\n");
    // A mapping fits whole components: "Users/ann/x" lies below "Users", while "Usersx/y" merely
    // starts with the same letters and stays as it is.
    EXPECT_EQ(canonicalizer.visiblePath("/System/Volumes/Data/Users/ann/x"), "/Users/ann/x");
    EXPECT_EQ(canonicalizer.visiblePath("/System/Volumes/Data/Users"), "/Users");
    EXPECT_EQ(canonicalizer.visiblePath("/System/Volumes/Data/Usersx/y"), "/System/Volumes/Data/Usersx/y");
    // With nothing after the data volume there is nothing to map, and a trailing slash is handed
    // back too.
    EXPECT_EQ(canonicalizer.visiblePath("/System/Volumes/Data"), "/System/Volumes/Data");
    EXPECT_EQ(canonicalizer.visiblePath("/System/Volumes/Data/"), "/System/Volumes/Data/");
    EXPECT_EQ(canonicalizer.visiblePath("/Users/ann"), "/Users/ann");
    EXPECT_EQ(canonicalizer.dataVolumePath("/Users/ann/x"), "/System/Volumes/Data/Users/ann/x");
    EXPECT_EQ(canonicalizer.dataVolumePath("/Users"), "/System/Volumes/Data/Users");
    EXPECT_EQ(canonicalizer.dataVolumePath("/Usersx"), "/Usersx");
    EXPECT_EQ(PathCanonicalizer::dataVolumePrefix, "/System/Volumes/Data");
}

// A table in the system's format and order.
TEST(PathCanonicalizer, tableIsParsedLongestDataPathFirst) {
    const PathCanonicalizer canonicalizer(fixture("firmlinks.txt"));
    const std::vector<Mapping>& mappings = canonicalizer.mappings();
    ASSERT_EQ(mappings.size(), 18U);
    EXPECT_EQ(mappings.front().visible, "/System/Library/CoreServices/CoreTypes.bundle/Contents/Library");
    // Comparing neighbours is enough to prove the order of the whole list. Equal lengths are
    // allowed, and their order is tested next.
    for (std::size_t i = 1; i < mappings.size(); ++i) {
        EXPECT_GE(mappings[i - 1].dataRelative.size(), mappings[i].dataRelative.size());
    }
    // Equally long data paths keep their line order.
    std::vector<std::string> sevens;
    std::vector<std::string> fives;
    for (const Mapping& mapping : mappings) {
        // The data path has no leading slash, so the entry shown as /Library counts 7 characters
        // and the one shown as /Users counts 5.
        if (mapping.dataRelative.size() == 7) {
            sevens.push_back(mapping.visible);
        }
        if (mapping.dataRelative.size() == 5) {
            fives.push_back(mapping.visible);
        }
    }
    EXPECT_EQ(sevens, (std::vector<std::string>{"/Library", "/Volumes", "/private"}));
    EXPECT_EQ(fives, (std::vector<std::string>{"/Users", "/cores"}));

    EXPECT_EQ(canonicalizer.visiblePath("/System/Volumes/Data/Users/ann/project"), "/Users/ann/project");
    EXPECT_EQ(canonicalizer.visiblePath("/System/Volumes/Data/usr/local/bin/node"), "/usr/local/bin/node");
    EXPECT_EQ(canonicalizer.visiblePath("/System/Volumes/Data/private/var/db"), "/private/var/db");
    // The mapping that covers /usr/local/bin/node does not reach its neighbour /usr/bin, in either
    // direction.
    EXPECT_EQ(canonicalizer.visiblePath("/System/Volumes/Data/usr/bin/true"), "/System/Volumes/Data/usr/bin/true");
    EXPECT_EQ(canonicalizer.dataVolumePath("/Applications/App.app"), "/System/Volumes/Data/Applications/App.app");
    EXPECT_EQ(canonicalizer.dataVolumePath("/usr/bin"), "/usr/bin");
}

TEST(PathCanonicalizer, mostSpecificDataPathWinsWhateverTheLineOrder) {
    // Both line orders must give the same list: "usr/local" has 9 characters and "usr" has 3, so
    // the longer one leads.
    for (const char* table : {"/usr/local\tusr/local\n/usr\tusr\n", "/usr\tusr\n/usr/local\tusr/local\n"}) {
        const PathCanonicalizer canonicalizer(table);
        ASSERT_EQ(canonicalizer.mappings().size(), 2U);
        EXPECT_EQ(canonicalizer.mappings().front().dataRelative, "usr/local");
        EXPECT_EQ(canonicalizer.visiblePath("/System/Volumes/Data/usr/local/bin"), "/usr/local/bin");
        EXPECT_EQ(canonicalizer.visiblePath("/System/Volumes/Data/usr/lib"), "/usr/lib");
    }
}

TEST(PathCanonicalizer, lengthsCountCharactersNotBytes) {
    // "é" as e + combining accent is one character of three bytes: "ab" (2) comes first.
    const PathCanonicalizer canonicalizer("/one\te\xCC\x81\n/two\tab\n");
    ASSERT_EQ(canonicalizer.mappings().size(), 2U);
    EXPECT_EQ(canonicalizer.mappings().front().visible, "/two");
}

TEST(PathCanonicalizer, unusableLinesAreIgnored) {
    const PathCanonicalizer canonicalizer(
        "no tab here\n"
        "Users\tUsers\n"   // first field not absolute
        "\t\t\t\n"         // only tabs
        "/Users\t\n"       // empty second field
        "\n\n"
        "/\t\n");
    // A table without a usable line is no error: the object is built and hands every path below
    // back unchanged.
    EXPECT_TRUE(canonicalizer.mappings().empty());
    EXPECT_EQ(canonicalizer.visiblePath("/System/Volumes/Data/Users/x"), "/System/Volumes/Data/Users/x");
    EXPECT_EQ(canonicalizer.dataVolumePath("/Users/x"), "/Users/x");
    EXPECT_TRUE(PathCanonicalizer("").mappings().empty());
}

TEST(PathCanonicalizer, lineSplittingRules) {
    // Leading tabs are skipped, only the first tab splits, every newline character ends a line,
    // and blanks are kept.
    const PathCanonicalizer canonicalizer("\t\t/a\tdata/a\r\n/b\tdata\tb\x0B/c \tc \xE2\x80\xA8/d\td\r/e\te\xC2\x85/f\tf");
    // Mapping holds the data path first, the reverse of the text. The CR LF after data/a adds no
    // entry, /b keeps its second tab inside the data path, and /c keeps the blank at the end of
    // both fields. The lengths are 6, 6, 2, 1, 1 and 1, so sorting leaves the line order as it
    // was.
    const std::vector<Mapping> expected{
        {"data/a", "/a"}, {"data\tb", "/b"}, {"c ", "/c "}, {"d", "/d"}, {"e", "/e"}, {"f", "/f"},
    };
    EXPECT_EQ(canonicalizer.mappings(), expected);
}

TEST(PathCanonicalizer, systemWithoutFirmlinksConvertsNothing) {
    const PathCanonicalizer& shared = PathCanonicalizer::shared();
    // True where the system supplies no usable firmlink table, so this test is tied to such a
    // platform.
    EXPECT_TRUE(shared.mappings().empty());
    // Comparing addresses shows that both calls return the same object and not two equal ones.
    EXPECT_EQ(&shared, &PathCanonicalizer::shared());
    EXPECT_EQ(shared.visiblePath("/System/Volumes/Data/Users/x"), "/System/Volumes/Data/Users/x");
    EXPECT_EQ(shared.dataVolumePath("/home/x"), "/home/x");
}

} // namespace
