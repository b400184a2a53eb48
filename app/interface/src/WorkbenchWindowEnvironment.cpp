#include "interface/WorkbenchWindowEnvironment.hpp"

#include "interface/UserInterfacePreferences.hpp"

#include <QLocale>
#include <QWidget>

namespace tolvarine {

void WorkbenchWindowEnvironment::follow(QWidget& window, UserInterfacePreferences& preferences) {
    window.setLocale(qtLocale(preferences.locale()));
    // The window is the receiver, so the connection ends with it as well as with the preferences.
    QObject::connect(&preferences, &UserInterfacePreferences::localeChanged, &window,
                     [&window, &preferences] { window.setLocale(qtLocale(preferences.locale())); });
}

}  // namespace tolvarine
