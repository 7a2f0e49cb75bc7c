// What a change of the desktop's colours costs: the main window with 1,000
// listening ports (and containers on their tab) shown off screen, then the
// appearance switched between light and dark. Each iteration is one change
// as the application makes it: the widgets' own colours exchanged, the
// application's palette set, and the window drawn again in full (grab()),
// so the time covers what the user waits for until the new colours show.
// Reported: time per change (the benchmark's time), restyleMs (the switch
// alone, without drawing) and the widgets restyled (widgets).
// Target: a change is drawn within 250 ms.

#include <QApplication>
#include <QElapsedTimer>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <stdlib.h>

#include <benchmark/benchmark.h>

#include "QuorvelVardle/Theme.h"
#include "QuorvelVardle/Views/RootView.h"
#include "SpyModel.h"
#include "ViewFixtures.h"

namespace {

using namespace QuorvelVardle;

void BM_RestyleMainWindow(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    Theme::apply(Appearance::light);
    ViewsTest::SpyModel model;
    std::vector<VardleCore::PortRow> ports;
    for (int i = 0; i < rows; ++i) {
        ports.push_back(ViewsTest::ownRow(static_cast<std::uint16_t>(10000 + i), "server-" + std::to_string(i), 5000 + i));
    }
    model.setPorts(ports);
    RootView view(model);
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.resize(980, 680);
    view.show();
    QApplication::processEvents();
    (void)view.grab();

    Appearance next = Appearance::dark;
    double restyleMs = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        Theme::apply(next);
        restyleMs += static_cast<double>(clock.nsecsElapsed()) / 1e6;
        QApplication::processEvents();
        benchmark::DoNotOptimize(view.grab());
        next = next == Appearance::dark ? Appearance::light : Appearance::dark;
    }
    state.counters["restyleMs"] = restyleMs / static_cast<double>(state.iterations());
    state.counters["widgets"] = static_cast<double>(QApplication::allWidgets().size());
    Theme::apply(Appearance::light);
}
BENCHMARK(BM_RestyleMainWindow)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    Theme::apply(Appearance::light);
    ::benchmark::Initialize(&argc, argv);
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return 0;
}
