/*
 * Turns the bytes of "settings.json" into settings and back. Reading converts the parsed JSON to
 * JSONValue and then to a working map, from which decode() takes each key it can use; the
 * remainder becomes unknown. encode() goes the other way, starting from unknown and laying the
 * known fields over it. read() and write() add the file access: reading falls back to defaults,
 * whereas writing reports its errors.
 */
#include "QuorvelSuite/SuiteSettings.h"

#include <cmath>

#include "Common/Json.h"
#include "Common/JsonWriter.h"
#include "Platform/SafeRead.h"

namespace QuorvelSuite {
namespace {

using Common::Json;

// Calls itself for each nested array or object, so its stack depth relies on the nesting limit of
// the parser.
JSONValue fromJson(const Json& json) {
    switch (json.type()) {
    case Json::value_t::boolean: return JSONValue::boolean(json.get<bool>());
    case Json::value_t::number_integer: return JSONValue::integer(json.get<Json::number_integer_t>());
    case Json::value_t::number_unsigned: {
        const auto number = json.get<Json::number_unsigned_t>();
        // INT64_MAX still fits the cast. One more, 9223372036854775808, does not and becomes a
        // double, where larger values may be rounded.
        if (number <= static_cast<std::uint64_t>(INT64_MAX)) return JSONValue::integer(static_cast<std::int64_t>(number));
        return JSONValue::number(static_cast<double>(number));
    }
    case Json::value_t::number_float: {
        // A whole number written with a fraction or exponent joins the integers: 1.0 becomes 1 and
        // 1e3 becomes 1000, while 1.5 stays a double. The upper bound is exclusive because 2^63
        // itself would overflow the cast.
        const double number = json.get<Json::number_float_t>();
        // 2^63 is exact as a double; every whole double below it converts exactly.
        if (std::trunc(number) == number && number >= -9223372036854775808.0 && number < 9223372036854775808.0) {
            return JSONValue::integer(static_cast<std::int64_t>(number));
        }
        return JSONValue::number(number);
    }
    case Json::value_t::string: return JSONValue::string(json.get<std::string>());
    case Json::value_t::array: {
        JSONValue::Array array;
        array.reserve(json.size());
        for (const Json& element : json) array.push_back(fromJson(element));
        return JSONValue::array(std::move(array));
    }
    case Json::value_t::object: {
        JSONValue::Object object;
        for (const auto& [key, member] : json.items()) object.emplace(key, fromJson(member));
        return JSONValue::object(std::move(object));
    }
    // JSON null lands here, along with any kind not listed above.
    default: return JSONValue::null();
    }
}

// The visitor has one overload for each alternative of the variant, so a bool, an integer and a
// double each keep their own JSON kind. Arrays and objects come back here for their members.
Json toJson(const JSONValue& value) {
    struct Visitor {
        Json operator()(bool v) const { return Json(v); }
        Json operator()(std::int64_t v) const { return Json(v); }
        Json operator()(double v) const { return Json(v); }
        Json operator()(const std::string& v) const { return Json(v); }
        Json operator()(const JSONValue::Array& array) const {
            Json json = Json::array();
            for (const JSONValue& element : array) json.push_back(toJson(element));
            return json;
        }
        Json operator()(const JSONValue::Object& object) const {
            Json json = Json::object();
            for (const auto& [key, member] : object) json[key] = toJson(member);
            return json;
        }
        Json operator()(JSONValue::Null) const { return Json(nullptr); }
    };
    return std::visit(Visitor{}, value.value);
}

// An integer or a fractional number as a double.
std::optional<double> anyNumber(const JSONValue& value) {
    // Both kinds must be accepted, because fromJson() has already turned a coordinate such as 12.0
    // into the integer 12.
    if (const auto* integer = std::get_if<std::int64_t>(&value.value)) return static_cast<double>(*integer);
    if (const auto* number = std::get_if<double>(&value.value)) return *number;
    return std::nullopt;
}

// Needs an object with texts under "app" and "metric" and an app id from the catalogue; anything
// else gives nothing. The metric id is not checked, and other members of the entry are dropped.
std::optional<MetricRef> metricRef(const JSONValue& entry) {
    const auto* object = std::get_if<JSONValue::Object>(&entry.value);
    if (object == nullptr) return std::nullopt;
    const auto app = object->find("app");
    const auto metric = object->find("metric");
    if (app == object->end() || metric == object->end()) return std::nullopt;
    const auto* appText = std::get_if<std::string>(&app->second.value);
    const auto* metricText = std::get_if<std::string>(&metric->second.value);
    if (appText == nullptr || metricText == nullptr) return std::nullopt;
    const auto suiteApp = suiteAppFromRawValue(*appText);
    if (!suiteApp) return std::nullopt;
    return MetricRef(*suiteApp, *metricText);
}

} // namespace

std::optional<JSONValue> JSONValue::parse(std::string_view text) {
    auto parsed = Common::parseJson(text);
    if (!parsed) return std::nullopt;
    return fromJson(*parsed);
}

SuiteSettings SuiteSettings::decode(std::string_view bytes) {
    SuiteSettings settings;
    auto parsed = JSONValue::parse(bytes);
    if (!parsed) return settings;
    auto* object = std::get_if<JSONValue::Object>(&parsed->value);
    if (object == nullptr) return settings;
    // Each key understood below is erased from this map. A key whose value has the wrong form
    // stays in it and so reaches unknown, while its field keeps the default.
    JSONValue::Object working = std::move(*object);

    if (auto found = working.find("menuBarValues"); found != working.end()) {
        if (const auto* entries = std::get_if<JSONValue::Array>(&found->second.value)) {
            std::vector<MetricRef> kept;
            for (const JSONValue& entry : *entries) {
                // The limit counts usable entries only: with one bad entry followed by three good
                // ones, the bad one is skipped and the first two good ones are kept.
                if (kept.size() == maxMenuBarValues) break;
                if (auto ref = metricRef(entry)) kept.push_back(std::move(*ref));
            }
            // An array counts as a stored choice even when none of its entries was usable; the
            // result is then an empty list, not an absent one.
            settings.menuBarValues = std::move(kept);
            working.erase(found);
        }
    }
    for (auto [key, field] : {std::pair{"floatingVisible", &settings.floatingVisible},
                              std::pair{"floatingExpanded", &settings.floatingExpanded}}) {
        if (auto found = working.find(key); found != working.end()) {
            // Only a JSON boolean is taken; the number 1 or the text "true" leaves the flag at its
            // default.
            if (const bool* flag = std::get_if<bool>(&found->second.value)) {
                *field = *flag;
                working.erase(found);
            }
        }
    }
    if (auto found = working.find("floatingTopLeft"); found != working.end()) {
        // Exactly two numbers are needed: [10, 20.5] gives the point (10, 20.5), whereas [10] or
        // [10, "a"] leaves the field absent and the key in the working map.
        if (const auto* pair = std::get_if<JSONValue::Array>(&found->second.value); pair != nullptr && pair->size() == 2) {
            const auto x = anyNumber((*pair)[0]);
            const auto y = anyNumber((*pair)[1]);
            if (x && y) {
                settings.floatingTopLeft = Point{*x, *y};
                working.erase(found);
            }
        }
    }
    if (auto found = working.find("statusItemPosition"); found != working.end()) {
        if (const auto position = anyNumber(found->second)) {
            settings.statusItemPosition = *position;
            working.erase(found);
        }
    }
    settings.unknown = std::move(working);
    return settings;
}

std::expected<std::string, SuiteSettingsError> SuiteSettings::encode() const {
    // Because the copy comes first, a field written below replaces an unknown entry of the same
    // key, and an absent optional leaves that entry untouched.
    JSONValue::Object map = unknown;
    if (menuBarValues) {
        JSONValue::Array entries;
        // The cap is applied again because the list is a public field and can be set without
        // decode(). An empty list is written as an empty array, which keeps it distinct from no
        // choice.
        for (std::size_t i = 0; i < menuBarValues->size() && i < maxMenuBarValues; ++i) {
            const MetricRef& ref = (*menuBarValues)[i];
            entries.push_back(JSONValue::object({{"app", JSONValue::string(std::string(rawValue(ref.app)))},
                                                 {"metric", JSONValue::string(ref.metric)}}));
        }
        map["menuBarValues"] = JSONValue::array(std::move(entries));
    }
    map["floatingVisible"] = JSONValue::boolean(floatingVisible);
    map["floatingExpanded"] = JSONValue::boolean(floatingExpanded);
    // Whole coordinates are passed on as doubles too. When they are read again as integers,
    // anyNumber() converts them back, so the point compares equal.
    if (floatingTopLeft) {
        map["floatingTopLeft"] =
            JSONValue::array({JSONValue::number(floatingTopLeft->x), JSONValue::number(floatingTopLeft->y)});
    }
    if (statusItemPosition) map["statusItemPosition"] = JSONValue::number(*statusItemPosition);

    auto bytes = Common::encodeJson(toJson(JSONValue::object(std::move(map))), Common::JsonStyle::compact);
    if (!bytes) return std::unexpected(SuiteSettingsError{"settings hold a number that JSON cannot carry"});
    return std::move(*bytes);
}

SuiteSettings SuiteSettings::read(const SuiteFolder& folder) {
    const Platform::SafeRead found = Platform::readFileSafely(folder.settingsURL(), readLimit);
    // Any outcome other than data gives the defaults, so a caller cannot tell a failed read from a
    // file that holds them.
    if (found.kind != Platform::SafeRead::Kind::data) return SuiteSettings();
    return decode(found.bytes);
}

std::expected<void, SuiteSettingsError> SuiteSettings::write(const SuiteFolder& folder) const {
    // Encoding comes before the file is touched, so a number that cannot be encoded leaves the
    // existing settings as they were.
    auto bytes = encode();
    if (!bytes) return std::unexpected(bytes.error());
    if (auto written = Platform::writeFileAtomically(folder.settingsURL(), *bytes); !written) {
        return std::unexpected(SuiteSettingsError{written.error().description()});
    }
    return {};
}

} // namespace QuorvelSuite
