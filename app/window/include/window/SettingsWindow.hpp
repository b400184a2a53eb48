// The Settings window: the interface language and appearance form, in a window of its own that never
// blocks the main window. Escape closes it, unless a drop-down list is open: then it closes the list.
#pragma once

#include <QWidget>

namespace tolvarine {

class UserInterfacePreferences;
class UserInterfaceSettingsView;

class SettingsWindow : public QWidget {
    Q_OBJECT

public:
    explicit SettingsWindow(UserInterfacePreferences& preferences, QWidget* parent = nullptr);

    UserInterfaceSettingsView* form() const { return m_form; }

protected:
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void retranslate();

    UserInterfaceSettingsView* m_form;
};

}  // namespace tolvarine
