// The interface and window tests need an application object before any widget exists; they run on the
// offscreen platform unless told otherwise (the real-display tests run under Xvfb), so no window ever
// appears on the user's desktop.
#include "interface/SystemSymbol.hpp"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    tolvarine::SystemSymbol::ensureIconTheme();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
