/*
 * Checks when alerts fire and what they say. An engine gets the time, the runaway sessions, the
 * runtimes' disk use and the port rows on each evaluation and returns the alerts due at that
 * moment. Between calls it keeps two things: the time each key last fired, which holds repeats
 * back for the cool-down, and the listeners of the previous evaluation, against which new ones are
 * found. The first evaluation, and the first after a reset, only records listeners, so the order
 * of calls matters in nearly every engine test. Settings are checked apart, through their JSON
 * text.
 */
#include "VardleCore/Reports/AlertEngine.h"
#include "Support/LiveRequirement.h"

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace VardleCore {
namespace {

using namespace std::chrono;
using Common::TimePoint;

// Times are offsets from a fixed instant, so nothing here depends on the real clock. A double of
// this size still resolves well below a millisecond, which keeps 1799.999 apart from 1800.
TimePoint at(double seconds) {
    return TimePoint(duration_cast<TimePoint::duration>(duration<double>(1'800'000'000.0 + seconds)));
}

// The defaults give the listener key "100@5:port", made of pid, start time and port. A test makes
// a different listener by changing just one of them.
PortRow row(std::uint16_t port, AddressClass addressClass, std::int32_t pid = 100,
            std::optional<std::uint64_t> startTime = 5, std::string name = "node") {
    return PortRow{.port = port, .addresses = {}, .addressClass = addressClass, .pid = pid, .startTime = startTime,
                   .processName = std::move(name)};
}

// Reduces alerts to "kind|key" in the order returned, so one comparison checks which alerts fired
// and in what order.
std::vector<std::string> keys(const std::vector<Alert>& alerts) {
    std::vector<std::string> result;
    for (const Alert& alert : alerts) result.push_back(std::string(rawValue(alert.kind)) + "|" + alert.key);
    return result;
}

using Keys = std::vector<std::string>;

// ---------------------------------------------------------------------------
// Kinds and settings.

TEST(AlertKind, RawValuesAreExactAndTitlesFixed) {
    EXPECT_EQ(alertKindFromRawValue("runawaySession"), AlertKind::runawaySession);
    EXPECT_EQ(alertKindFromRawValue("containerStorage"), AlertKind::containerStorage);
    EXPECT_EQ(alertKindFromRawValue("publicListener"), AlertKind::publicListener);
    // Only the exact text is accepted: other case, a trailing space, an extra character and the
    // empty string give nullopt.
    for (const char* text : {"RunawaySession", "runawaysession", "runawaySession ", "", "publicListener|"}) {
        EXPECT_EQ(alertKindFromRawValue(text), std::nullopt) << text;
    }
    EXPECT_EQ(title(AlertKind::runawaySession), "A session is using a lot");
    EXPECT_EQ(title(AlertKind::containerStorage), "Container storage is large");
    EXPECT_EQ(title(AlertKind::publicListener), "A new listener on all networks");
}

TEST(AlertSettings, DefaultsRoundTripThroughTheirJsonText) {
    const AlertSettings defaults;
    // The keys stand in alphabetical order and without spaces, so the text is the same each time.
    // The default threshold is 20 decimal gigabytes.
    EXPECT_EQ(defaults.jsonText(), R"({"containerStorage":true,"publicListener":true,"runawaySession":true,)"
                                   R"("storageThresholdBytes":20000000000})");
    EXPECT_EQ(AlertSettings::fromJsonText(defaults.jsonText()), defaults);
    // The threshold is the largest 64-bit unsigned value; a detour through a double or a signed
    // integer would not bring it back intact.
    const AlertSettings custom{false, true, false, 18446744073709551615ULL};
    EXPECT_EQ(AlertSettings::fromJsonText(custom.jsonText()), custom);
    EXPECT_FALSE(custom.isOn(AlertKind::runawaySession));
    EXPECT_TRUE(custom.isOn(AlertKind::containerStorage));
    EXPECT_FALSE(custom.isOn(AlertKind::publicListener));
}

// All four keys have to be present with the right type, or the whole text is refused; no field
// falls back to its default. Key order is free and unknown keys are ignored. 18446744073709551616
// is one more than the threshold's type can hold, so it is refused and not wrapped to 0.
TEST(AlertSettings, DecodingIsAllOrNothing) {
    const struct {
        const char* json;
        std::optional<AlertSettings> settings;
    } cases[] = {
        {R"({"runawaySession":false,"containerStorage":false,"publicListener":false,"storageThresholdBytes":0})",
         AlertSettings{false, false, false, 0}},
        {R"({"storageThresholdBytes":7,"publicListener":true,"containerStorage":false,"runawaySession":true,"x":[1]})",
         AlertSettings{true, false, true, 7}},
        {R"({"runawaySession":true,"containerStorage":true,"publicListener":true,"storageThresholdBytes":18446744073709551615})",
         AlertSettings{true, true, true, 18446744073709551615ULL}},
        {R"({"runawaySession":false,"containerStorage":false,"storageThresholdBytes":7})", std::nullopt},
        {R"({"runawaySession":false,"containerStorage":false,"publicListener":null,"storageThresholdBytes":7})",
         std::nullopt},
        {R"({"runawaySession":false,"containerStorage":false,"publicListener":1,"storageThresholdBytes":7})",
         std::nullopt},
        {R"({"runawaySession":"false","containerStorage":false,"publicListener":true,"storageThresholdBytes":7})",
         std::nullopt},
        {R"({"runawaySession":false,"containerStorage":false,"publicListener":true,"storageThresholdBytes":-1})",
         std::nullopt},
        {R"({"runawaySession":false,"containerStorage":false,"publicListener":true,"storageThresholdBytes":1.5})",
         std::nullopt},
        {R"({"runawaySession":false,"containerStorage":false,"publicListener":true,"storageThresholdBytes":18446744073709551616})",
         std::nullopt},
        {R"({"runawaySession":false,"containerStorage":false,"publicListener":true,"storageThresholdBytes":"7"})",
         std::nullopt},
        {R"([true,true,true,7])", std::nullopt},
        {R"({"runawaySession":false,)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto decoded = AlertSettings::fromJsonText(c.json);
        if (c.settings) {
            EXPECT_EQ(decoded, *c.settings) << c.json;
        } else {
            EXPECT_FALSE(decoded.has_value()) << c.json;
        }
    }
}

// ---------------------------------------------------------------------------
// Bodies.

TEST(AlertEngine, BodiesOfEveryKind) {
    // CPU percentages are cut to whole numbers, so 99.99 reads 99%, while memory is rounded to one
    // decimal of a decimal gigabyte, so 999,999,999 bytes read 1.0 GB. NaN and infinity read 0%,
    // and 1e30 is held at the largest signed 64-bit value. A byte that is not valid UTF-8 becomes
    // the replacement character, and without a folder the "in" part drops out.
    const struct {
        RunawayInput input;
        const char* body;
    } runaways[] = {
        {{"1@2", "Claude Code", "~/code/shop", RunawayReason::cpu(93.9)},
         "Claude Code in ~/code/shop. It has averaged 93% of one core for 10 minutes."},
        {{"1@2", "Codex", std::nullopt, RunawayReason::memory(5'212'345'678)}, "Codex. It is using 5.2 GB of memory."},
        {{"1@2", "Codex", std::nullopt, RunawayReason::memory(999'999'999)}, "Codex. It is using 1.0 GB of memory."},
        {{"1@2", "Aider", std::nullopt, RunawayReason::memory(0)}, "Aider. It is using 0.0 GB of memory."},
        {{"1@2", "Aider", std::nullopt, RunawayReason::cpu(99.99)},
         "Aider. It has averaged 99% of one core for 10 minutes."},
        {{"1@2", "Aider", std::nullopt, RunawayReason::cpu(std::nan(""))},
         "Aider. It has averaged 0% of one core for 10 minutes."},
        {{"1@2", "Aider", std::nullopt, RunawayReason::cpu(std::numeric_limits<double>::infinity())},
         "Aider. It has averaged 0% of one core for 10 minutes."},
        {{"1@2", "Aider", std::nullopt, RunawayReason::cpu(1e30)},
         "Aider. It has averaged 9223372036854775807% of one core for 10 minutes."},
        {{"1@2", "Cursor", "~/bad\xff", RunawayReason::cpu(120.5)},
         "Cursor in ~/bad\xEF\xBF\xBD. It has averaged 120% of one core for 10 minutes."},
    };
    for (const auto& c : runaways) EXPECT_EQ(AlertEngine::runawayBody(c.input), c.body);

    EXPECT_EQ(AlertEngine::storageBody("R", 25'300'000'000),
              "R occupies 25.3 GB on this computer. Open Vardle to see what can be cleaned up.");
    EXPECT_EQ(AlertEngine::listenerBody(row(3000, AddressClass::allNetworks)),
              "node is now listening on port 3000, reachable from every network.");
}

TEST(AlertEngine, BodyDigitsIgnoreACommaDecimalLocale) {
    // Copied into a string because the buffer that setlocale returns may be overwritten by the
    // next call, and the name is needed to restore the locale.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) QV_LIVE_UNAVAILABLE("de_DE.UTF-8 is not generated");
    // Built while the comma locale is active, when locale-aware formatting would give 5,2. The
    // locale applies to the whole process, so it is put back before the check.
    const std::string body =
        AlertEngine::runawayBody({"1@2", "Codex", std::nullopt, RunawayReason::memory(5'212'345'678)});
    std::setlocale(LC_ALL, previous.c_str());
    EXPECT_EQ(body, "Codex. It is using 5.2 GB of memory.");
}

// ---------------------------------------------------------------------------
// Cool-down.

TEST(AlertEngine, CoolDownBoundaries) {
    // The limit is inclusive: a key is held at 1799.999 seconds and fires again at exactly 1800. A
    // time before the first firing counts as still held.
    const struct {
        const char* name;
        double second;        // seconds after the first firing
        bool firesAgain;
    } cases[] = {
        {"justBefore", 1799.999, false},
        {"exactly", 1800.0, true},
        {"after", 2400.0, true},
        {"sixHundredLater", 600.0, false},
        {"clockSetBack", -10.0, false},
    };
    for (const auto& c : cases) {
        // Each case needs a new engine, or the firing times of the case before would hold this one
        // back.
        AlertEngine engine(AlertSettings{}, 1800);
        const std::vector<RunawayInput> runaway{{"7@1", "Codex", std::nullopt, RunawayReason::cpu(95)}};
        EXPECT_EQ(engine.evaluate(at(0), runaway, {}, {}).size(), 1U) << c.name;
        EXPECT_EQ(engine.evaluate(at(c.second), runaway, {}, {}).size(), c.firesAgain ? 1U : 0U) << c.name;
    }
}

// Fired at 1000, the key is held until 1000 + 1800 = 2800. The silent call at 0 must not move that
// start: counted from 0, the cool-down would be over at 1800 and the call at 2799 would fire.
TEST(AlertEngine, ClockSetBackHoldsTheKeyUntilLastFiringPlusCoolDown) {
    AlertEngine engine(AlertSettings{}, 1800);
    const std::vector<RuntimeDiskInput> big{{"orbstack", "OrbStack", 30'000'000'000}};
    ASSERT_EQ(engine.evaluate(at(1000), {}, big, {}).size(), 1U);
    EXPECT_TRUE(engine.evaluate(at(0), {}, big, {}).empty());
    EXPECT_TRUE(engine.evaluate(at(2799), {}, big, {}).empty());
    EXPECT_EQ(engine.evaluate(at(2800), {}, big, {}).size(), 1U);
}

// The size has to exceed the threshold, so equal values stay silent and an unknown size does not
// alert even at threshold 0. The last row sets two values that differ by 1 at the top of the
// range; compared as doubles they would be equal and the alert would be lost.
TEST(AlertEngine, StorageThresholdIsStrict) {
    const struct {
        std::optional<std::uint64_t> bytes;
        std::uint64_t threshold;
        std::optional<const char*> body;
    } cases[] = {
        {20'000'000'000, 20'000'000'000, std::nullopt},
        {20'000'000'001, 20'000'000'000,
         "R occupies 20.0 GB on this computer. Open Vardle to see what can be cleaned up."},
        {std::nullopt, 0, std::nullopt},
        {0, 0, std::nullopt},
        {1, 0, "R occupies 0.0 GB on this computer. Open Vardle to see what can be cleaned up."},
        {18446744073709551615ULL, 18446744073709551614ULL,
         "R occupies 18446744073.7 GB on this computer. Open Vardle to see what can be cleaned up."},
    };
    for (const auto& c : cases) {
        AlertSettings settings;
        settings.storageThresholdBytes = c.threshold;
        AlertEngine engine(settings, 1800);
        const auto alerts = engine.evaluate(at(0), {}, {{"docker", "R", c.bytes}}, {});
        if (c.body) {
            ASSERT_EQ(alerts.size(), 1U);
            EXPECT_EQ(alerts[0], (Alert{AlertKind::containerStorage, "docker", "Container storage is large", *c.body}));
        } else {
            EXPECT_TRUE(alerts.empty());
            // A runtime that did not alert left no cool-down entry: once over
            // the threshold it alerts at once.
            engine.settings.storageThresholdBytes = 0;
            // Zero or unknown bytes cannot exceed even a threshold of 0, so only the row with
            // 20,000,000,000 bytes gets this second check.
            if (c.bytes.value_or(0) > 0) {
                EXPECT_EQ(engine.evaluate(at(1), {}, {{"docker", "R", c.bytes}}, {}).size(), 1U);
            }
        }
    }
}

TEST(AlertEngine, OrderIsRunawaysThenStorageThenListenersAndSwitchesGateEachKind) {
    // Within a kind the input order is kept and not sorted: 9@1 comes before 10@1, b before a, and
    // port 9000 before port 80.
    const std::vector<RunawayInput> runaways{{"9@1", "Codex", std::nullopt, RunawayReason::cpu(95)},
                                             {"10@1", "Aider", std::nullopt, RunawayReason::memory(5'000'000'000)}};
    const std::vector<RuntimeDiskInput> runtimes{{"b", "B", 30'000'000'000}, {"a", "A", 40'000'000'000}};
    const std::vector<PortRow> first{row(80, AddressClass::thisMacOnly)};
    const std::vector<PortRow> second{row(9000, AddressClass::allNetworks, 3), row(80, AddressClass::allNetworks, 2)};

    AlertEngine engine(AlertSettings{}, 1800);
    // Records the baseline. Without this call the next one would be the first evaluation and its
    // listeners would not alert.
    EXPECT_TRUE(keys(engine.evaluate(at(0), {}, {}, first)).empty());
    EXPECT_EQ(keys(engine.evaluate(at(1), runaways, runtimes, second)),
              (Keys{"runawaySession|9@1", "runawaySession|10@1", "containerStorage|b", "containerStorage|a",
                    "publicListener|3@5:9000", "publicListener|2@5:80"}));

    // With a threshold of 0 both runtimes are over the limit, so only the switches can keep them
    // silent.
    AlertEngine off(AlertSettings{false, false, false, 0}, 1800);
    EXPECT_TRUE(off.evaluate(at(0), {}, {}, first).empty());
    EXPECT_TRUE(off.evaluate(at(1), runaways, runtimes, second).empty());
    // The baseline was still replaced: turning the switch on alerts only for
    // rows that appear after the most recent evaluation.
    off.settings.publicListener = true;
    const std::vector<PortRow> third{row(9000, AddressClass::allNetworks, 3), row(80, AddressClass::allNetworks, 2),
                                     row(443, AddressClass::allNetworks, 4)};
    // Ports 9000 and 80 were already in the list seen while the switch was off, so only 443 is
    // new.
    EXPECT_EQ(keys(off.evaluate(at(2), {}, {}, third)), (Keys{"publicListener|4@5:443"}));
}

// A listener alerts when it is open to all networks now and was not so in the evaluation just
// before. Each block uses its own engine so that baselines and cool-downs do not mix.
TEST(AlertEngine, ListenerBaseline) {
    AlertEngine engine(AlertSettings{}, 1800);
    const std::vector<PortRow> three{row(1, AddressClass::allNetworks), row(2, AddressClass::allNetworks),
                                     row(3, AddressClass::allNetworks)};
    EXPECT_TRUE(engine.evaluate(at(0), {}, {}, three).empty()) << "the first evaluation only records";
    EXPECT_TRUE(engine.evaluate(at(5), {}, {}, three).empty());
    auto four = three;
    four.push_back(row(4, AddressClass::allNetworks));
    EXPECT_EQ(keys(engine.evaluate(at(10), {}, {}, four)), (Keys{"publicListener|100@5:4"}));

    // One network to all networks; a restarted process (new start time, or
    // no start time at all) is a new id.
    AlertEngine changes(AlertSettings{}, 1800);
    // Port 5000 keeps its id and alerts because it opened up to all networks. Port 6000 was open
    // already and alerts because its start time went from 5 to 6, which makes it another listener.
    changes.evaluate(at(0), {}, {}, {row(5000, AddressClass::oneNetwork), row(6000, AddressClass::allNetworks)});
    EXPECT_EQ(keys(changes.evaluate(at(5), {}, {},
                                    {row(5000, AddressClass::allNetworks),
                                     row(6000, AddressClass::allNetworks, 100, 6)})),
              (Keys{"publicListener|100@5:5000", "publicListener|100@6:6000"}));
    // A missing start time is written as 0 in the key.
    EXPECT_EQ(keys(changes.evaluate(at(6), {}, {}, {row(7000, AddressClass::allNetworks, 100, std::nullopt)})),
              (Keys{"publicListener|100@0:7000"}));

    // Gone for one evaluation and back: held by the cool-down of its id,
    // which a listener that never fired does not have.
    AlertEngine flapping(AlertSettings{}, 1800);
    // Port 8080 is missing from this first list on purpose: recorded here, it would count as known
    // at 5 and not fire.
    flapping.evaluate(at(0), {}, {}, {row(80, AddressClass::thisMacOnly)});
    EXPECT_EQ(flapping.evaluate(at(5), {}, {}, {row(8080, AddressClass::allNetworks)}).size(), 1U);
    EXPECT_TRUE(flapping.evaluate(at(10), {}, {}, {row(80, AddressClass::thisMacOnly)}).empty());
    // New against the list at 10, but its id fired at 5 and is still held.
    EXPECT_TRUE(flapping.evaluate(at(15), {}, {}, {row(8080, AddressClass::allNetworks)}).empty());
    // Takes 8080 out of the baseline again. At 1805, which is 5 + 1800, it is then both new and
    // past its cool-down; left in the list, it would count as known and stay silent.
    EXPECT_TRUE(flapping.evaluate(at(20), {}, {}, {row(80, AddressClass::thisMacOnly)}).empty());
    EXPECT_EQ(flapping.evaluate(at(1805), {}, {}, {row(8080, AddressClass::allNetworks)}).size(), 1U);

    // Listeners without a process are one per account on a port: another
    // account's listener on a port already open to all networks is new.
    AlertEngine accounts(AlertSettings{}, 1800);
    // With pid 0 and no start time, both rows would share the key 0@0:23040, so the account name
    // is added to keep them apart.
    accounts.evaluate(at(0), {}, {}, {row(23040, AddressClass::allNetworks, 0, std::nullopt, "root")});
    EXPECT_EQ(keys(accounts.evaluate(at(5), {}, {},
                                     {row(23040, AddressClass::allNetworks, 0, std::nullopt, "root"),
                                      row(23040, AddressClass::allNetworks, 0, std::nullopt, "nobody")})),
              (Keys{"publicListener|0@0:23040:nobody"}));

    // An empty port list alerts nothing and empties the baseline.
    AlertEngine empty(AlertSettings{}, 1800);
    // Recorded without firing, so port 1 has no cool-down. The empty list at 1 then clears the
    // baseline but does not make the next evaluation a first one, which is why the port alerts at
    // 2.
    empty.evaluate(at(0), {}, {}, {row(1, AddressClass::allNetworks)});
    EXPECT_TRUE(empty.evaluate(at(1), {}, {}, {}).empty());
    EXPECT_EQ(empty.evaluate(at(2), {}, {}, {row(1, AddressClass::allNetworks)}).size(), 1U);
}

// The session fires at 0 and again at 1, far inside the 1800 seconds, because the reset forgot its
// last firing. Port 2 is new at 1 but stays silent, as that call is a first evaluation again and
// only records. At 2 just port 3 is unknown. The cool-down length itself survives the reset.
TEST(AlertEngine, ResetLetsEveryKeyFireAndRestartsTheBaseline) {
    AlertEngine engine(AlertSettings{}, 1800);
    const std::vector<RunawayInput> runaway{{"7@1", "Codex", std::nullopt, RunawayReason::cpu(95)}};
    const std::vector<PortRow> before{row(1, AddressClass::thisMacOnly)};
    const std::vector<PortRow> open{row(2, AddressClass::allNetworks)};
    engine.evaluate(at(0), runaway, {}, before);
    engine.reset();
    EXPECT_EQ(keys(engine.evaluate(at(1), runaway, {}, open)), (Keys{"runawaySession|7@1"}));
    const std::vector<PortRow> more{row(2, AddressClass::allNetworks), row(3, AddressClass::allNetworks)};
    EXPECT_EQ(keys(engine.evaluate(at(2), {}, {}, more)), (Keys{"publicListener|100@5:3"}));
    EXPECT_EQ(engine.cooldown(), 1800);
}

} // namespace
} // namespace VardleCore
