/*
 * Exercises the container service against scripted engines and clocks moved by hand. The fixture
 * gives one scripted transport to container list reads and another to size reads, so the recorded
 * paths show which client carried a request and whether a stored reading was reused. The monotonic
 * clock decides how old a reading is, while the wall clock only stamps it. The last test wraps the
 * transport in an overlap detector and calls one service from four threads.
 */
#include "VardleCore/Containers/ContainerService.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "FakeEngine.h"

namespace {

using namespace VardleCore;
using namespace std::chrono_literals;
using EngineTesting::httpAnswer;
using EngineTesting::ScriptedTransport;

const std::string dfPath = "/v1.43/system/df";
// Compared with the recorded request paths, so the escaping has to match the service's own
// character for character, including the colon that stays unescaped.
const std::string danglingPath = "/v1.43/images/json?filters=%7B%22dangling%22:%5B%22true%22%5D%7D";
const std::string listPath = "/v1.43/containers/json?all=1";

// Injected wall and monotonic clocks that the test moves by hand.
struct Clocks {
    std::chrono::system_clock::time_point wall = std::chrono::system_clock::time_point(1'700'000'000s);
    std::chrono::steady_clock::time_point monotonic = std::chrono::steady_clock::time_point(1000s);
    // Moves both clocks together, as ordinary time passing does. A test that needs them to
    // disagree changes the fields directly.
    void advance(std::chrono::milliseconds span) {
        wall += span;
        monotonic += span;
    }
};

struct Fixture {
    Clocks clocks;
    std::shared_ptr<ScriptedTransport> engine = std::make_shared<ScriptedTransport>();
    std::shared_ptr<ScriptedTransport> sizesEngine = std::make_shared<ScriptedTransport>();
    // Members are initialised in declaration order, so the clocks and both transports must stay
    // above the service. The lambdas capture this, which ties the service to the clocks of this
    // very object; a copied or moved fixture would still read the old ones.
    ContainerService service{EngineClient(engine), EngineClient(sizesEngine), [this] { return clocks.wall; },
                             [this] { return clocks.monotonic; }};

    // Both engines get the same answers, so a request sent through the wrong client would still
    // succeed; only the recorded paths give it away.
    Fixture() {
        for (auto* t : {engine.get(), sizesEngine.get()}) {
            t->engine("1.43");
            t->answer(dfPath, httpAnswer(200, R"({"Images":[{"Id":"i1","Size":10}],"Volumes":[]})"));
            t->answer(danglingPath, httpAnswer(200, R"([{"Id":"d1"}])"));
            // One running and two exited containers give the counts 1 and 2 out of 3.
            t->answer(listPath, httpAnswer(200, R"([{"Id":"a","State":"running"},{"Id":"b","State":"exited"},{"Id":"c","State":"exited"}])"));
        }
    }
};

TEST(ContainerService, CountsReadsTheListEveryTimeOnTheListEngine) {
    Fixture f;
    const auto first = f.service.counts();
    ASSERT_TRUE(first.has_value()) << first.error().description();
    EXPECT_EQ(first->containers.size(), 3u);
    EXPECT_EQ(first->running(), 1u);
    EXPECT_EQ(first->stopped(), 2u);
    ASSERT_TRUE(f.service.counts().has_value());
    // Each read asks for the version before its own path, so two calls leave four entries. The
    // clock has not moved between them, which shows that the list is not cached.
    EXPECT_EQ(f.engine->paths(), (std::vector<std::string>{"/version", listPath, "/version", listPath}));
    EXPECT_TRUE(f.sizesEngine->paths().empty());
}

TEST(ContainerService, SizesAreReusedForLessThan300Seconds) {
    Fixture f;
    const auto first = f.service.sizes(false);
    ASSERT_TRUE(first.has_value()) << first.error().description();
    EXPECT_EQ(first->usage.imagesSize(), 10);
    EXPECT_EQ(first->danglingImageIDs, std::vector<std::string>{"d1"});
    EXPECT_EQ(first->readAt, f.clocks.wall);
    // A full sizes reading costs four requests: the version ahead of disk usage, then the version
    // again ahead of the dangling images.
    EXPECT_EQ(f.sizesEngine->paths(), (std::vector<std::string>{"/version", dfPath, "/version", danglingPath}));
    EXPECT_TRUE(f.engine->paths().empty());

    // Forgets the first four requests, so that the empty check below speaks only for the two
    // reused readings.
    f.sizesEngine->clearPaths();
    f.clocks.advance(10s);
    EXPECT_EQ(f.service.sizes(false).value(), *first);
    f.clocks.advance(289900ms);  // 299.9 s old
    EXPECT_EQ(f.service.sizes(false).value(), *first);
    EXPECT_TRUE(f.sizesEngine->paths().empty());

    f.clocks.advance(100ms);  // exactly 300 s old
    const auto again = f.service.sizes(false);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->readAt, f.clocks.wall);
    EXPECT_EQ(f.sizesEngine->paths().size(), 4u);
}

TEST(ContainerService, AfterChangeBypassesTheCache) {
    Fixture f;
    ASSERT_TRUE(f.service.sizes(false).has_value());
    f.clocks.advance(10s);
    // The stored reading has one image and the new answer none, so the result tells them apart. At
    // 10 s old, the stored one would still be served to a call passing false.
    f.sizesEngine->answer(dfPath, httpAnswer(200, R"({"Images":[]})"));
    const auto changed = f.service.sizes(true);
    ASSERT_TRUE(changed.has_value());
    EXPECT_TRUE(changed->usage.images.empty());
    EXPECT_EQ(changed->readAt, f.clocks.wall);
    // The new reading replaced the old one.
    f.clocks.advance(10s);
    EXPECT_EQ(f.service.sizes(false).value(), *changed);
}

TEST(ContainerService, WallClockSetBackDoesNotKeepAReadingFresh) {
    Fixture f;
    ASSERT_TRUE(f.service.sizes(false).has_value());
    // The wall clock goes back an hour while 301 s pass.
    f.clocks.wall -= 1h;
    // By the wall clock the reading would be 3299 s short of its own start plus 301 s, an age
    // below zero that passes any upper limit. The monotonic age is 301 s, past the limit of 300,
    // so all four requests are made again.
    f.clocks.monotonic += 301s;
    f.sizesEngine->clearPaths();
    const auto again = f.service.sizes(false);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(f.sizesEngine->paths().size(), 4u);
    EXPECT_EQ(again->readAt, f.clocks.wall);  // the wall time still stamps the reading
}

TEST(ContainerService, AFailedReadKeepsTheOlderReading) {
    Fixture f;
    const auto first = f.service.sizes(false);
    ASSERT_TRUE(first.has_value());
    f.clocks.advance(20s);
    // Disk usage still answers and only the second half of the reading fails, so this also shows
    // that a half-finished reading is not stored.
    f.sizesEngine->answer(danglingPath, httpAnswer(500, "{}"));
    const auto failed = f.service.sizes(true);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), EngineFailure(EngineError::http(500)));
    // A failing container list leaves it alone too.
    f.engine->answer(listPath, std::unexpected(TransportError::ioFailed(EAGAIN)));
    EXPECT_FALSE(f.service.counts().has_value());
    f.clocks.advance(20s);
    // The first reading is now 40 s old and still fresh. Reading again would hit the scripted 500,
    // so a value here can only come from the stored reading.
    EXPECT_EQ(f.service.sizes(false).value(), *first);
}

TEST(ContainerService, OneEngineServesBothReadsWithoutASizesEngine) {
    auto engine = std::make_shared<ScriptedTransport>();
    engine->engine();
    engine->answer(dfPath, httpAnswer(200, "{}"));
    engine->answer(danglingPath, httpAnswer(200, "[]"));
    // With no second client given, the size reads go through the first, which therefore records
    // all four requests.
    ContainerService service{EngineClient(engine)};
    ASSERT_TRUE(service.sizes(false).has_value());
    EXPECT_EQ(engine->paths().size(), 4u);
}

// A transport that notices two exchanges in flight at once.
class OverlapDetector final : public EngineTransport {
public:
    explicit OverlapDetector(std::shared_ptr<ScriptedTransport> inner) : inner_(std::move(inner)) {}
    // fetch_add returns the count before the addition, so anything but zero means another exchange
    // is still in progress. The 2 ms sleep widens the window in which two unserialised calls would
    // meet. Once set, the flag stays set.
    std::expected<std::string, TransportError> get(const std::string& path) const override {
        if (inFlight_.fetch_add(1) != 0) overlapped_ = true;
        std::this_thread::sleep_for(2ms);
        auto answer = inner_->get(path);
        inFlight_.fetch_sub(1);
        return answer;
    }
    bool overlapped() const { return overlapped_; }

private:
    std::shared_ptr<ScriptedTransport> inner_;
    // Mutable because get is const, and atomic because several threads may enter get at once,
    // which is the very case to be detected.
    mutable std::atomic<int> inFlight_{0};
    mutable std::atomic<bool> overlapped_{false};
};

TEST(ContainerService, CallsOnOneServiceRunOneAtATime) {
    auto scripted = std::make_shared<ScriptedTransport>();
    scripted->engine();
    scripted->answer(dfPath, httpAnswer(200, "{}"));
    scripted->answer(danglingPath, httpAnswer(200, "[]"));
    scripted->answer(listPath, httpAnswer(200, "[]"));
    // Both clients share one detector: a list read and a sizes read of the
    // same service must never overlap.
    auto detector = std::make_shared<OverlapDetector>(scripted);
    ContainerService service{EngineClient(detector), EngineClient(detector)};
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i) {
        callers.emplace_back([&service, i] {
            for (int n = 0; n < 5; ++n) {
                if (i % 2 == 0) {
                    EXPECT_TRUE(service.counts().has_value());
                } else {
                    // Passing true forces a reading each time; a reused one would make no requests
                    // and leave the total below short.
                    EXPECT_TRUE(service.sizes(true).has_value());
                }
            }
        });
    }
    for (auto& caller : callers) caller.join();
    EXPECT_FALSE(detector->overlapped());
    // Two threads make five calls of each kind: 10 list reads at 2 requests and 10 size reads at
    // 4, so 60 in all.
    EXPECT_EQ(scripted->paths().size(), 2u * 10 + 4u * 10);
}

} // namespace
