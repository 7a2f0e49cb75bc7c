#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/PathProbe.h"

using namespace std::chrono_literals;
using Platform::PathPresence;
using Platform::PathProbe;

namespace {

// Questions the test answers by hand: each is asked of a mount ("/net/a/...",
// "/net/b/...": the mount is the second component) and waits until the test
// answers it.
struct Script {
    struct Asked : PathProbe::Question {
        std::shared_ptr<std::optional<bool>> given = std::make_shared<std::optional<bool>>();
        std::vector<std::chrono::milliseconds>* waits = nullptr;
        std::optional<bool> answer() override { return *given; }
        std::optional<bool> waitFor(std::chrono::milliseconds bound) override {
            waits->push_back(bound);
            return *given;
        }
    };

    std::map<std::string, bool> answersAtOnce; // paths answered as soon as asked
    std::vector<std::string> asked;
    std::vector<std::string> local;
    std::vector<std::chrono::milliseconds> waits;
    std::map<std::string, std::shared_ptr<std::optional<bool>>> open; // unanswered, by path
    PathProbe::Time now{};

    std::unique_ptr<PathProbe> probe() {
        return std::make_unique<PathProbe>(PathProbe::Parts{
            .slowMountOf = [](const std::string& path) -> std::optional<std::string> {
                if (!path.starts_with("/net/")) return std::nullopt;
                return path.substr(5, path.find('/', 5) - 5);
            },
            .ask = [this](const std::string& path) -> std::unique_ptr<PathProbe::Question> {
                asked.push_back(path);
                auto question = std::make_unique<Asked>();
                question->waits = &waits;
                if (const auto found = answersAtOnce.find(path); found != answersAtOnce.end()) {
                    *question->given = found->second;
                } else {
                    open[path] = question->given;
                }
                return question;
            },
            .localExists =
                [this](const std::string& path) {
                    local.push_back(path);
                    return path == "/home/me/app/.git";
                },
            .now = [this] { return now; },
        });
    }
};

} // namespace

TEST(PathProbe, LocalPathsAreTestedDirectlyAndNeverAsked) {
    Script script;
    auto probe = script.probe();
    EXPECT_EQ(probe->presence("/home/me/app/.git"), PathPresence::present);
    EXPECT_EQ(probe->presence("/home/me/app/src/.git"), PathPresence::absent);
    EXPECT_EQ(script.local, (std::vector<std::string>{"/home/me/app/.git", "/home/me/app/src/.git"}));
    EXPECT_TRUE(script.asked.empty());
    EXPECT_TRUE(probe->mayNotAnswer("/net/a/x"));
    EXPECT_FALSE(probe->mayNotAnswer("/home/me"));
}

TEST(PathProbe, AMountThatDidNotAnswerIsNotAskedAgainUntilItAnswers) {
    Script script;
    auto probe = script.probe();
    // The first question waits the bound, once.
    EXPECT_EQ(probe->presence("/net/a/shop/src/.git"), PathPresence::notAnswering);
    EXPECT_EQ(script.waits, std::vector<std::chrono::milliseconds>{PathProbe::answerWait});
    // Every path on that mount: not answering at once, nothing more asked,
    // nobody waits; later passes alike.
    for (int pass = 0; pass < 3; ++pass) {
        script.now += 5s;
        EXPECT_EQ(probe->presence("/net/a/shop/src/.git"), PathPresence::notAnswering);
        EXPECT_EQ(probe->presence("/net/a/shop/.git"), PathPresence::notAnswering);
        EXPECT_EQ(probe->presence("/net/a/other/.git"), PathPresence::notAnswering);
    }
    EXPECT_EQ(script.asked, std::vector<std::string>{"/net/a/shop/src/.git"});
    EXPECT_EQ(script.waits.size(), 1U);
    // Another mount is asked on its own.
    script.answersAtOnce["/net/b/x/.git"] = true;
    EXPECT_EQ(probe->presence("/net/b/x/.git"), PathPresence::present);

    // It answers: its answer is kept, and the mount is asked again.
    *script.open.at("/net/a/shop/src/.git") = false;
    script.answersAtOnce["/net/a/shop/.git"] = true;
    EXPECT_EQ(probe->presence("/net/a/shop/src/.git"), PathPresence::absent);
    EXPECT_EQ(probe->presence("/net/a/shop/.git"), PathPresence::present);
    EXPECT_EQ(script.asked, (std::vector<std::string>{"/net/a/shop/src/.git", "/net/b/x/.git", "/net/a/shop/.git"}));
}

TEST(PathProbe, AnswersAreKeptWhileTheirMountAnswersLately) {
    Script script;
    script.answersAtOnce = {{"/net/a/p/src/.git", false}, {"/net/a/p/.git", true}, {"/net/a/q/.git", true}};
    auto probe = script.probe();
    const auto pass = [&] {
        return std::vector<PathPresence>{probe->presence("/net/a/p/src/.git"), probe->presence("/net/a/p/.git"),
                                         probe->presence("/net/a/q/.git")};
    };
    const std::vector<PathPresence> expected = {PathPresence::absent, PathPresence::present, PathPresence::present};
    EXPECT_EQ(pass(), expected);
    EXPECT_EQ(script.asked.size(), 3U);
    // Within the mount's freshness: all from what is known.
    script.now += 1s;
    EXPECT_EQ(pass(), expected);
    EXPECT_EQ(script.asked.size(), 3U);
    // A later pass asks the mount once (its first path), and the rest are
    // known while that answer is fresh.
    struct Case {
        std::chrono::milliseconds later;
        std::size_t asked; // questions in that pass
    };
    for (const Case c : {Case{5000ms, 1}, Case{5000ms, 1}, Case{PathProbe::answerLifetime, 3}}) {
        script.now += c.later;
        const auto before = script.asked.size();
        EXPECT_EQ(pass(), expected);
        EXPECT_EQ(script.asked.size() - before, c.asked) << c.later.count();
    }
    // A mount that stops answering: its first question of a pass waits, and
    // then every answer of it is "not answering", known ones included.
    script.now += 5s;
    script.answersAtOnce.clear();
    EXPECT_EQ(pass(), std::vector<PathPresence>(3, PathPresence::notAnswering));
}

TEST(PathProbe, AQuestionThatCannotBeAskedClaimsNothing) {
    PathProbe probe(PathProbe::Parts{
        .slowMountOf = [](const std::string&) -> std::optional<std::string> { return "m"; },
        .ask = [](const std::string&) -> std::unique_ptr<PathProbe::Question> { return nullptr; },
        .localExists = [](const std::string&) { return true; },
    });
    EXPECT_EQ(probe.presence("/net/a/.git"), PathPresence::absent);
    EXPECT_EQ(probe.presence("/net/a/.git"), PathPresence::absent);
}
