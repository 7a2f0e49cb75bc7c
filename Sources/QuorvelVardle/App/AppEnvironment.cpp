/*
 * Connects the application to the real clock, settings, processes and container engine. Process
 * reads and engine calls run on WorkPools and come back as futures, while the disk access probe
 * and the disk measurement run on the caller's thread. A refresh takes one process sample and
 * derives both sessions and ports from it, with a socket scanner that lives as long as the
 * environment.
 */
#include "QuorvelVardle/App/AppEnvironment.h"

#include <QPromise>

#include "Platform/BootTimer.h"
#include "Platform/HomeFolder.h"
#include "Platform/Memory.h"
#include "QuorvelProcess/ListeningSocketScanner.h"
#include "QuorvelProcess/ProcessReader.h"
#include "QuorvelSafety/FullDiskAccess.h"
#include "QuorvelVardle/App/WorkPools.h"
#include "VardleCore/Agents/AgentCatalog.h"
#include "VardleCore/Agents/SessionBuilder.h"
#include "VardleCore/Containers/VMDiskMeter.h"
#include "VardleCore/Live/LiveServices.h"

namespace QuorvelVardle {
namespace {

// Turns a timer with a callback into something a coroutine can await: wait() leaves a promise in
// ending_ and the timer's callback finishes it. There is one slot, so one wait at a time.
class BootPause final : public Pause {
public:
    QCoro::Task<> wait(double seconds) override {
        auto ending = std::make_shared<QPromise<void>>();
        ending->start();
        const QFuture<void> ended = ending->future();
        // The promise must be in place before the timer starts, or an early callback would find
        // the slot empty and the wait would not end. The future was taken first because this line
        // gives the promise away.
        ending_ = std::move(ending);
        timer_->start(seconds);
        auto waiting = awaitFuture(ended);
        co_await waiting;
    }
    void cancel() override { timer_->cancel(); }

private:
    void finished() {
        // The slot is emptied before finish(), so a new wait begun in response keeps its own
        // promise. A repeated callback finds null and does nothing.
        if (const auto ending = std::exchange(ending_, nullptr)) ending->finish();
    }

    // The end of the wait under way.
    std::shared_ptr<QPromise<void>> ending_;
    // The callback holds a plain this. Declared after ending_, the timer is destroyed before the
    // promise its callback uses.
    std::unique_ptr<Platform::BootTimer> timer_ = Platform::BootTimer::make([this] { finished(); });
};

class LiveAppEnvironment final : public AppEnvironment {
public:
    std::chrono::system_clock::time_point now() override { return std::chrono::system_clock::now(); }

    std::unique_ptr<Pause> makePause() override { return std::make_unique<BootPause>(); }

    // The reference stays good as long as this environment lives, since defaults_ is set once and
    // never null.
    Platform::Defaults& defaults() override { return *defaults_; }

    std::optional<bool> probeFullDiskAccess() override {
        return QuorvelSafety::FullDiskAccess::isGranted(Platform::homeFolder());
    }

    QFuture<ProcessRead> readProcesses(std::shared_ptr<VardleCore::LiveAgentSource> source,
                                       bool fullDiskAccess) override {
        // The task holds shared pointers to the source and the scanner and does not capture this,
        // so it can finish even after the environment is gone. That is also why readProcessesNow
        // is static.
        return WorkPools::runUtility([source = std::move(source), sockets = sockets_, fullDiskAccess] {
            return readProcessesNow(*source, sockets, fullDiskAccess);
        });
    }

    std::optional<std::uint64_t> macDiskBytes(const VardleCore::RuntimeInfo& runtime) override {
        return VardleCore::VMDiskMeter().allocatedBytes(runtime);
    }

    std::shared_ptr<VardleCore::ContainerService> makeContainerService(const std::string& socketPath) override {
        return VardleCore::LiveServices::containerService(socketPath);
    }

    QFuture<VardleCore::EngineResult<VardleCore::ContainerCounts>>
    counts(std::shared_ptr<VardleCore::ContainerService> service) override {
        // The task shares ownership of the service, so the caller may drop its own pointer while
        // the request is running.
        return WorkPools::runEngine([service = std::move(service)] { return service->counts(); });
    }

    QFuture<VardleCore::EngineResult<VardleCore::CachedSizes>>
    sizes(std::shared_ptr<VardleCore::ContainerService> service, bool afterChange) override {
        return WorkPools::runEngine([service = std::move(service), afterChange] { return service->sizes(afterChange); });
    }

    VardleCore::HistoryStore historyStore() override { return VardleCore::HistoryStore::live(); }

    QFuture<void> runUtility(std::function<void()> work) override {
        return WorkPools::runUtility(std::move(work));
    }

    void returnFreeMemory() override { Platform::returnFreeMemory(); }

    // The background read of one refresh pass.
    static ProcessRead readProcessesNow(VardleCore::LiveAgentSource& source,
                                        std::shared_ptr<QuorvelProcess::ListeningSocketScanner> sockets,
                                        bool fullDiskAccess) {
        const auto sample = source.sample();
        VardleCore::PortScanner::CPUTable cpu;
        for (const auto& process : sample) {
            // A process without a reading is left out rather than entered as 0. With readings of
            // none, 12.5 and 3.0 for one identity, the table keeps 12.5.
            if (process.cpuPercent) cpu.emplace(process.identity, *process.cpuPercent); // the first entry counts
        }
        const auto live = VardleCore::LiveServices::current();
        const VardleCore::ProjectResolver resolver = live.projectResolver(fullDiskAccess);

        ProcessRead read;
        const VardleCore::SessionBuilder builder(VardleCore::AgentCatalog(live.home()), resolver, live.uid());
        read.sessions = builder.build(
            sample, [&source](std::int32_t pid) { return source.arguments(pid); },
            [](std::int32_t pid) { return QuorvelProcess::ProcessReader::currentDirectory(pid); });

        read.ports = live.portScan(fullDiskAccess, VardleCore::LiveServices::Reads::oneThread, std::move(sockets))
                         ->scanner()
                         .scan(cpu);

        read.runtimes = live.runtimeDetector().detect();
        return read;
    }

private:
    // Kept from one refresh to the next: a refresh reads only the
    // descriptors of the processes that are new since the last.
    std::shared_ptr<QuorvelProcess::ListeningSocketScanner> sockets_ =
        std::make_shared<QuorvelProcess::ListeningSocketScanner>();
    // The standard store of the application; kept in memory only when no
    // configuration folder can be found.
    std::shared_ptr<Platform::Defaults> defaults_ = [] {
        // Runs once at construction, so the choice between stored and in-memory settings holds for
        // the life of the environment.
        std::shared_ptr<Platform::Defaults> store = Platform::openDefaults(VardleCore::bundleID);
        if (!store) store = std::make_shared<Platform::MemoryDefaults>();
        return store;
    }();
};

} // namespace

// Each call makes a separate environment with an empty scanner; keep one across refreshes to
// benefit from what the scanner remembers.
std::shared_ptr<AppEnvironment> makeLiveAppEnvironment() {
    return std::make_shared<LiveAppEnvironment>();
}

} // namespace QuorvelVardle
