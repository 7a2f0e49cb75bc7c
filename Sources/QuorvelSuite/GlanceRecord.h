#pragma once
// One suite app's status as the other members see it: who wrote it, whether
// it runs and hosts, when it was written, how long it stays valid, an overall
// level and up to four small metrics. Plain values; the limits are checked by
// GlanceCodec.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "QuorvelSuite/SuiteApp.h"

namespace QuorvelSuite {

// Ordered by case: ok < notice < alert.
enum class GlanceLevel : std::uint8_t { ok, notice, alert };
std::string_view rawValue(GlanceLevel level);
// Exactly "ok", "notice" or "alert" (case-sensitive), else nothing.
std::optional<GlanceLevel> glanceLevelFromRawValue(std::string_view text);

enum class GlanceState : std::uint8_t { running, stopped };
std::string_view rawValue(GlanceState state);
std::optional<GlanceState> glanceStateFromRawValue(std::string_view text);

// The closed list of words a metric may show instead of a number.
enum class StateWord : std::uint8_t { on, off, active, idle, paused, blocked, allowed, ok, warning, error, none };
std::string_view rawValue(StateWord word);
// One of the eleven case names exactly, else nothing.
std::optional<StateWord> stateWordFromRawValue(std::string_view text);

// A metric's value: a number or a state word. Numbers compare as doubles, so
// a NaN equals nothing, not even itself; a number never equals a word.
struct MetricValue {
    std::variant<double, StateWord> value;

    static MetricValue number(double number) { return MetricValue{number}; }
    static MetricValue state(StateWord word) { return MetricValue{word}; }

    bool isNumber() const { return std::holds_alternative<double>(value); }
    // The number, or nothing for a word.
    std::optional<double> numberValue() const;
    // The word, or nothing for a number.
    std::optional<StateWord> stateValue() const;
    // "number(12.5)" or "state(on)".
    std::string description() const;

    bool operator==(const MetricValue&) const = default;
};

struct GlanceMetric {
    std::string id;    // 1-24 scalars of a-z, 0-9, "-"; unique within a record
    std::string label; // 1-16 scalars, no "/" "\" control or bidi formatting
    MetricValue value; // a finite number with at most two decimals, or a word
    std::string unit;  // 0-6 scalars under the label's rules; empty for words
    GlanceLevel level = GlanceLevel::ok;

    GlanceMetric() = default;
    GlanceMetric(std::string id_, std::string label_, MetricValue value_, std::string unit_, GlanceLevel level_)
        : id(std::move(id_)), label(std::move(label_)), value(value_), unit(std::move(unit_)), level(level_) {}
    GlanceMetric(std::string id_, std::string label_, double number, std::string unit_, GlanceLevel level_)
        : GlanceMetric(std::move(id_), std::move(label_), MetricValue::number(number), std::move(unit_), level_) {}
    // A state word, with an empty unit.
    GlanceMetric(std::string id_, std::string label_, StateWord word, GlanceLevel level_)
        : GlanceMetric(std::move(id_), std::move(label_), MetricValue::state(word), std::string(), level_) {}

    bool operator==(const GlanceMetric&) const = default;
};

struct GlanceRecord {
    // The record format written and accepted; a higher one is skipped by readers.
    static constexpr std::int64_t currentContract = 1;
    // The largest encoded record in bytes.
    static constexpr std::size_t maxBytes = 2048;
    static constexpr std::size_t maxMetrics = 4;
    // Allowed lifetimes in seconds, both ends included.
    static constexpr std::int64_t minTTL = 3;
    static constexpr std::int64_t maxTTL = 60;
    // How far in the future a record's time may lie and still count as fresh.
    static constexpr double futureTolerance = 2.0;

    std::int64_t contract = currentContract;
    SuiteApp app = SuiteApp::vardle;
    bool hosting = false;
    GlanceState state = GlanceState::running;
    double at = 0;        // seconds since 1970
    std::int64_t ttl = 0; // whole seconds
    GlanceLevel level = GlanceLevel::ok;
    std::vector<GlanceMetric> metrics;

    GlanceRecord() = default;
    // Stores every field unchanged; validates nothing.
    GlanceRecord(SuiteApp app_, bool hosting_, GlanceState state_, double at_, std::int64_t ttl_, GlanceLevel level_,
                 std::vector<GlanceMetric> metrics_, std::int64_t contract_ = currentContract)
        : contract(contract_), app(app_), hosting(hosting_), state(state_), at(at_), ttl(ttl_), level(level_),
          metrics(std::move(metrics_)) {}

    // Running, dated no more than futureTolerance ahead of now and no older
    // than its ttl; both bounds inclusive. A NaN time is never fresh.
    bool isFresh(double now) const;
    // Equal in every field but the time of writing.
    bool sameContent(const GlanceRecord& other) const;

    bool operator==(const GlanceRecord&) const = default;
};

// The outcome of reading one record file.
struct GlanceReadResult {
    struct Valid {
        GlanceRecord record;
        bool operator==(const Valid&) const = default;
    };
    // Written for a newer contract; nothing else was judged.
    struct Skipped {
        std::int64_t contract = 0;
        bool operator==(const Skipped&) const = default;
    };
    // The first problem found, as a fixed text.
    struct Invalid {
        std::string reason;
        bool operator==(const Invalid&) const = default;
    };

    std::variant<Valid, Skipped, Invalid> value;

    static GlanceReadResult valid(GlanceRecord record) { return {Valid{std::move(record)}}; }
    static GlanceReadResult skipped(std::int64_t contract) { return {Skipped{contract}}; }
    static GlanceReadResult invalid(std::string reason) { return {Invalid{std::move(reason)}}; }

    // The record of a valid result, else nullptr.
    const GlanceRecord* record() const;
    // "valid(vardle)", "skipped(contract: 2)", "invalid(reason: JSON)".
    std::string description() const;

    bool operator==(const GlanceReadResult&) const = default;
};

// Why a record cannot be written; the reason is one of the codec's fixed texts.
struct GlanceValidationError {
    std::string reason;
    std::string description() const { return reason; }
    bool operator==(const GlanceValidationError&) const = default;
};

} // namespace QuorvelSuite
