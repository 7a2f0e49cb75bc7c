#pragma once
// The suite's shared settings ("settings.json" in every suite folder): what
// the host shows in the shared menu-bar item, the floating bar's state and
// place, and the shared item's place. Keys this version does not know, and
// known keys whose value has another form, are kept and written back as read.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Common/Hashing.h"
#include "Platform/AtomicFile.h"
#include "QuorvelSuite/SuiteApp.h"
#include "QuorvelSuite/SuiteFolder.h"

namespace QuorvelSuite {

// Any JSON value. An integer and a fractional number are different values,
// so 1 and 1.0 differ.
struct JSONValue {
    using Array = std::vector<JSONValue>;
    using Object = std::map<std::string, JSONValue>;
    struct Null {
        bool operator==(const Null&) const = default;
    };
    std::variant<bool, std::int64_t, double, std::string, Array, Object, Null> value = Null{};

    static JSONValue boolean(bool v) { return {v}; }
    static JSONValue integer(std::int64_t v) { return {v}; }
    static JSONValue number(double v) { return {v}; }
    static JSONValue string(std::string v) { return {std::move(v)}; }
    static JSONValue array(Array v) { return {std::move(v)}; }
    static JSONValue object(Object v) { return {std::move(v)}; }
    static JSONValue null() { return {Null{}}; }

    // Reads one JSON document (nesting limited); nothing when it is not JSON.
    // A number that is whole and fits a signed 64-bit integer is an integer.
    static std::optional<JSONValue> parse(std::string_view text);

    bool operator==(const JSONValue&) const = default;
};

// One metric of one suite app, as chosen for the shared menu-bar item.
struct MetricRef {
    SuiteApp app = SuiteApp::vardle;
    std::string metric;

    MetricRef() = default;
    MetricRef(SuiteApp app_, std::string metric_) : app(app_), metric(std::move(metric_)) {}
    bool operator==(const MetricRef&) const = default;
    auto operator<=>(const MetricRef&) const = default;
};

struct SuiteSettingsError {
    std::string message;
    std::string description() const { return message; }
    bool operator==(const SuiteSettingsError&) const = default;
};

struct SuiteSettings {
    struct Point {
        double x = 0;
        double y = 0;
        bool operator==(const Point&) const = default;
    };

    static constexpr std::size_t maxMenuBarValues = 2;
    // "settings.json" is read up to this many bytes.
    static constexpr std::int64_t readLimit = 65536;

    // Absent: no choice stored; an empty list is a stored choice of none.
    std::optional<std::vector<MetricRef>> menuBarValues;
    bool floatingVisible = false;
    bool floatingExpanded = false;
    std::optional<Point> floatingTopLeft;
    std::optional<double> statusItemPosition;
    std::map<std::string, JSONValue> unknown;

    // Never fails: what cannot be used gives the defaults.
    static SuiteSettings decode(std::string_view bytes);
    // Compact JSON, keys sorted, "/" escaped; fails on a non-finite number.
    std::expected<std::string, SuiteSettingsError> encode() const;

    // The folder's "settings.json" read safely, or the defaults.
    static SuiteSettings read(const SuiteFolder& folder);
    // Replaces the folder's "settings.json" atomically.
    std::expected<void, SuiteSettingsError> write(const SuiteFolder& folder) const;

    bool operator==(const SuiteSettings&) const = default;
};

} // namespace QuorvelSuite

template <>
struct std::hash<QuorvelSuite::MetricRef> {
    std::size_t operator()(const QuorvelSuite::MetricRef& ref) const noexcept {
        std::size_t h = std::hash<std::string>{}(ref.metric);
        Common::hashCombine(h, static_cast<std::size_t>(ref.app));
        return h;
    }
};
