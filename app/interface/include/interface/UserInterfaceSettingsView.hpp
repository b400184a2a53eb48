// The settings window's form: the interface language and appearance, each a picker bound both ways to the
// preferences. A choice is saved as it is made; there is no Apply or OK.
#pragma once

#include <QWidget>

namespace tolvarine {

class UserInterfacePreferences;
class WorkbenchPicker;

class UserInterfaceSettingsView : public QWidget {
    Q_OBJECT

public:
    static constexpr int formWidth = 440;
    static constexpr int formPadding = 16;

    explicit UserInterfaceSettingsView(UserInterfacePreferences& preferences, QWidget* parent = nullptr);

    WorkbenchPicker* languagePicker() const { return m_languagePicker; }
    WorkbenchPicker* appearancePicker() const { return m_appearancePicker; }
    QWidget* form() const { return m_form; }

private:
    void showPreferences();

    UserInterfacePreferences& m_preferences;
    QWidget* m_form;
    WorkbenchPicker* m_languagePicker;
    WorkbenchPicker* m_appearancePicker;
};

}  // namespace tolvarine
