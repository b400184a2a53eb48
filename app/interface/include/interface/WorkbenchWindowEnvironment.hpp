// Carries the preferences' locale into a window: every localized control inside inherits it and
// translates again when it changes, without a restart.
#pragma once

class QWidget;

namespace tolvarine {

class UserInterfacePreferences;

struct WorkbenchWindowEnvironment {
    WorkbenchWindowEnvironment() = delete;

    /// Sets the window's locale now and on every change of the language or the system locale, for as
    /// long as both live.
    static void follow(QWidget& window, UserInterfacePreferences& preferences);
};

}  // namespace tolvarine
