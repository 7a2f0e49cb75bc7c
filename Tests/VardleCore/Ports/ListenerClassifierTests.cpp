/*
 * Checks how a listening process is sorted into a role: container forwarder, Apple system, part of
 * an app, background service or plain process. The classifier works from the name, path,
 * arguments, label and port it is given, and calls two injected probes, one for signatures and one
 * for keep-alive, where those facts do not settle the case. The tests record the probe calls,
 * since when a probe is asked matters as much as its answer. The signature cache is tested apart,
 * on real files, for reuse, for changed files and for use from many threads.
 */
#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "Support/TempDir.h"
#include "VardleCore/Ports/ListenerClassifier.h"

using namespace VardleCore;

namespace {

// Logs the argument of each probe call in order, so a test can tell "not asked" from "asked and
// answered no".
struct Probes {
    std::vector<std::string> signatureTests;
    std::vector<std::string> keepAliveProbes;
};

// The probes capture the log by reference, so it must outlive the classifier. By default the
// signature probe says yes, so a plain result in the tests shows that its answer was not used or
// not sought.
ListenerClassifier makeClassifier(Probes& probes, bool signedByMaker = true, std::optional<bool> keeps = true) {
    return ListenerClassifier(
        501, "/Users/me",
        [&probes, signedByMaker](const std::string& path) {
            probes.signatureTests.push_back(path);
            return signedByMaker;
        },
        [&probes, keeps](const std::string& label) {
            probes.keepAliveProbes.push_back(label);
            return keeps;
        });
}

// The default port 8080 keeps the port-dependent AirPlay cases out of the way unless a test asks
// for them.
ListenerFacts facts(std::string name, std::optional<std::string> path = std::nullopt,
                    std::optional<std::string> label = std::nullopt, std::uint16_t port = 8080,
                    std::vector<std::string> arguments = {}) {
    return ListenerFacts{.pid = 400,
                         .port = port,
                         .name = std::move(name),
                         .executablePath = std::move(path),
                         .arguments = std::move(arguments),
                         .launchdLabel = std::move(label)};
}

constexpr const char* airPlay = "System Settings → General → AirDrop & Handoff → AirPlay Receiver";

} // namespace

TEST(ListenerClassifier, ClassifiesByTheFirstRuleThatApplies) {
    struct Case {
        const char* what;
        ListenerFacts facts;
        ListenerRole expected;
    };
    // Rows that satisfy two rules fix their order: limactl under /usr/libexec is a forwarder, not
    // a system program, and for nested bundles the outer app, Foo, wins over Bar. In
    // "application.com.example.Editor.48120.48121" the trailing numbers are dropped and the last
    // piece left is Editor; when nothing is left, as in "application.48120.48121", the process
    // name serves instead. The Arabic-Indic digits in another row count as numbers too.
    const std::vector<Case> cases = {
        {"limactl by name", facts("limactl", "/anywhere/x"), ListenerRole::containerForwarder("Colima")},
        {"limactl by path", facts("lima", "/opt/homebrew/bin/LIMACTL"), ListenerRole::containerForwarder("Colima")},
        {"ssh of colima", facts("SSH", "/usr/bin/ssh", std::nullopt, 22, {"ssh", "-F", "/Users/me/.colima/default/ssh.sock"}),
         ListenerRole::containerForwarder("Colima")},
        {"ssh of lima", facts("ssh", std::nullopt, std::nullopt, 22, {"ssh", "/Users/me/.lima/x"}),
         ListenerRole::containerForwarder("Colima")},
        {"plain ssh", facts("ssh", "/opt/ssh", std::nullopt, 22, {"ssh", "host"}), ListenerRole::plainProcess()},
        {"docker desktop name", facts("com.docker.backend"), ListenerRole::containerForwarder("Docker Desktop")},
        {"docker desktop path", facts("x", "/Applications/Docker.app/Contents/MacOS/x"),
         ListenerRole::containerForwarder("Docker Desktop")},
        {"vpnkit", facts("vpnkit"), ListenerRole::containerForwarder("Docker Desktop")},
        {"orbstack path", facts("helper", "/Applications/OrbStack.app/Contents/MacOS/OrbStack"),
         ListenerRole::containerForwarder("OrbStack")},
        {"orbstack name", facts("OrbStack Helper"), ListenerRole::containerForwarder("OrbStack")},
        {"orbstack blank", facts("helper", "/Applications/OrbStack.app (2)/x"), ListenerRole::containerForwarder("OrbStack")},
        {"forwarder before system folder", facts("limactl", "/usr/libexec/limactl"),
         ListenerRole::containerForwarder("Colima")},
        {"docker-proxy", facts("docker-proxy", "/usr/sbin/docker-proxy"), ListenerRole::containerForwarder("Docker")},
        {"rootlesskit", facts("rootlesskit"), ListenerRole::containerForwarder("Docker")},
        {"rootlessport", facts("rootlessport"), ListenerRole::containerForwarder("Podman")},
        {"conmon", facts("conmon", "/usr/bin/conmon"), ListenerRole::containerForwarder("Podman")},
        {"slirp4netns", facts("slirp4netns"), ListenerRole::containerForwarder("Podman")},
        {"pasta by path", facts("passt.avx2", "/usr/bin/pasta"), ListenerRole::containerForwarder("Podman")},
        {"ControlCenter 7000", facts("ControlCenter", "/System/Library/CoreServices/ControlCenter.app/x", std::nullopt, 7000),
         ListenerRole::appleSystem(airPlay)},
        {"ControlCenter 5000", facts("ControlCenter", "/System/x", std::nullopt, 5000), ListenerRole::appleSystem(airPlay)},
        {"ControlCenter 7001", facts("ControlCenter", "/System/x", std::nullopt, 7001), ListenerRole::appleSystem()},
        {"controlcenter lower case", facts("controlcenter", "/System/x", std::nullopt, 7000), ListenerRole::appleSystem()},
        {"usr/sbin under another label", facts("httpd", "/usr/sbin/httpd", "org.example.web"), ListenerRole::appleSystem()},
        {"app bundle", facts("Bar", "/Applications/Foo.app/Contents/Library/Bar.app/Contents/MacOS/Bar"),
         ListenerRole::partOfApp("Foo")},
        {"capital APP", facts("Bar", "/Applications/Foo.APP/Contents/MacOS/Bar"), ListenerRole::plainProcess()},
        {"bare .app piece", facts("x", "/weird/.app/x"), ListenerRole::partOfApp("")},
        {"application label", facts("Editor", "/opt/editor", "application.com.example.Editor.48120.48121"),
         ListenerRole::partOfApp("Editor")},
        {"application label of numbers", facts("proc", std::nullopt, "application.48120.48121"),
         ListenerRole::partOfApp("proc")},
        {"application label alone", facts("proc", std::nullopt, "application."), ListenerRole::partOfApp("proc")},
        {"application label with other digits", facts("proc", std::nullopt, "application.x.\u0663\u0664"),
         ListenerRole::partOfApp("x")},
        {"user job", facts("webagent", "/Users/me/bin/webagent", "com.example.webagent"),
         ListenerRole::backgroundService("com.example.webagent", "launchctl bootout gui/501/com.example.webagent", true)},
        {"system label on a plain process", facts("thing", std::nullopt, "com.apple.thing"), ListenerRole::plainProcess()},
        {"nothing known", facts("node"), ListenerRole::plainProcess()},
    };
    for (const auto& c : cases) {
        // A fresh log for each case; the classifier made on the next line refers to it until the
        // statement ends.
        Probes probes;
        EXPECT_EQ(makeClassifier(probes).classify(c.facts), c.expected) << c.what;
    }
}

TEST(ListenerClassifier, AskesForTheSignatureOnlyOfSystemLabelledProgramsOutsideHome) {
    Probes probes;
    const auto classifier = makeClassifier(probes);
    // In the home folder: never asked, and plain without a bundle.
    EXPECT_EQ(classifier.classify(facts("tool", "/Users/me/bin/tool", "com.apple.tool")), ListenerRole::plainProcess());
    // Without a label: never asked.
    EXPECT_EQ(classifier.classify(facts("tool", "/opt/tool")), ListenerRole::plainProcess());
    // Covers both calls above: a path in the home folder and a missing label each rule the probe
    // out, although it would have said yes.
    EXPECT_TRUE(probes.signatureTests.empty());
    // Under a system label outside home: asked once, and signed means system.
    EXPECT_EQ(classifier.classify(facts("tool", "/opt/tool", "com.apple.tool")), ListenerRole::appleSystem());
    // Exactly one entry, so classifying does not repeat the probe for the same program.
    EXPECT_EQ(probes.signatureTests, std::vector<std::string>{"/opt/tool"});

    Probes unsignedProbes;
    // Same facts as before with the probe answering no: the com.apple label alone does not make a
    // program a system one, nor does it become a background service.
    EXPECT_EQ(makeClassifier(unsignedProbes, false).classify(facts("tool", "/opt/tool", "com.apple.tool")),
              ListenerRole::plainProcess());
    // The home prefix needs the "/" after it.
    EXPECT_TRUE(makeClassifier(unsignedProbes, true).isAppleProgram("/Users/meg/tool", std::string("com.apple.x")));
}

TEST(ListenerClassifier, BackgroundServiceAsksTheKeepAliveProbe) {
    Probes probes;
    // The probe's nullopt must reach the role unchanged, as "unknown" rather than false. The path
    // is outside home, yet the signature is not what decides here, since the label is not a system
    // one.
    const auto role = makeClassifier(probes, true, std::nullopt).classify(facts("redis", "/opt/redis", "homebrew.mxcl.redis"));
    EXPECT_EQ(role, ListenerRole::backgroundService("homebrew.mxcl.redis", "brew services stop redis", std::nullopt));
    EXPECT_EQ(probes.keepAliveProbes, std::vector<std::string>{"homebrew.mxcl.redis"});
}

TEST(ListenerClassifier, DefaultsAnswerNotSignedAndRunNoLaunchctl) {
    TestSupport::TempDir folder;
    const auto program = folder.write("program", "#!/bin/sh\n", 0755);
    // Built without probes, so the default ones answer. The temporary folder stands in for the
    // home folder.
    const ListenerClassifier classifier(501, folder.path());
    EXPECT_FALSE(classifier.isAppleSigned(program));
    EXPECT_FALSE(ListenerClassifier::hasAppleSignature(folder.file("missing")));
    // Without a probe the answer is unknown, not "does not keep alive".
    EXPECT_EQ(classifier.keepsAlive("com.example.webagent"), std::nullopt);
}

TEST(SignatureCache, ChecksEachFileVersionOnce) {
    TestSupport::TempDir folder;
    std::atomic<int> checks = 0;
    SignatureCache cache([&checks](const std::string& path) {
        // Counts real checks, so a repeated answer that leaves the count alone must have come from
        // the cache. It is atomic because the cache may call it from several threads, as the last
        // test does.
        ++checks;
        return path.ends_with("signed");
    });
    const auto signedFile = folder.write("signed", "a");
    const auto other = folder.write("other", "a");

    EXPECT_TRUE(cache.answer(signedFile));
    EXPECT_TRUE(cache.answer(signedFile));
    EXPECT_FALSE(cache.answer(other));
    EXPECT_FALSE(cache.answer(other));
    // Four questions, two checks: a negative answer is cached just like a positive one.
    EXPECT_EQ(checks.load(), 2);
    EXPECT_EQ(cache.size(), 2U);

    // A missing file is never signed and never cached.
    EXPECT_FALSE(cache.answer(folder.file("missing-signed")));
    // The name ends in "signed", so the check would say yes if it were reached. False with an
    // unchanged count shows that the missing file is turned away before the check.
    EXPECT_FALSE(cache.answer(folder.file("missing-signed")));
    EXPECT_EQ(checks.load(), 2);
    EXPECT_EQ(cache.size(), 2U);

    // Rewritten with another size: checked again.
    folder.write("signed", "abc");
    // The size went from 1 to 3 bytes. A change of size is used because a quick rewrite may leave
    // a coarse timestamp the same.
    EXPECT_TRUE(cache.answer(signedFile));
    EXPECT_EQ(checks.load(), 3);
    // The entry for the old version stays beside the new one: two for the rewritten file and one
    // for the other.
    EXPECT_EQ(cache.size(), 3U);
}

TEST(SignatureCache, IsSafeFromManyThreads) {
    TestSupport::TempDir folder;
    std::vector<std::string> files;
    for (int i = 0; i < 8; ++i) files.push_back(folder.write("f" + std::to_string(i), "x"));
    std::atomic<int> checks = 0;
    SignatureCache cache([&checks](const std::string&) {
        ++checks;
        return false;
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < 50; ++round) {
                // All threads walk the files in the same order, which makes them likely to meet on
                // an entry that is not filled yet.
                for (const auto& file : files) cache.answer(file);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Threads that race on a file must end up sharing one entry, however many of them ran the
    // check.
    EXPECT_EQ(cache.size(), files.size());
    EXPECT_GE(checks.load(), 8);
    // Eight files times eight threads gives 64. Several threads may miss the same entry at once
    // and each run the check, but a thread that has had its answer must find it cached in later
    // rounds; without a cache the count would be 8 * 50 * 8 = 3200.
    EXPECT_LE(checks.load(), 64); // each file at most once per thread racing on it
}
