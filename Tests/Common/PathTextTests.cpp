/*
 * Checks path helpers that work on text alone, with expected results that do not depend on which
 * files exist. One table runs each path through lastPathComponent, deletingLastPathComponent and
 * standardizingPath, and a second table covers joining with appendingPathComponent. Only
 * standardizingPath resolves dot components; the others treat them as ordinary names.
 */
#include "Common/PathText.h"

#include <gtest/gtest.h>

namespace Common {
namespace {

struct PathCase {
    const char* path;
    const char* last;
    const char* deleting;
    const char* standardized;
};

class PathText : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathText, FollowsThePathRules) {
    const PathCase& c = GetParam();
    EXPECT_EQ(lastPathComponent(c.path), c.last) << c.path;
    EXPECT_EQ(deletingLastPathComponent(c.path), c.deleting) << c.path;
    EXPECT_EQ(standardizingPath(c.path), c.standardized) << c.path;
}

// Repeated and trailing slashes do not create empty components, so "/a//b/" ends in b. In
// "a/../../b" the first .. cancels a, and the second has nothing left to remove and stays, giving
// "../b"; at the root a surplus .. disappears instead. Deleting from "/a/./b/../c/" removes only c
// and leaves the dots in place.
INSTANTIATE_TEST_SUITE_P(
    Cases, PathText,
    ::testing::Values(PathCase{"", "", "", ""},
                      PathCase{"/", "/", "/", "/"},
                      PathCase{"//", "/", "/", "/"},
                      PathCase{"a", "a", "", "a"},
                      PathCase{"a/", "a", "", "a"},
                      PathCase{"~", "~", "", "~"},
                      PathCase{"/a", "a", "/", "/a"},
                      PathCase{"/a/", "a", "/", "/a"},
                      PathCase{"/a/b", "b", "/a", "/a/b"},
                      PathCase{"/a//b/", "b", "/a", "/a/b"},
                      PathCase{"a/b/c", "c", "a/b", "a/b/c"},
                      PathCase{"a/b/..", "..", "a/b", "a"},
                      PathCase{"/a/./b/../c/", "c", "/a/./b/..", "/a/c"},
                      PathCase{"/..", "..", "/", "/"},
                      PathCase{"/../a/..", "..", "/../a", "/"},
                      PathCase{"../a", "a", "..", "../a"},
                      PathCase{"a/../../b", "b", "a/../..", "../b"},
                      PathCase{"/Users/ann/src/app/.git", ".git", "/Users/ann/src/app", "/Users/ann/src/app/.git"}));

struct AppendCase {
    const char* path;
    const char* component;
    const char* joined;
};

class AppendingPathComponent : public ::testing::TestWithParam<AppendCase> {};

// The single slash applies when both sides have text; an empty path or an empty component returns
// the other side without an added slash.
TEST_P(AppendingPathComponent, PutsExactlyOneSlashBetween) {
    EXPECT_EQ(appendingPathComponent(GetParam().path, GetParam().component), GetParam().joined);
}

// Slashes on both sides of the joint collapse and a trailing one is dropped, so "/a//" with "/b/"
// gives "/a/b". A component may itself hold several names, and .. is appended without being
// resolved.
INSTANTIATE_TEST_SUITE_P(Cases, AppendingPathComponent,
                         ::testing::Values(AppendCase{"/a", "b", "/a/b"},
                                           AppendCase{"/a/", "b", "/a/b"},
                                           AppendCase{"/", "b", "/b"},
                                           AppendCase{"", "b", "b"},
                                           AppendCase{"/a", "", "/a"},
                                           AppendCase{"/a//", "/b/", "/a/b"},
                                           AppendCase{"/Users/ann", "src/node_modules", "/Users/ann/src/node_modules"},
                                           AppendCase{"a", "..", "a/.."}));

} // namespace
} // namespace Common
