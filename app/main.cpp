// The workbench's program: one application object, the state hub on the start-up project, the main window.
//
//   tolvarine [--quit-after-expose] [--timing]
//
// --quit-after-expose (or TOLVARINE_QUIT_AFTER_EXPOSE=1) closes the window as soon as it was first drawn ready for
// use (the project's records shown, the header's buttons enabled) and prints "tolvarine: shown <project folder>";
// --timing (or TOLVARINE_STARTUP_TIMING=1) prints how long the start-up's phases took. Both serve tests and
// benchmarks.
#include "foundation/SessionBus.hpp"
#include "state/WorkbenchEnvironment.hpp"
#include "state/WorkbenchPlatform.hpp"
#include "window/TerminationSignals.hpp"
#include "window/TolvarineApp.hpp"
#include "window/WorkbenchWindow.hpp"

#include <QApplication>
#include <QSettings>
#include <QStringList>

#include <cstdio>
#include <exception>
#include <memory>

namespace {

bool flagged(const QStringList& arguments, const char* option, const char* variable) {
    return arguments.contains(QString::fromLatin1(option)) || qEnvironmentVariable(variable) == QLatin1String("1");
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything reads the environment or starts a thread: with no session bus to reach, none is started
    // (the toolkit's accessibility bridge and menu check would start one that outlives the program).
    tolvarine::SessionBus::preventLaunchWhenUnreachable();
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Tolvarine"));
    QApplication::setApplicationName(QStringLiteral("Tolvarine"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tolvarine"));
    QApplication::setDesktopFileName(QStringLiteral("tolvarine"));
    // The window's close ends the program, also while the Settings window is open.
    QApplication::setQuitOnLastWindowClosed(false);
    // Caught from the start: a request that comes while the hub starts is answered once the window exists.
    tolvarine::TerminationSignals termination;

    const QStringList arguments = QApplication::arguments();
    tolvarine::TolvarineAppOptions options;
    options.quitWhenReady = flagged(arguments, "--quit-after-expose", "TOLVARINE_QUIT_AFTER_EXPOSE");
    options.reportTiming = flagged(arguments, "--timing", "TOLVARINE_STARTUP_TIMING");
    options.quitOnClose = true;

    // The environment is read once, here; nothing reads or changes it afterwards.
    QSettings settings;
    std::unique_ptr<tolvarine::TolvarineApp> tolvarine;
    try {
        tolvarine = std::make_unique<tolvarine::TolvarineApp>(settings, tolvarine::WorkbenchEnvironment::current(),
                                                              tolvarine::WorkbenchPlatform::system(), options);
    } catch (const std::exception& error) {
        // What the start cannot do without (a system library that cannot be loaded) ends it with the reason.
        std::fprintf(stderr, "tolvarine: %s\n", error.what());
        return 1;
    }
    QObject::connect(&termination, &tolvarine::TerminationSignals::requested, tolvarine.get(),
                     [&tolvarine] { tolvarine->mainWindow().close(); });
    tolvarine->show();
    return QApplication::exec();
}
