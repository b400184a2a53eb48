// The detail column's views below the first screen, built by the program after its first frame: every GUI-thread
// step from the first frame until the column is complete and at rest, timed alone (wall and the thread's
// processor time), and for each view the longest step from its building until the next view's. The workbench is
// built as the program builds it, in a home of its own with a git project, on Qt's offscreen platform unless
// another is set. One window a run: a view's first building pays the first use of its widgets, styles and fonts,
// as in the program; run it several times (pinned, `taskset -c 6,7`) for a spread.
#include "EmptyKeychain.hpp"
#include "FakeCodexWorld.hpp"
#include "SettledSteps.hpp"
#include "ThreadClock.hpp"

#include "foundation/CurlCloudSyncTransport.hpp"
#include "foundation/ProcessRunner.hpp"
#include "window/PanelColumn.hpp"
#include "window/TolvarineApp.hpp"
#include "window/WorkbenchView.hpp"
#include "window/WorkbenchWindow.hpp"

#include <QApplication>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace tolvarine;
using namespace tolvarine::bench;

namespace {

struct ViewSteps {
    std::string name;
    double longest = 0;
    double longestCPU = 0;
    int steps = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    FakeCodexWorld world("column", test::codexTurn({}));
    const WorkbenchPlatform platform{std::make_shared<test::FixedClock>(Date(std::chrono::seconds(1'800'000'000))),
                                     std::make_shared<EmptyKeychain>(),
                                     [] { return std::make_shared<ProcessRunner>(); },
                                     std::make_shared<CurlCloudSyncTransport>()};
    TolvarineApp app(*world.settings, world.environment, platform);
    PanelColumn& column = *app.mainWindow().view()->column();
    std::vector<QWidget*> shown = column.views();
    bool exposed = false;
    // The first frame's own step aside: the time from here on, where the program asks for the first view.
    SteadyClock::time_point exposedAt;
    double exposedAtCPU = 0;
    QObject::connect(&app, &TolvarineApp::firstExposed, [&] {
        exposed = true;
        exposedAt = SteadyClock::now();
        exposedAtCPU = threadProcessorMilliseconds();
    });
    app.show();
    app.mainWindow().resize(1400, 900);
    // Every step from the one that asks for the first view on (the one of the first frame).
    std::vector<ViewSteps> views;
    ViewSteps* current = nullptr;
    double longest = 0;
    double longestCPU = 0;
    double busyCPU = 0;
    int steps = 0;
    auto lastBusy = SteadyClock::now();
    auto begin = lastBusy;
    // A pass that delivered nothing is no step, however long a busy machine made it.
    WorkSeen seen;
    while (!exposed || !column.complete() || SteadyClock::now() - lastBusy < std::chrono::milliseconds(300)) {
        auto start = SteadyClock::now();
        double startCPU = threadProcessorMilliseconds();
        const bool before = exposed;
        seen.take();
        QCoreApplication::processEvents();
        const auto end = SteadyClock::now();
        const bool worked = seen.take();
        if (!exposed) continue;
        if (!before) {
            begin = start = exposedAt;
            startCPU = exposedAtCPU;
        }
        const double spent = milliseconds(end - start);
        if (spent < 0.05 || !worked) {
            ::usleep(200);
            continue;
        }
        const double spentCPU = threadProcessorMilliseconds() - startCPU;
        for (std::size_t index = 0; index < shown.size(); ++index) {
            if (column.views()[index] == shown[index]) continue;
            shown[index] = column.views()[index];
            views.push_back({shown[index]->objectName().toStdString()});
            current = &views.back();
        }
        if (qEnvironmentVariableIsSet("BENCH_EVERY_STEP")) {
            std::printf("  step %6.2f ms (CPU %6.2f ms) %s\n", spent, spentCPU,
                        current != nullptr ? current->name.c_str() : "");
        }
        if (current != nullptr) {
            current->longest = std::max(current->longest, spent);
            current->longestCPU = std::max(current->longestCPU, spentCPU);
            ++current->steps;
        }
        longest = std::max(longest, spent);
        longestCPU = std::max(longestCPU, spentCPU);
        busyCPU += spentCPU;
        ++steps;
        lastBusy = end;
    }
    for (const auto& view : views) {
        std::printf("%-30s longest step %6.2f ms (GUI-thread CPU %6.2f ms) of %d steps\n", view.name.c_str(),
                    view.longest, view.longestCPU, view.steps);
    }
    std::printf(
        "%zu views built after the first frame: longest GUI-thread step %.2f ms (limit 16 ms; the most GUI-thread CPU "
        "of a step %.2f ms), %d steps, GUI thread CPU %.1f ms, complete and at rest after %.0f ms\n",
        views.size(), longest, longestCPU, steps, busyCPU, milliseconds(lastBusy - begin));
    app.close();
    return column.complete() ? 0 : 1;
}
