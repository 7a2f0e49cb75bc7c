/*
 * Turns one refresh's sessions, runtimes and ports into the alerts due now. Each kind has its own
 * switch, and a candidate must pass ready, which both tests and starts its cool-down. Listeners
 * must also be missing from the baseline, which each evaluation replaces. The body builders only
 * format text and repair strings that are not valid UTF-8.
 */
#include "VardleCore/Reports/AlertEngine.h"

#include <variant>

#include "Common/NumberText.h"
#include "Common/Overloaded.h"
#include "Common/Text.h"

namespace VardleCore {
namespace {

// Texts from processes and engines may hold stray bytes; alerts show U+FFFD.
std::string repaired(std::string_view text) {
    return Common::isValidUTF8(text) ? std::string(text) : Common::decodeUTF8(text);
}

// "%.1f GB" of a byte count, gigabytes being 10^9 bytes.
std::string gigabytes(std::uint64_t bytes) {
    // 12,340,000,000 bytes give "12.3 GB".
    return Common::fixedText(static_cast<double>(bytes) / 1'000'000'000.0, 1) + " GB";
}

} // namespace

std::string AlertEngine::runawayBody(const RunawayInput& input) {
    std::string body = repaired(input.tool);
    if (input.project) body += " in " + repaired(*input.project);
    body += ". ";
    body += std::visit(Common::Overloaded{
                           [](const RunawayReason::Memory& memory) {
                               return "It is using " + gigabytes(memory.bytes) + " of memory.";
                           },
                           [](const RunawayReason::Cpu& cpu) {
                               // The average is cut, not rounded: 187.9 shows as 187%.
                               return "It has averaged " +
                                      Common::decimalText(Common::truncatedToInt64(cpu.averagePercent)) +
                                      "% of one core for 10 minutes.";
                           },
                       },
                       input.reason.value);
    return body;
}

std::string AlertEngine::storageBody(const std::string& name, std::uint64_t bytes) {
    return repaired(name) + " occupies " + gigabytes(bytes) +
           " on this computer. Open Vardle to see what can be cleaned up.";
}

std::string AlertEngine::listenerBody(const PortRow& row) {
    return repaired(row.processName) + " is now listening on port " + Common::decimalText(row.port) +
           ", reachable from every network.";
}

bool AlertEngine::ready(AlertKind kind, const std::string& key, Common::TimePoint now) {
    // The kind is part of the key, so a session and a runtime with the same id cool down
    // separately.
    std::string coolKey = std::string(rawValue(kind)) + "|" + key;
    const auto found = lastFired.find(coolKey);
    // A clock set back gives a negative elapsed time, which holds the key back.
    if (found != lastFired.end() && Common::secondsBetween(now, found->second) < cooldown_) {
        return false;
    }
    // A true answer has already started the cool-down, so call this last, once every other
    // condition holds. A refused key keeps its old time, so repeated attempts do not extend the
    // wait.
    lastFired.insert_or_assign(std::move(coolKey), now);
    return true;
}

std::vector<Alert> AlertEngine::evaluate(Common::TimePoint now, const std::vector<RunawayInput>& runaways,
                                         const std::vector<RuntimeDiskInput>& runtimes,
                                         const std::vector<PortRow>& ports) {
    std::vector<Alert> alerts;

    if (settings.runawaySession) {
        for (const RunawayInput& input : runaways) {
            if (!ready(AlertKind::runawaySession, input.sessionID, now)) continue;
            alerts.push_back(Alert{AlertKind::runawaySession, input.sessionID,
                                   std::string(title(AlertKind::runawaySession)), runawayBody(input)});
        }
    }

    if (settings.containerStorage) {
        for (const RuntimeDiskInput& input : runtimes) {
            // An unmeasured runtime, or one exactly at the threshold, is skipped before ready and
            // so uses up no cool-down.
            if (!input.macDiskBytes || *input.macDiskBytes <= settings.storageThresholdBytes) continue;
            if (!ready(AlertKind::containerStorage, input.id, now)) continue;
            alerts.push_back(Alert{AlertKind::containerStorage, input.id,
                                   std::string(title(AlertKind::containerStorage)),
                                   storageBody(input.name, *input.macDiskBytes)});
        }
    }

    // Collected even while the listener switch is off, so switching it on later compares with the
    // latest evaluation and does not announce listeners already open.
    std::set<std::string> current;
    for (const PortRow& row : ports) {
        if (row.addressClass == AddressClass::allNetworks) current.insert(row.id());
    }
    if (settings.publicListener && publicBaseline && !ports.empty()) {
        for (const PortRow& row : ports) {
            if (row.addressClass != AddressClass::allNetworks) continue;
            std::string id = row.id();
            if (publicBaseline->contains(id)) continue;
            if (!ready(AlertKind::publicListener, id, now)) continue;
            alerts.push_back(Alert{AlertKind::publicListener, std::move(id),
                                   std::string(title(AlertKind::publicListener)), listenerBody(row)});
        }
    }
    // The set is replaced, not merged: a listener that closes and reopens counts as new again,
    // held back only by its cool-down. One that the cool-down suppressed is recorded too, so it
    // stays silent while it remains open.
    publicBaseline = std::move(current);

    return alerts;
}

void AlertEngine::reset() {
    lastFired.clear();
    // No baseline differs from an empty one: with none, nothing is compared, while against an
    // empty set every public listener would be new.
    publicBaseline.reset();
}

} // namespace VardleCore
