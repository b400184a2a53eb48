// The main window's account menu: the language and appearance options (the same preferences object as the
// settings form, so both stay in step) and the manual update check. Its title has an access key ("&Account"), as the
// menu bar's menus have.
#pragma once

#include <QToolButton>

#include <string>

class QAction;
class QActionGroup;
class QMenu;

namespace tolvarine {

class SoftwareUpdateController;
class UserInterfacePreferences;

class AccountPreferencesToolbar : public QToolButton {
    Q_OBJECT

public:
    AccountPreferencesToolbar(UserInterfacePreferences& preferences, SoftwareUpdateController& softwareUpdateController,
                              QWidget* parent = nullptr);

    QMenu* languageMenu() const { return m_languageMenu; }
    QMenu* appearanceMenu() const { return m_appearanceMenu; }
    QAction* updateAction() const { return m_updateAction; }

    /// With room beside the title for the menu's arrow.
    QSize sizeHint() const override;

protected:
    void changeEvent(QEvent* event) override;
    /// The button as the style draws it, and the menu's arrow beside the title, vertically centred: the style draws
    /// an instant menu's arrow in the button's bottom corner, where the menu bar's lower edge cuts it.
    void paintEvent(QPaintEvent* event) override;

private:
    /// How wide the arrow is drawn, and the room kept on each side of it.
    static constexpr int arrowSize = 8;
    static constexpr int arrowMargin = 3;

    /// Titles, check marks and the update entry's state, from the preferences, the controller and the
    /// button's locale.
    void refresh();
    /// A menu entry with its access key, the first letter of the English `source` ("Light": L).
    QString entry(std::string_view source) const;

    UserInterfacePreferences& m_preferences;
    SoftwareUpdateController& m_softwareUpdateController;
    QMenu* m_menu;
    QMenu* m_languageMenu;
    QMenu* m_appearanceMenu;
    QActionGroup* m_languageOptions;
    QActionGroup* m_appearanceOptions;
    QAction* m_updateAction;
};

}  // namespace tolvarine
