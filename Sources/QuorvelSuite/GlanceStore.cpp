/*
 * Moves glance records between memory and one file per app, and decides when a record is due
 * again. Writing touches the disk only after the codec has accepted the record; reading hands the
 * bounded bytes to the codec with the app's expected file name. isDue keeps answering yes until
 * didWrite has stored a record.
 */
#include "QuorvelSuite/GlanceStore.h"

namespace QuorvelSuite {

std::string GlanceWriteError::description() const {
    return std::visit([](const auto& value) { return value.description(); }, error);
}

std::expected<void, GlanceWriteError> GlanceStore::write(const GlanceRecord& record) const {
    auto bytes = GlanceCodec::encode(record);
    if (!bytes) return std::unexpected(GlanceWriteError{bytes.error()});
    if (auto written = Platform::writeFileAtomically(folder.glanceURL(record.app), *bytes); !written) {
        return std::unexpected(GlanceWriteError{written.error()});
    }
    return {};
}

std::optional<GlanceReadResult> GlanceStore::read(SuiteApp app) const {
    const SafeRead found = safeRead(folder.glanceURL(app), recordReadLimit);
    switch (found.kind) {
    case SafeRead::Kind::missing: return std::nullopt;
    // A refused file still gives a result with its reason; only a missing one leaves the app out
    // of readAll.
    case SafeRead::Kind::refused: return GlanceReadResult::invalid(found.reason);
    case SafeRead::Kind::data: return GlanceCodec::decode(found.bytes, glanceFileName(app));
    }
    return std::nullopt;
}

std::map<SuiteApp, GlanceReadResult> GlanceStore::readAll() const {
    std::map<SuiteApp, GlanceReadResult> results;
    for (SuiteApp app : allSuiteApps) {
        if (auto result = read(app)) results.emplace(app, std::move(*result));
    }
    return results;
}

bool PublishSchedule::isDue(const GlanceRecord& candidate, double now) const {
    if (!lastWritten) return true;
    if (!candidate.sameContent(*lastWritten)) return true;
    // With a ttl of 30 the rewrite is due 15 seconds after the last record's time, well before
    // that record expires.
    return now - lastWritten->at >= static_cast<double>(candidate.ttl) / 2.0;
}

} // namespace QuorvelSuite
