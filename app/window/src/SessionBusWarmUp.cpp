#include "window/SessionBusWarmUp.hpp"

#include <QDBusConnection>
#include <QGuiApplication>
#include <QString>

namespace tolvarine {

SessionBusWarmUp::SessionBusWarmUp() {
    // The platforms of the tests and of no display have no bridge, and would never ask for the bus.
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) return;
    m_thread = std::thread([] { (void)QDBusConnection::sessionBus(); });
}

SessionBusWarmUp::~SessionBusWarmUp() {
    if (m_thread.joinable()) m_thread.join();
}

}  // namespace tolvarine
