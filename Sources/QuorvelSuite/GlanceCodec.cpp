/*
 * Turns a glance record into its JSON text and back, with both directions ending in the same rule
 * check. Encoding runs problem() first, then builds a JSON tree, serialises it and measures the
 * bytes last. Decoding tests size, JSON shape and contract, then looks up each key by type, and
 * hands the finished record to problem() for ranges, text rules and unique ids. The helpers return
 * nothing for a missing key just as for a wrong type, so both cases give the same reason text. No
 * state is kept between calls.
 */
#include "QuorvelSuite/GlanceCodec.h"

#include <array>
#include <cmath>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "Common/Json.h"
#include "Common/JsonWriter.h"
#include "Common/Text.h"

namespace QuorvelSuite {
namespace {

using Common::Json;

constexpr std::string_view sizeReason = "size: at most 2,048 bytes";

// The scalars of UTF-8 text; ill-formed sequences count as one U+FFFD each,
// as the writer would write them.
std::vector<char32_t> scalars(std::string_view raw) {
    // Declared outside the branch because text may become a view into it and is read until the
    // loop ends.
    std::string repaired;
    std::string_view text = raw;
    if (!Common::isValidUTF8(raw)) {
        repaired = Common::decodeUTF8(raw);
        text = repaired;
    }
    std::vector<char32_t> result;
    // A scalar takes at least one byte, so the byte count is enough room for the result.
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;
        char32_t scalar = lead;
        // The tests go from the highest lead byte down, since 0xF0 would also pass the later ones.
        // Example: C3 A9 has lead 0xC3, so length is 2 and scalar starts as 0x03; the next byte
        // adds 0x29, giving (0x03 << 6) | 0x29 = 0xE9.
        if (lead >= 0xF0) {
            length = 4;
            scalar = lead & 0x07;
        } else if (lead >= 0xE0) {
            length = 3;
            scalar = lead & 0x0F;
        } else if (lead >= 0xC0) {
            length = 2;
            scalar = lead & 0x1F;
        }
        // The second condition keeps the loop from reading beyond the end of the text.
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
            scalar = (scalar << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        result.push_back(scalar);
        i += length;
    }
    return result;
}

// Works on scalars rather than bytes, because 0x80 to 0x9F take two bytes in UTF-8 and would not
// show up as single byte values.
bool isControl(char32_t scalar) { return scalar < 0x20 || (scalar >= 0x7F && scalar <= 0x9F); }

// Lower-case ASCII only: "A", "_" and accented letters all fail.
bool isIdScalar(char32_t scalar) {
    return (scalar >= U'a' && scalar <= U'z') || (scalar >= U'0' && scalar <= U'9') || scalar == U'-';
}

// Halves away from zero.
double roundedToHundredths(double value) { return std::round(value * 100) / 100; }

// The tolerance absorbs binary rounding: 0.29 * 100 comes out slightly below 29 and still passes,
// while 12.345 gives about 1234.5, half a unit from a whole number, and fails.
bool hasAtMostTwoDecimals(double value) {
    const double scaled = value * 100;
    return std::fabs(scaled - std::round(scaled)) < 0.000001;
}

// A number as the file writes it: a whole value as an integer, without a
// decimal point or exponent (1000000, not 1e+06); any other value in its
// shortest round-trip form, which for a value with at most two decimals is
// always plain decimal notation.
Json wireNumber(double value) {
    // The bound is 2^63. A cast of a larger value to int64 would be undefined, so such values are
    // written as doubles instead. Negative zero passes and is written as 0.
    if (std::trunc(value) == value && std::fabs(value) < 9223372036854775808.0) {
        return Json(static_cast<std::int64_t>(value));
    }
    return Json(value);
}

// The member under key, or nullptr when absent. The object is known to be one.
const Json* member(const Json& object, const char* key) {
    // The pointer returned points into the object, so it may be used only while the parsed tree is
    // alive and unchanged.
    const auto& members = object.get_ref<const Json::object_t&>();
    const auto found = members.find(key);
    return found == members.end() ? nullptr : &found->second;
}

// A JSON number (never a boolean) as a double; nothing for anything else.
std::optional<double> anyNumber(const Json* value) {
    // Accepting nullptr lets callers pass the result of member() straight in, without a separate
    // test for an absent key.
    if (value == nullptr) return std::nullopt;
    switch (value->type()) {
    case Json::value_t::number_integer: return static_cast<double>(value->get<Json::number_integer_t>());
    case Json::value_t::number_unsigned: return static_cast<double>(value->get<Json::number_unsigned_t>());
    case Json::value_t::number_float: return value->get<Json::number_float_t>();
    default: return std::nullopt;
    }
}

// A finite, whole number below 10^15 in magnitude: 1, 1.0 and 1e0 all give 1.
std::optional<std::int64_t> integer(const Json* value) {
    if (value == nullptr) return std::nullopt;
    constexpr std::int64_t bound = 1'000'000'000'000'000;
    switch (value->type()) {
    case Json::value_t::number_integer: {
        const auto number = value->get<Json::number_integer_t>();
        // The bound itself is excluded: 999999999999999 passes and 1000000000000000 does not.
        if (number <= -bound || number >= bound) return std::nullopt;
        return number;
    }
    case Json::value_t::number_unsigned: {
        const auto number = value->get<Json::number_unsigned_t>();
        // Compared as unsigned before the conversion, so a number too large for int64 is refused
        // rather than wrapped to a negative one.
        if (number >= static_cast<std::uint64_t>(bound)) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    case Json::value_t::number_float: {
        const double number = value->get<Json::number_float_t>();
        // The range has to be tested before the cast below, which is undefined for a double that
        // does not fit.
        if (!std::isfinite(number) || std::trunc(number) != number || std::fabs(number) >= 1e15) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    default: return std::nullopt;
    }
}

std::optional<bool> boolean(const Json* value) {
    if (value == nullptr || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

std::optional<double> number(const Json* value) {
    const auto found = anyNumber(value);
    if (!found || !std::isfinite(*found)) return std::nullopt;
    return found;
}

// Returns a pointer into the JSON tree instead of a copy; an empty string is still a found string,
// not nullptr.
const std::string* string(const Json* value) {
    if (value == nullptr || !value->is_string()) return nullptr;
    return &value->get_ref<const Json::string_t&>();
}

std::optional<GlanceLevel> level(const Json* value) {
    const std::string* text = string(value);
    if (text == nullptr) return std::nullopt;
    return glanceLevelFromRawValue(*text);
}

// Gives either the metric or the reason text. Only types and the closed word lists are judged
// here; lengths, characters and decimals wait for problem(). The first failing key decides the
// reason, in the order id, label, unit, level, value.
std::variant<GlanceMetric, std::string> decodeMetric(const Json& element) {
    if (!element.is_object()) return std::string("metric: an object");
    const std::string* id = string(member(element, "id"));
    if (id == nullptr) return std::string("metric id length");
    const std::string* label = string(member(element, "label"));
    if (label == nullptr) return std::string("label: 1-16 scalars");
    const std::string* unit = string(member(element, "unit"));
    if (unit == nullptr) return std::string("unit: 0-6 scalars");
    const auto metricLevel = level(member(element, "level"));
    if (!metricLevel) return std::string("level");
    const Json* rawValue = member(element, "value");
    MetricValue value;
    // A JSON string is taken as a state word and nothing else: "12" in quotes is refused, not read
    // as a number. A missing or null value falls to the other branch and is reported as not being
    // a finite number.
    if (const std::string* word = string(rawValue)) {
        const auto state = stateWordFromRawValue(*word);
        if (!state) return std::string("value: closed state-word list");
        value = MetricValue::state(*state);
    } else {
        const auto found = number(rawValue);
        if (!found) return std::string("value: finite number");
        value = MetricValue::number(*found);
    }
    return GlanceMetric(*id, *label, value, *unit, *metricLevel);
}

Json wireMetric(const GlanceMetric& metric) {
    Json object = Json::object();
    object["id"] = metric.id;
    object["label"] = metric.label;
    object["level"] = std::string(rawValue(metric.level));
    object["unit"] = metric.unit;
    if (const auto word = metric.value.stateValue()) {
        object["value"] = std::string(rawValue(*word));
    } else {
        // Rounding removes the small excess that hasAtMostTwoDecimals tolerates: 12.3400000001
        // passes the check and is written as 12.34. The dereference relies on a value without a
        // word holding a number.
        object["value"] = wireNumber(roundedToHundredths(*metric.value.numberValue()));
    }
    return object;
}

} // namespace

bool GlanceCodec::isBidiFormatting(char32_t scalar) {
    static constexpr std::array<char32_t, 12> bidiFormatting{0x061C, 0x200E, 0x200F, 0x202A, 0x202B, 0x202C,
                                                             0x202D, 0x202E, 0x2066, 0x2067, 0x2068, 0x2069};
    for (char32_t candidate : bidiFormatting) {
        if (candidate == scalar) return true;
    }
    return false;
}

std::optional<std::string> GlanceCodec::textProblem(std::string_view text, std::string_view field,
                                                    std::int64_t minScalars, std::int64_t maxScalars) {
    // Limits count scalars, not bytes or visible characters: a precomposed accented letter counts
    // as one, a letter followed by a combining accent as two.
    const std::vector<char32_t> units = scalars(text);
    const auto count = static_cast<std::int64_t>(units.size());
    // With field "label" and limits 1 and 16 this builds "label: 1-16 scalars", the same text
    // decodeMetric returns for a label of the wrong type. Keep the two in step when a limit
    // changes.
    if (count < minScalars || count > maxScalars) {
        return fmt::format("{}: {}-{} scalars", field, minScalars, maxScalars);
    }
    // The reason comes from the first offending character, so a text with a control character
    // ahead of a slash reports the control character.
    for (char32_t scalar : units) {
        if (scalar == U'/' || scalar == U'\\') return fmt::format("{}: no / or \\", field);
        if (isControl(scalar)) return fmt::format("{}: no control characters", field);
        if (isBidiFormatting(scalar)) return fmt::format("{}: no bidi formatting", field);
    }
    return std::nullopt;
}

// Checks in a fixed order and returns at the first failure. State words skip the number rules.
std::optional<std::string> GlanceCodec::problem(const GlanceMetric& metric) {
    const std::vector<char32_t> id = scalars(metric.id);
    if (id.empty() || id.size() > 24) return "metric id length";
    for (char32_t scalar : id) {
        if (!isIdScalar(scalar)) return "metric id charset";
    }
    if (auto found = textProblem(metric.label, "label", 1, 16)) return found;
    if (auto found = textProblem(metric.unit, "unit", 0, 6)) return found;
    if (const auto value = metric.value.numberValue()) {
        // Must precede the decimals test: for an infinity that test would subtract infinity from
        // infinity, get NaN, and report the wrong reason.
        if (!std::isfinite(*value)) return "value: finite number";
        if (!hasAtMostTwoDecimals(*value)) return "value: at most 2 decimals";
    }
    return std::nullopt;
}

std::optional<std::string> GlanceCodec::problem(const GlanceRecord& record) {
    if (record.contract < 1) return "contract: integer >= 1";
    if (record.ttl < GlanceRecord::minTTL || record.ttl > GlanceRecord::maxTTL) return "ttl: 3-60";
    if (!std::isfinite(record.at)) return "at: required number";
    // Tested before the loop, so the pairwise id comparison below covers at most four metrics, or
    // six pairs.
    if (record.metrics.size() > GlanceRecord::maxMetrics) return "metrics: 0-4";
    for (std::size_t index = 0; index < record.metrics.size(); ++index) {
        const GlanceMetric& metric = record.metrics[index];
        if (auto found = problem(metric)) return found;
        for (std::size_t earlier = 0; earlier < index; ++earlier) {
            if (record.metrics[earlier].id == metric.id) return "metric ids unique";
        }
    }
    return std::nullopt;
}

std::expected<std::string, GlanceValidationError> GlanceCodec::encode(const GlanceRecord& record) {
    // Running the check first guarantees that the code below meets only finite numbers; JSON has
    // no form for NaN or infinity.
    if (auto found = problem(record)) return std::unexpected(GlanceValidationError{std::move(*found)});
    Json wire = Json::object();
    wire["app"] = std::string(rawValue(record.app));
    // Not rounded, unlike a metric's value, so a fraction such as .25 survives at full precision.
    wire["at"] = wireNumber(record.at);
    wire["contract"] = record.contract;
    wire["hosting"] = record.hosting;
    wire["level"] = std::string(rawValue(record.level));
    Json metrics = Json::array();
    for (const GlanceMetric& metric : record.metrics) metrics.push_back(wireMetric(metric));
    wire["metrics"] = std::move(metrics);
    wire["state"] = std::string(rawValue(record.state));
    wire["ttl"] = record.ttl;
    auto bytes = Common::encodeJson(wire, Common::JsonStyle::compact, Common::JsonSlashes::unescaped);
    if (!bytes) return std::unexpected(GlanceValidationError{"JSON: not encodable"});
    // The length is known only once the text exists, so a record that passed problem() can still
    // be refused here. Exactly 2,048 bytes is accepted.
    if (bytes->size() > GlanceRecord::maxBytes) return std::unexpected(GlanceValidationError{std::string(sizeReason)});
    return std::move(*bytes);
}

GlanceReadResult GlanceCodec::decode(std::string_view bytes, std::string_view fileName) {
    using Result = GlanceReadResult;
    // GlanceStore reads one byte beyond the limit, so an oversized file arrives with 2,049 bytes
    // and gets the size reason, not a parse error from its cut-off text.
    if (bytes.size() > GlanceRecord::maxBytes) return Result::invalid(std::string(sizeReason));
    auto parsed = Common::parseJson(bytes);
    // A bare value such as 3 counts as "JSON", while an array passes here and is refused below as
    // not being an object.
    if (!parsed || !(parsed->is_object() || parsed->is_array())) return Result::invalid("JSON");
    const Json& top = *parsed;
    if (!top.is_object()) return Result::invalid("an object");

    const auto contract = integer(member(top, "contract"));
    if (!contract || *contract < 1) return Result::invalid("contract: integer >= 1");
    // Judged before the other keys, because a later format may have changed them. {"contract":2}
    // alone gives skipped(2), while 0 was already refused as invalid.
    if (*contract != GlanceRecord::currentContract) return Result::skipped(*contract);

    const std::string* appText = string(member(top, "app"));
    const auto app = appText == nullptr ? std::nullopt : suiteAppFromRawValue(*appText);
    if (!app) return Result::invalid("app: catalog id");
    // Ties the content to its place: a record copied to another app's file name is refused.
    if (glanceFileName(*app) != fileName) return Result::invalid("app equals file name");

    const auto hosting = boolean(member(top, "hosting"));
    if (!hosting) return Result::invalid("hosting: boolean");
    const std::string* stateText = string(member(top, "state"));
    const auto state = stateText == nullptr ? std::nullopt : glanceStateFromRawValue(*stateText);
    if (!state) return Result::invalid("state");
    const auto at = number(member(top, "at"));
    if (!at) return Result::invalid("at: required number");
    // Read as a double rather than through integer(), so that 30.5 gets the reason "ttl: integer"
    // and a missing or non-numeric ttl gets the range reason. 30.0 is accepted as 30.
    const auto ttl = number(member(top, "ttl"));
    if (!ttl) return Result::invalid("ttl: 3-60");
    if (std::trunc(*ttl) != *ttl) return Result::invalid("ttl: integer");
    const auto recordLevel = level(member(top, "level"));
    if (!recordLevel) return Result::invalid("level");

    const Json* metricsValue = member(top, "metrics");
    if (metricsValue == nullptr || !metricsValue->is_array() || metricsValue->size() > GlanceRecord::maxMetrics) {
        return Result::invalid("metrics: 0-4");
    }
    std::vector<GlanceMetric> metrics;
    for (const Json& element : *metricsValue) {
        auto decoded = decodeMetric(element);
        if (auto* reason = std::get_if<std::string>(&decoded)) return Result::invalid(std::move(*reason));
        metrics.push_back(std::move(std::get<GlanceMetric>(decoded)));
    }
    // 2^63 is exact as a double; every whole double below it converts exactly.
    if (std::fabs(*ttl) >= 9223372036854775808.0) return Result::invalid("ttl: 3-60");

    // The cast of ttl depends on the bound just above, since 1e300 is whole and passed the integer
    // test. A ttl of 90 does get this far and is refused by problem().
    GlanceRecord record(*app, *hosting, *state, *at, static_cast<std::int64_t>(*ttl), *recordLevel, std::move(metrics),
                        GlanceRecord::currentContract);
    if (auto found = problem(record)) return Result::invalid(std::move(*found));
    return Result::valid(std::move(record));
}

} // namespace QuorvelSuite
