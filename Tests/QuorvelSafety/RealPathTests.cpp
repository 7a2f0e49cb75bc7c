#include <gtest/gtest.h>

#include "QuorvelSafety/RealPath.h"

using QuorvelSafety::RealPath;

namespace {

struct InsideCase {
    const char* path;
    const char* root;
    bool inside;
};

TEST(RealPath, containmentIsAPlainTextTest) {
    const InsideCase cases[] = {
        {"/a/b/c", "/a/b", true},
        {"/a/b", "/a/b", true},
        {"/a/bc", "/a/b", false},
        {"/a", "/a/b", false},
        {"/anything/at/all", "/", true},
        {"/", "/", true},
        {"/a/b", "/a/b/", false}, // a root with a trailing "/" contains only paths that begin with it
        {"/a/b/c", "/a/b/", true},
        {"/a/b/", "/a/b/", true},
        {"/x", "", true}, // an empty root contains every absolute path
        {"x", "", false},
        {"", "", true},
        {"/A/b", "/a", false}, // letter case counts
        {"/a/./b", "/a/b", false}, // nothing is normalised
    };
    for (const InsideCase& c : cases) {
        EXPECT_EQ(RealPath::isInside(c.path, c.root), c.inside) << c.path << " in " << c.root;
    }
}

} // namespace
