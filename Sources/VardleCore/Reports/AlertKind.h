#pragma once
// The three kinds of alert and the alert record handed to the notifier.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace VardleCore {

enum class AlertKind : std::uint8_t {
    runawaySession,
    containerStorage,
    publicListener,
};

// Every kind, in case order.
inline constexpr std::array<AlertKind, 3> allAlertKinds{AlertKind::runawaySession, AlertKind::containerStorage,
                                                        AlertKind::publicListener};

// The case name: "runawaySession", "containerStorage", "publicListener".
std::string_view rawValue(AlertKind kind);
// Exactly one of the three raw values (whole text, case-sensitive), else nothing.
std::optional<AlertKind> alertKindFromRawValue(std::string_view text);
// The fixed headline of every alert of the kind.
std::string_view title(AlertKind kind);

// One notification to post.
struct Alert {
    AlertKind kind = AlertKind::runawaySession;
    // The subject: a session id, a runtime id or a port row id.
    std::string key;
    // Always title(kind).
    std::string title;
    std::string body;

    bool operator==(const Alert&) const = default;
};

} // namespace VardleCore
