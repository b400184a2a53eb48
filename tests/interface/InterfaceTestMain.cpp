// The interface and window tests need an application object before any widget exists; they run on the
// offscreen platform unless told otherwise (the real-display tests run under Xvfb), so no window ever
// appears on the user's desktop.
#include "foundation/SessionBus.hpp"
#include "interface/SystemSymbol.hpp"

#include <QApplication>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <mutex>

namespace {

QtMessageHandler previousHandler = nullptr;
std::mutex unknownSymbolsMutex;  // warnings can come from any thread
QStringList unknownSymbols;

// A symbol name that the symbol table does not know shows as a gap in the window. Every panel and card these
// programs build would ask for it, so a name used but not in the table fails the run. The tests' own unknown
// names begin with "no.such.".
void watchForUnknownSymbols(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const QString prefix = QString::fromLatin1(tolvarine::SystemSymbol::unknownNameWarning);
    if (type == QtWarningMsg && message.startsWith(prefix) && !message.mid(prefix.size()).startsWith("no.such.")) {
        const std::lock_guard lock(unknownSymbolsMutex);
        unknownSymbols.append(message);
    }
    if (previousHandler != nullptr) previousHandler(type, context, message);
}

class UnknownSymbols : public testing::Environment {
public:
    void TearDown() override {
        const std::lock_guard lock(unknownSymbolsMutex);
        EXPECT_TRUE(unknownSymbols.isEmpty()) << unknownSymbols.join('\n').toStdString();
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // As the program does: without a session bus, the D-Bus library would start one by forking a helper from a
    // process whose other threads may hold the sanitizer's allocator lock, and the forked child then waits forever.
    tolvarine::SessionBus::preventLaunchWhenUnreachable();
    QApplication application(argc, argv);
    tolvarine::SystemSymbol::ensureIconTheme();
    previousHandler = qInstallMessageHandler(watchForUnknownSymbols);
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new UnknownSymbols);
    return RUN_ALL_TESTS();
}
