// The history the History tab summarises, and the export files.

#include <memory>
#include <utility>

#include "Common/TimeText.h"
#include "Platform/AtomicFile.h"
#include "QuorvelVardle/AppModel.h"
#include "VardleCore/Reports/ExportSnapshot.h"

namespace QuorvelVardle {

void AppModel::loadHistory() {
    assertMainThread();
    // The read works on its own copy of the store and touches no field here.
    auto records = std::make_shared<std::vector<VardleCore::HistoryEntry>>();
    QFuture<void> reading = environment_->runUtility(
        [store = historyStore_, now = environment_->now(), records] { *records = store.read(now); });
    runLoadHistory(QPointer<AppModel>(this), std::move(reading), std::move(records));
}

QCoro::Task<> AppModel::runLoadHistory(QPointer<AppModel> model, QFuture<void> reading,
                                       std::shared_ptr<std::vector<VardleCore::HistoryEntry>> records) {
    co_await awaitFuture(std::move(reading));
    AppModel* const self = model.data();
    if (self == nullptr) co_return;
    // The user's calendar of this moment decides the days.
    AppEnvironment* const environment = self->environment_.get();
    if (environment == nullptr) co_return;
    self->setHistorySummary(VardleCore::HistorySummary::make(*records, environment->calendar()));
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
