// The history the History tab summarises, and the export files.

#include <memory>
#include <utility>

#include "Common/TimeText.h"
#include "Platform/AtomicFile.h"
#include "QuorvelVardle/App/AppModel.h"
#include "VardleCore/Reports/ExportSnapshot.h"

namespace QuorvelVardle {

void AppModel::loadHistory() {
    assertMainThread();
    // The user's calendar of this moment decides the days. The read and the
    // digest work on their own copies and touch no field here; records are
    // digested one at a time, so a busy week never sits in memory whole and
    // the main thread only takes the finished summary.
    auto summary = std::make_shared<VardleCore::HistorySummary>();
    QFuture<void> reading = environment_->runUtility(
        [store = historyStore_, now = environment_->now(), calendar = environment_->calendar(), summary] {
            VardleCore::HistorySummary::Builder builder(calendar);
            store.forEachRecord(now, [&builder](const VardleCore::HistoryEntry& entry) { builder.add(entry); });
            *summary = builder.finish();
        });
    runLoadHistory(QPointer<AppModel>(this), std::move(reading), std::move(summary));
}

QCoro::Task<> AppModel::runLoadHistory(QPointer<AppModel> model, QFuture<void> reading,
                                       std::shared_ptr<VardleCore::HistorySummary> summary) {
    co_await awaitFuture(std::move(reading));
    AppModel* const self = model.data();
    if (self == nullptr) co_return;
    self->setHistorySummary(std::move(*summary));
}

std::optional<AppModel::ExportFile> AppModel::exportFile(ExportFormat format) const {
    // Only runtimes that run and can be asked; one whose containers could not
    // be read is still listed, with what is known.
    std::vector<VardleCore::RuntimeSummary> summaries;
    for (const RuntimeState& state : runtimes_) {
        if (!state.info.isRunning || !state.info.socketPath) continue;
        summaries.push_back({state.info.displayName, state.containers, state.macDiskBytes});
    }
    const auto snapshot = VardleCore::ExportSnapshot::make(ports_, summaries, sessions_, statuses_, environment_->now());
    // The clock is read again for the name, which carries the day in UTC.
    const std::string name = "vardle-" + Common::isoDateText(environment_->now());
    switch (format) {
    case ExportFormat::json: {
        auto json = VardleCore::ExportRenderer::json(snapshot);
        if (!json) return std::nullopt;
        return ExportFile{name + ".json", std::move(*json)};
    }
    case ExportFormat::markdown:
        return ExportFile{name + ".md", VardleCore::ExportRenderer::markdown(snapshot, environment_->calendar(), {})};
    }
    return std::nullopt;
}

bool AppModel::saveExport(const ExportFile& file, const std::string& path) {
    assertMainThread();
    const auto written = Platform::writeFileAtomically(path, file.data);
    if (written) return true;
    setNotice(Notice::make(notSavedTitle, written.error().description()));
    return false;
}

} // namespace QuorvelVardle
