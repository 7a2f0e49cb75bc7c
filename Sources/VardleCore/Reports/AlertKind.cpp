/*
 * Maps each alert kind to its stored name and its headline, and finds a kind again from its name
 * by comparing against rawValue, so the reverse lookup keeps no second list of names.
 */
#include "VardleCore/Reports/AlertKind.h"

namespace VardleCore {

std::string_view rawValue(AlertKind kind) {
    switch (kind) {
    case AlertKind::runawaySession: return "runawaySession";
    case AlertKind::containerStorage: return "containerStorage";
    case AlertKind::publicListener: return "publicListener";
    }
    // Reached only when kind holds a number that is no enumerator.
    return "runawaySession";
}

std::optional<AlertKind> alertKindFromRawValue(std::string_view text) {
    for (AlertKind kind : allAlertKinds) {
        if (rawValue(kind) == text) return kind;
    }
    return std::nullopt;
}

std::string_view title(AlertKind kind) {
    switch (kind) {
    case AlertKind::runawaySession: return "A session is using a lot";
    case AlertKind::containerStorage: return "Container storage is large";
    case AlertKind::publicListener: return "A new listener on all networks";
    }
    return "A session is using a lot";
}

} // namespace VardleCore
