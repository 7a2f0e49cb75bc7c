/*
 * Decides from the apps' records when the suite is active, whether its host is missing and which
 * rows and values to show. update() stores the participating records and the time, and the queries
 * answer for that stored time without reading a clock. Activity starts as soon as two records are
 * fresh but ends only after a delay, which didWake() can hold off. Times passed to both calls must
 * therefore come from the same clock.
 */
#include "QuorvelSuite/SuiteStateMachine.h"

#include <algorithm>

#include <fmt/format.h>

namespace QuorvelSuite {

SuiteApp SuiteRow::app() const {
    if (const Running* running = std::get_if<Running>(&value)) return running->record.app;
    return std::get<NotRunning>(value).app;
}

// The pointer leads into this row and is valid only as long as the row is.
const GlanceRecord* SuiteRow::record() const {
    if (const Running* running = std::get_if<Running>(&value)) return &running->record;
    return nullptr;
}

std::string SuiteRow::description() const {
    return fmt::format("{}({})", record() != nullptr ? "running" : "notRunning", rawValue(app()));
}

void SuiteStateMachine::update(const std::map<SuiteApp, GlanceRecord>& records, double now) {
    now_ = now;
    std::vector<const GlanceRecord*> fresh;
    latest_.clear();
    for (const auto& [app, record] : records) {
        if (!participates(app)) continue;
        latest_.emplace(app, record);
        // Points into latest_ while it is still being filled, which needs a container whose
        // elements stay put as it grows, as those of std::map do.
        if (record.isFresh(now)) fresh.push_back(&latest_.at(app));
    }
    // These times outlive the clearing of latest_, so rows() can still list an app whose record
    // has gone.
    for (const GlanceRecord* record : fresh) lastFreshAt_[record->app] = now;

    if (fresh.size() >= 2) {
        if (!isActive_) {
            isActive_ = true;
            activeSince_ = now;
            hostSeenAt_.reset();
        }
        belowSince_.reset();
    } else {
        if (!isActive_) return;
        // During the wake grace the countdown does not start, so a full offDelay has to pass after
        // the grace ends.
        if (wakeUntil_ > now) {
            belowSince_.reset();
        } else {
            // The first low update only notes the time. If offDelay were 10, a countdown begun at
            // 100 would leave the suite active at 109 and end it at 110.
            if (!belowSince_) belowSince_ = now;
            if (now - *belowSince_ >= offDelay) {
                isActive_ = false;
                activeSince_.reset();
                hostSeenAt_.reset();
                belowSince_.reset();
                return;
            }
        }
    }
    if (std::ranges::any_of(fresh, [](const GlanceRecord* record) { return record->hosting; })) hostSeenAt_ = now;
}

void SuiteStateMachine::didWake(double now) {
    wakeUntil_ = now + wakeGrace;
    belowSince_.reset();
}

bool SuiteStateMachine::hostMissing() const {
    if (!isActive_) return false;
    // Counts from the last fresh hosting record, or from the activation when none has been seen
    // since. A gap of exactly hostGrace is not yet missing.
    const std::optional<double> since = hostSeenAt_ ? hostSeenAt_ : activeSince_;
    if (!since) return false;
    return now_ - *since > hostGrace;
}

bool SuiteStateMachine::showsOwnIcon(bool optIn) const {
    if (!isActive_ || optIn) return true;
    return hostMissing();
}

std::vector<SuiteRow> SuiteStateMachine::rows() const {
    std::vector<SuiteRow> rows;
    for (SuiteApp app : allSuiteApps) {
        if (!participates(app)) continue;
        // latest_ holds stale records too, so freshness is tested again. An app never seen fresh
        // gets no row.
        if (const auto found = latest_.find(app); found != latest_.end() && found->second.isFresh(now_)) {
            rows.push_back(SuiteRow::running(found->second));
        } else if (const auto seen = lastFreshAt_.find(app);
                   seen != lastFreshAt_.end() && now_ - seen->second <= notRunningShown) {
            rows.push_back(SuiteRow::notRunning(app));
        }
    }
    return rows;
}

GlanceLevel SuiteStateMachine::worstLevel() const {
    // Rows that are not running have no record and do not count. std::max relies on the levels
    // being declared from best to worst.
    GlanceLevel worst = GlanceLevel::ok;
    for (const SuiteRow& row : rows()) {
        if (const GlanceRecord* record = row.record()) worst = std::max(worst, record->level);
    }
    return worst;
}

std::vector<std::pair<MetricRef, GlanceMetric>> SuiteStateMachine::menuBarValues(
    const std::optional<std::vector<MetricRef>>& chosen) const {
    std::map<SuiteApp, GlanceRecord> running;
    for (const SuiteRow& row : rows()) {
        if (const GlanceRecord* record = row.record()) running.emplace(record->app, *record);
    }
    std::vector<std::pair<MetricRef, GlanceMetric>> values;
    if (chosen && !chosen->empty()) {
        // The cap applies before the lookup, so a choice whose app is not running uses up its
        // place and no later one moves up.
        for (std::size_t i = 0; i < chosen->size() && i < SuiteSettings::maxMenuBarValues; ++i) {
            const MetricRef& ref = (*chosen)[i];
            const auto found = running.find(ref.app);
            if (found == running.end()) continue;
            const auto& metrics = found->second.metrics;
            const auto metric = std::ranges::find(metrics, ref.metric, &GlanceMetric::id);
            if (metric != metrics.end()) values.emplace_back(ref, *metric);
        }
        return values;
    }
    // The map is in catalogue order.
    for (const auto& [app, record] : running) {
        if (record.metrics.empty()) continue;
        values.emplace_back(MetricRef(app, record.metrics.front().id), record.metrics.front());
        break;
    }
    return values;
}

} // namespace QuorvelSuite
