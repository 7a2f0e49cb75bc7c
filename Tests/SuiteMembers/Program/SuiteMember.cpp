// suite-member: one member of the suite with the real event loop and the live
// adapters (inotify, the session bus, the host lock on real files, SIGTERM as
// the application's quit), a host whose shared item is always visible, and
// its evaluations printed as JSON lines on standard output:
//   {"active":true,"app":"vardle","host":false,"rows":[{"app":"lorrin","running":true},...]}
//   {"app":"lorrin","opened":1}
// Standard input takes "open <app id>" lines (an open request for that app);
// its end quits the program, so a member never outlives its test.
//
//   suite-member --app <id> --folder <suite folder> [--ttl <seconds>]

#include <cstdio>
#include <ctime>
#include <iostream>
#include <memory>
#include <string>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <unistd.h>

#include "Common/JsonWriter.h"
#include "Platform/Defaults.h"
#include "Platform/Qt/QuitSignals.h"
#include "QuorvelSuite/SuiteFolder.h"
#include "QuorvelUI/SuiteParticipant.h"

using namespace QuorvelSuite;
using namespace QuorvelUI;

namespace {

struct AlwaysVisibleItem final : SuiteStatusItem {
    bool isVisible() const override { return true; }
    void update(const MenuBarValues&, GlanceLevel) override {}
    void withdraw() override {}
};

// The host's shared item only; no floating bar or hot key in this program.
class ItemOnlyHost final : public SuiteHost {
public:
    ItemOnlyHost(SuiteParticipant& participant, const SuiteStatusItemFactory& factory)
        : participant_(participant), item_(factory.make(*this)) {
        update();
    }
    void update() override {
        if (item_) item_->update(participant_.menuBarValues(), participant_.worstLevel());
    }
    void tearDown() override {
        if (item_) item_->withdraw();
        item_.reset();
    }
    SuiteStatusItem* statusItem() const override { return item_.get(); }

private:
    SuiteParticipant& participant_;
    std::unique_ptr<SuiteStatusItem> item_;
};

void printLine(const Common::Json& line) {
    if (auto text = Common::encodeJson(line, Common::JsonStyle::compact, Common::JsonSlashes::unescaped)) {
        std::cout << *text << std::endl;
    }
}

double secondsSince1970() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    std::string appId;
    std::string folder;
    std::int64_t ttl = 30;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string option = argv[i];
        if (option == "--app") appId = argv[i + 1];
        else if (option == "--folder") folder = argv[i + 1];
        else if (option == "--ttl") ttl = std::stoll(argv[i + 1]);
    }
    auto app = suiteAppFromRawValue(appId);
    if (!app || folder.empty()) {
        std::cerr << "usage: suite-member --app <id> --folder <suite folder> [--ttl <seconds>]\n";
        return 2;
    }

    // SIGTERM, SIGINT and SIGHUP quit the event loop, as in every program of the suite.
    const Platform::QuitSignals quitSignals([](int) { QCoreApplication::quit(); });

    int opened = 0;
    auto environment = SuiteParticipantEnvironment::live();
    environment.makeHost = [](SuiteParticipant& participant, const SuiteStatusItemFactory& factory, bool) {
        return std::make_unique<ItemOnlyHost>(participant, factory);
    };
    SuiteStatusItemFactory items([] { return std::optional<double>(); },
                                 [](SuiteHost&) { return std::make_unique<AlwaysVisibleItem>(); });
    std::shared_ptr<SuiteParticipant> participant;
    auto report = [&] {
        if (!participant) return;
        Common::Json rows = Common::Json::array();
        for (const auto& row : participant->rows())
            rows.push_back({{"app", std::string(rawValue(row.app()))}, {"running", row.record() != nullptr}});
        printLine({{"app", appId},
                   {"active", participant->isActive()},
                   {"host", participant->isHost()},
                   {"rows", rows}});
    };
    participant = SuiteParticipant::create(
        *app, {SuiteFolder(folder)}, std::make_shared<Platform::MemoryDefaults>(), items, secondsSince1970, true,
        [&] {
            ++opened;
            printLine({{"app", appId}, {"opened", opened}});
        },
        environment);
    for (auto signal : {&SuiteParticipant::isActiveChanged, &SuiteParticipant::isHostChanged,
                        &SuiteParticipant::rowsChanged})
        QObject::connect(participant.get(), signal, &application, report);
    report();

    // Publishes like an application after each refresh, once a second.
    auto publish = [&] {
        participant->publish(GlanceLevel::ok, {GlanceMetric("members", "Members", 1.0, "", GlanceLevel::ok)}, ttl);
    };
    auto publisher = environment.loop->repeat(1.0, 0.1, publish);
    publish();

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    std::string pending;
    QObject::connect(&input, &QSocketNotifier::activated, &application, [&] {
        char buffer[256];
        ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (line.rfind("open ", 0) == 0) {
                if (auto target = suiteAppFromRawValue(line.substr(5))) SuiteParticipant::requestOpen(*target);
            }
        }
    });

    const int status = application.exec();
    // The quit already shut the participant down; a second call does nothing.
    participant->shutdown();
    return status;
}
