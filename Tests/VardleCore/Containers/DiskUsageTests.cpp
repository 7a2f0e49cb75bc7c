/*
 * Checks how a disk usage report is read from JSON and how totals and unused items are derived
 * from it. The shared arrays are fed through both report shapes, the older with lists at the top
 * level and the newer with lists under "Items", and must give equal records. One helper expects a
 * report to be accepted, the other tells whether it was refused. The remaining tests cover the
 * choice of shape for each list, refusals and their messages, and sums at their limits.
 */
#include "VardleCore/Containers/DiskUsage.h"

#include <limits>

#include <gtest/gtest.h>

namespace {

using VardleCore::DiskUsage;

// A refused report is recorded as a test failure and then replaced by an empty one, so the calling
// test goes on instead of stopping here.
DiskUsage read(const std::string& text) {
    const auto json = Common::parseJson(text);
    EXPECT_TRUE(json.has_value()) << text;
    const auto usage = DiskUsage::fromJson(*json);
    EXPECT_TRUE(usage.has_value()) << text << ": " << (usage ? "" : usage.error().message);
    return usage.value_or(DiskUsage{});
}

// True means the JSON parsed but the report was refused. A text that does not parse fails its own
// expectation, so a typo in a test text cannot pass unnoticed as the refusal wanted.
bool fails(const std::string& text) {
    const auto json = Common::parseJson(text);
    EXPECT_TRUE(json.has_value()) << text;
    return !DiskUsage::fromJson(*json).has_value();
}

const std::string imagesArray =
    R"([{"Id":"sha256:a","RepoTags":["web:1","web:latest"],"Size":100,"Containers":2},{"Id":"sha256:b","Size":-1},{"Id":"sha256:c","RepoTags":null}])";
const std::string containersArray =
    R"([{"Id":"c1","Names":["/one"],"State":"exited","SizeRw":5},{"Id":"c2","State":"created"},{"Id":"c3","State":"dead"},{"Id":"c4","State":"running"},{"Id":"c5"}])";
// Covers a count of zero, a count above zero, a negative count, and usage data that is missing or
// null.
const std::string volumesArray =
    R"([{"Name":"v0","UsageData":{"RefCount":0,"Size":30}},{"Name":"v1","UsageData":{"RefCount":1,"Size":40}},{"Name":"vneg","UsageData":{"RefCount":-1,"Size":-1}},{"Name":"vnone"},{"Name":"vnull","UsageData":null}])";
const std::string buildCacheArray =
    R"([{"ID":"b1","Size":10,"InUse":true},{"ID":"b2","Size":20},{"ID":"b3","Size":-5,"InUse":false},{"InUse":false}])";

TEST(DiskUsage, OlderShape) {
    const DiskUsage usage = read(R"({"Images":)" + imagesArray + R"(,"Containers":)" + containersArray +
                                 R"(,"Volumes":)" + volumesArray + R"(,"BuildCache":)" + buildCacheArray + "}");
    ASSERT_EQ(usage.images.size(), 3u);
    EXPECT_EQ(usage.images[0], (DiskUsage::Image{"sha256:a", {"web:1", "web:latest"}, 100, 2}));
    EXPECT_EQ(usage.images[1], (DiskUsage::Image{"sha256:b", {}, -1, 0}));
    // This size of -1 comes from a missing key, while the one above was given as -1; the two
    // cannot be told apart afterwards. Null tags read as no tags, and a missing container count as
    // 0.
    EXPECT_EQ(usage.images[2], (DiskUsage::Image{"sha256:c", {}, -1, 0}));
    // The two sizes of -1 add nothing, so the total is 100 and not 98.
    EXPECT_EQ(usage.imagesSize(), 100);

    ASSERT_EQ(usage.containers.size(), 5u);
    EXPECT_EQ(usage.containers[0], (DiskUsage::Container{"c1", {"/one"}, "exited", 5}));
    EXPECT_EQ(usage.containers[4], (DiskUsage::Container{"c5", {}, "", -1}));
    std::vector<std::string> stopped;
    for (const auto& c : usage.stoppedContainers()) stopped.push_back(c.id);
    // Exited, created and dead count as stopped. The running container does not, and neither does
    // c5, whose state is missing and reads as empty.
    EXPECT_EQ(stopped, (std::vector<std::string>{"c1", "c2", "c3"}));

    ASSERT_EQ(usage.volumes.size(), 5u);
    EXPECT_EQ(usage.volumes[0], (DiskUsage::Volume{"v0", 0, 30}));
    // A negative count becomes no count at all, the same result as for missing or null usage data
    // below.
    EXPECT_EQ(usage.volumes[2], (DiskUsage::Volume{"vneg", std::nullopt, -1}));
    EXPECT_EQ(usage.volumes[3], (DiskUsage::Volume{"vnone", std::nullopt, -1}));
    EXPECT_EQ(usage.volumes[4], (DiskUsage::Volume{"vnull", std::nullopt, -1}));
    EXPECT_EQ(usage.volumesSize(), 70);
    // Only a known count of zero makes a volume unused. v1 has one reference, and the other three
    // have no count, so they are left out.
    ASSERT_EQ(usage.unusedVolumes().size(), 1u);
    EXPECT_EQ(usage.unusedVolumes()[0].name, "v0");

    ASSERT_EQ(usage.buildCache.size(), 4u);
    // Here a missing size reads as 0, unlike images, containers and volumes, where it reads as -1.
    // A missing ID is accepted as empty.
    EXPECT_EQ(usage.buildCache[3], (DiskUsage::BuildCacheEntry{"", 0, false}));
    // b1 is in use and drops out. b2 has no "InUse" key, which reads as false, so its 20 counts;
    // the -5 of b3 and the 0 of the last entry add nothing.
    EXPECT_EQ(usage.reclaimableBuildCache(), 20);
}

TEST(DiskUsage, NewerShapeGivesTheSameRecords) {
    const DiskUsage older = read(R"({"Images":)" + imagesArray + R"(,"Containers":)" + containersArray +
                                 R"(,"Volumes":)" + volumesArray + R"(,"BuildCache":)" + buildCacheArray + "}");
    // "ActiveCount" stands beside "Items" and must leave no trace in the result.
    const DiskUsage newer = read(R"({"ImageUsage":{"ActiveCount":1,"Items":)" + imagesArray +
                                 R"(},"ContainerUsage":{"Items":)" + containersArray + R"(},"VolumeUsage":{"Items":)" +
                                 volumesArray + R"(},"BuildCacheUsage":{"Items":)" + buildCacheArray + "}}");
    EXPECT_EQ(older, newer);
}

TEST(DiskUsage, EachListChoosesItsShape) {
    // Holds one item for the newer key, so the number of images shows which key was read: none
    // means the older, one the newer.
    const std::string items = R"({"Items":[{"Id":"x"}]})";
    // An empty array is still a value, so the older key wins. Null on the next line counts as
    // absent and lets the newer key through.
    EXPECT_TRUE(read(R"({"Images":[],"ImageUsage":)" + items + "}").images.empty());
    EXPECT_EQ(read(R"({"Images":null,"ImageUsage":)" + items + "}").images.size(), 1u);
    EXPECT_TRUE(read(R"({"ImageUsage":{}})").images.empty());
    EXPECT_TRUE(read(R"({"ImageUsage":{"Items":null}})").images.empty());
    EXPECT_EQ(read("{}"), DiskUsage{});
    // An older key holding a valid array wins over a malformed newer key.
    EXPECT_EQ(read(R"({"Images":[{"Id":"y"}],"ImageUsage":"junk"})").images.size(), 1u);
    // Mixed shapes: images from the older, volumes from the newer key.
    const DiskUsage mixed = read(R"({"Images":[{"Id":"i"}],"VolumeUsage":{"Items":[{"Name":"v"}]},"BuildCache":null})");
    EXPECT_EQ(mixed.images.size(), 1u);
    EXPECT_EQ(mixed.volumes.size(), 1u);
    EXPECT_TRUE(mixed.buildCache.empty());
}

TEST(DiskUsage, BareTagsAndUntaggedMarkersAreReadAsGiven) {
    const DiskUsage usage = read(R"({"Images":[{"Id":"a","RepoTags":["busybox"]},{"Id":"b","RepoTags":["<none>:<none>"]}]})");
    EXPECT_EQ(usage.images[0].tags, std::vector<std::string>{"busybox"});
    // The marker stays an ordinary tag; it is not turned into an empty list, so code using the
    // tags has to expect it.
    EXPECT_EQ(usage.images[1].tags, std::vector<std::string>{"<none>:<none>"});
}

TEST(DiskUsage, AnyFailureFailsTheWholeReport) {
    // The faults range from a wrong top-level type to a missing key, a wrong value type and
    // numbers that are no 64-bit integer, such as 1.5 and 1e30. One good image ahead of the stray
    // 3 does not rescue its list: no partial report is returned.
    for (const std::string text : {
             R"([])",
             R"("x")",
             R"({"Images":[{"Size":1}]})",
             R"({"Images":[{"Id":"a","Size":"1"}]})",
             R"({"Images":[{"Id":"a","RepoTags":"web"}]})",
             R"({"Images":[{"Id":"a","Size":1.5}]})",
             R"({"Images":[{"Id":"a","Size":1e30}]})",
             R"({"Images":{"Id":"a"}})",
             R"({"Images":[{"Id":"a"}, 3]})",
             R"({"ImageUsage":[]})",
             R"({"ImageUsage":{"Items":{}}})",
             R"({"Containers":[{"Id":1}]})",
             R"({"Containers":[{"Id":"c","Names":"/x"}]})",
             R"({"Volumes":[{"UsageData":{}}]})",
             R"({"Volumes":[{"Name":"v","UsageData":[]}]})",
             R"({"Volumes":[{"Name":"v","UsageData":{"RefCount":"1"}}]})",
             R"({"BuildCache":[{"InUse":1}]})",
             R"({"BuildCache":[{"ID":5}]})",
         }) {
        EXPECT_TRUE(fails(text)) << text;
    }
}

TEST(DiskUsage, SumsCountNegativeSizesAsNothingAndSaturate) {
    DiskUsage usage;
    // Adding 5 to the largest value would overflow, so the sum has to stay at that maximum. The -3
    // counts as nothing and must not pull the total back below it.
    usage.images = {{"a", {}, std::numeric_limits<std::int64_t>::max(), 0}, {"b", {}, 5, 0}, {"c", {}, -3, 0}};
    usage.volumes = {{"v", std::nullopt, -7}};
    EXPECT_EQ(usage.imagesSize(), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(usage.volumesSize(), 0);
    EXPECT_EQ(DiskUsage{}.reclaimableBuildCache(), 0);
    // An unknown reference count does not prove that a volume is unused, even when its size is 0;
    // only a count of zero does.
    EXPECT_FALSE((DiskUsage::Volume{"v", std::nullopt, 0}).isUnused());
    EXPECT_TRUE((DiskUsage::Volume{"v", 0, 0}).isUnused());
}

} // namespace

// DiskUsage is still found here, outside the unnamed namespace, because names declared in one are
// visible in the scope around it.
TEST(DiskUsage, AFailureNamesItsPlaceInTheReport) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {R"({"Images":[{"Id":"a"}, 3]})", R"("Images": [1]: expected an object, found a number)"},
        {R"({"ImageUsage":{"Items":[{"Id":"a","Size":"1"}]}})", R"("ImageUsage": "Items": [0]: "Size": expected an integer, found a string)"},
        {R"({"ImageUsage":[]})", R"("ImageUsage": expected an object, found an array)"},
        {R"({"Volumes":[{"Name":"v","UsageData":[]}]})", R"("Volumes": [0]: "UsageData": expected an object, found an array)"},
        {R"({"BuildCacheUsage":{"Items":7}})", R"("BuildCacheUsage": "Items": expected an array, found a number)"},
    };
    // A message lists each key or index on the way to the fault, outermost first. In the second
    // row that is "ImageUsage", "Items", item 0 and "Size", followed by the type expected and the
    // type found.
    for (const auto& [text, message] : cases) {
        const auto usage = DiskUsage::fromJson(*Common::parseJson(text));
        // Ends the test when a report is accepted, since error() may only be read from a failed
        // result.
        ASSERT_FALSE(usage.has_value()) << text;
        EXPECT_EQ(usage.error().message, message) << text;
    }
}
