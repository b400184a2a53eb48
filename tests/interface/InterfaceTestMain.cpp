// The interface and window tests need an application object before any widget exists; they run on the
// offscreen platform unless told otherwise (the real-display tests run under Xvfb), so no window ever
// appears on the user's desktop.
#include "foundation/SessionBus.hpp"
#include "interface/SystemSymbol.hpp"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // As the program does: without a session bus, the D-Bus library would start one by forking a helper from a
    // process whose other threads may hold the sanitizer's allocator lock, and the forked child then waits forever.
    tolvarine::SessionBus::preventLaunchWhenUnreachable();
    QApplication application(argc, argv);
    tolvarine::SystemSymbol::ensureIconTheme();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
