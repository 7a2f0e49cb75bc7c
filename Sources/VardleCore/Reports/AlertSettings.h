#pragma once
// The user's alert switches, one per kind, and the container storage
// threshold, with the JSON form kept in the user defaults.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "Common/Json.h"
#include "VardleCore/Reports/AlertKind.h"

namespace VardleCore {

struct AlertSettings {
    bool runawaySession = true;
    bool containerStorage = true;
    bool publicListener = true;
    // A runtime's disk images must occupy strictly more bytes than this to alert.
    std::uint64_t storageThresholdBytes = 20'000'000'000ULL;

    // The switch of one kind.
    bool isOn(AlertKind kind) const;

    // {"containerStorage":…,"publicListener":…,"runawaySession":…,"storageThresholdBytes":…}
    Common::Json toJson() const;
    // The compact JSON text of toJson(), keys sorted.
    std::string jsonText() const;

    // All four keys are required: a missing key, a null, a value of another
    // type, a fraction or a threshold outside 0...2^64-1 fails the whole
    // value. Other keys are ignored.
    static std::expected<AlertSettings, Common::JsonError> fromJson(const Common::Json& json);
    static std::expected<AlertSettings, Common::JsonError> fromJsonText(std::string_view text);

    bool operator==(const AlertSettings&) const = default;
};

} // namespace VardleCore
