/*
 * Answers whether a kind of alert is switched on and converts the settings to and from JSON.
 * Writing goes from toJson to compact text; reading parses the text and hands the result to
 * fromJson, so syntax and content errors reach the caller in the same error type.
 */
#include "VardleCore/Reports/AlertSettings.h"

#include "Common/JsonWriter.h"

namespace VardleCore {

bool AlertSettings::isOn(AlertKind kind) const {
    switch (kind) {
    case AlertKind::runawaySession: return runawaySession;
    case AlertKind::containerStorage: return containerStorage;
    case AlertKind::publicListener: return publicListener;
    }
    // A value outside the enumerators counts as switched off.
    return false;
}

Common::Json AlertSettings::toJson() const {
    Common::Json json = Common::Json::object();
    json["runawaySession"] = runawaySession;
    json["containerStorage"] = containerStorage;
    json["publicListener"] = publicListener;
    json["storageThresholdBytes"] = storageThresholdBytes;
    return json;
}

std::string AlertSettings::jsonText() const {
    // Booleans and an integer always encode.
    return Common::encodeJson(toJson(), Common::JsonStyle::compact).value_or("{}");
}

std::expected<AlertSettings, Common::JsonError> AlertSettings::fromJson(const Common::Json& json) {
    // Checks run in a fixed order and stop at the first failure, so the caller gets one error even
    // if several keys are bad.
    auto runaway = Common::jsonRequired<bool>(json, "runawaySession");
    if (!runaway) return std::unexpected(runaway.error());
    auto storage = Common::jsonRequired<bool>(json, "containerStorage");
    if (!storage) return std::unexpected(storage.error());
    auto listener = Common::jsonRequired<bool>(json, "publicListener");
    if (!listener) return std::unexpected(listener.error());
    auto threshold = Common::jsonRequired<std::uint64_t>(json, "storageThresholdBytes");
    if (!threshold) return std::unexpected(threshold.error());
    // Filled by position: swapping two of the adjacent booleans would still compile.
    return AlertSettings{*runaway, *storage, *listener, *threshold};
}

std::expected<AlertSettings, Common::JsonError> AlertSettings::fromJsonText(std::string_view text) {
    auto json = Common::parseJson(text);
    if (!json) return std::unexpected(json.error());
    return fromJson(*json);
}

} // namespace VardleCore
