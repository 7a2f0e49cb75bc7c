/*
 * Maps the record's enums to their file words and back, and answers questions about values already
 * in memory: freshness, equal content, and short descriptions. The rawValue switches are the one
 * source of the words; reading goes through fromRaw, which compares the text with rawValue for
 * each case in a list. A case therefore has to stand in both its switch and its list to survive
 * being written and read again.
 */
#include "QuorvelSuite/GlanceRecord.h"

#include <array>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace QuorvelSuite {
namespace {

// Linear search through the listed cases; the element type selects the rawValue overload. "notice"
// fails against ok and matches the second level.
template <class Enum, std::size_t N>
std::optional<Enum> fromRaw(const std::array<Enum, N>& cases, std::string_view text) {
    for (Enum value : cases) {
        if (rawValue(value) == text) return value;
    }
    return std::nullopt;
}

constexpr std::array<GlanceLevel, 3> allLevels{GlanceLevel::ok, GlanceLevel::notice, GlanceLevel::alert};
constexpr std::array<GlanceState, 2> allStates{GlanceState::running, GlanceState::stopped};
// A word added to the enum but not to this list could be written, yet would read back as nothing.
constexpr std::array<StateWord, 11> allWords{StateWord::on,      StateWord::off,     StateWord::active,
                                             StateWord::idle,    StateWord::paused,  StateWord::blocked,
                                             StateWord::allowed, StateWord::ok,      StateWord::warning,
                                             StateWord::error,   StateWord::none};

} // namespace

std::string_view rawValue(GlanceLevel level) {
    switch (level) {
    case GlanceLevel::ok: return "ok";
    case GlanceLevel::notice: return "notice";
    case GlanceLevel::alert: return "alert";
    }
    // Reached only by a value outside the named cases, such as one made by a cast.
    return "";
}

std::optional<GlanceLevel> glanceLevelFromRawValue(std::string_view text) { return fromRaw(allLevels, text); }

std::string_view rawValue(GlanceState state) {
    switch (state) {
    case GlanceState::running: return "running";
    case GlanceState::stopped: return "stopped";
    }
    return "";
}

std::optional<GlanceState> glanceStateFromRawValue(std::string_view text) { return fromRaw(allStates, text); }

std::string_view rawValue(StateWord word) {
    switch (word) {
    case StateWord::on: return "on";
    case StateWord::off: return "off";
    case StateWord::active: return "active";
    case StateWord::idle: return "idle";
    case StateWord::paused: return "paused";
    case StateWord::blocked: return "blocked";
    case StateWord::allowed: return "allowed";
    case StateWord::ok: return "ok";
    case StateWord::warning: return "warning";
    case StateWord::error: return "error";
    case StateWord::none: return "none";
    }
    return "";
}

std::optional<StateWord> stateWordFromRawValue(std::string_view text) { return fromRaw(allWords, text); }

std::optional<double> MetricValue::numberValue() const {
    // get_if gives nullptr when the other alternative is held, so asking for the wrong kind does
    // not throw.
    if (const double* number = std::get_if<double>(&value)) return *number;
    return std::nullopt;
}

std::optional<StateWord> MetricValue::stateValue() const {
    if (const StateWord* word = std::get_if<StateWord>(&value)) return *word;
    return std::nullopt;
}

std::string MetricValue::description() const {
    if (const double* number = std::get_if<double>(&value)) {
        std::array<char, 64> buffer{};
        // to_chars writes the shortest form that reads back to the same double and adds no
        // terminator, so the text is bounded by end. That form takes at most 24 characters, well
        // within the buffer.
        const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), *number);
        (void)error;
        return fmt::format("number({})", std::string_view(buffer.data(), end));
    }
    return fmt::format("state({})", rawValue(std::get<StateWord>(value)));
}

bool GlanceRecord::isFresh(double now) const {
    if (state != GlanceState::running) return false;
    if (std::isnan(now) || std::isnan(at)) return false;
    // With at = 1000 and ttl = 30 the record is fresh from 998 to 1030. The early part tolerates a
    // writer whose clock runs slightly ahead.
    return now >= at - futureTolerance && now <= at + static_cast<double>(ttl);
}

bool GlanceRecord::sameContent(const GlanceRecord& other) const {
    // Metrics compare in sequence, so the same metrics in another order count as different
    // content.
    return contract == other.contract && app == other.app && hosting == other.hosting && state == other.state &&
           ttl == other.ttl && level == other.level && metrics == other.metrics;
}

const GlanceRecord* GlanceReadResult::record() const {
    // The pointer refers into this result and lasts only as long as the result stays alive and
    // unchanged.
    if (const Valid* valid = std::get_if<Valid>(&value)) return &valid->record;
    return nullptr;
}

std::string GlanceReadResult::description() const {
    if (const Valid* valid = std::get_if<Valid>(&value)) return fmt::format("valid({})", rawValue(valid->record.app));
    if (const Skipped* skipped = std::get_if<Skipped>(&value)) {
        return fmt::format("skipped(contract: {})", skipped->contract);
    }
    return fmt::format("invalid(reason: {})", std::get<Invalid>(value).reason);
}

} // namespace QuorvelSuite
