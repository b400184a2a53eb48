// The main window: the workbench view with the account menu at the end of its menu bar, a File menu with Settings…
// (Ctrl+,) and Quit, and a Help menu with "About Tolvarine" and "Check for Updates…" (Ctrl+U, disabled and
// reading "Checking for Updates…" while a check runs). The menus, the account menu and their entries have access keys
// (Alt+F, Alt+H, Alt+A); F10 opens the first menu, and the arrows go from menu to menu, the account menu after Help;
// Enter presses the focused button (ButtonEnterKey); Tab and Shift+Tab follow the screen (ScreenFocusOrder). It is
// never smaller than 1180 × 760, or the screen's available area less the window manager's frame where that is smaller,
// and keeps its geometry and column widths between runs. The frame, once the window manager has drawn it, fits
// the available area too.
#pragma once

#include "window/PanelColumn.hpp"

#include <QMainWindow>

class QAction;
class QKeyEvent;
class QMenu;
class QSettings;

namespace tolvarine {

class AccountPreferencesToolbar;
class SoftwareUpdateController;
class UserInterfacePreferences;
class WorkbenchDialogs;
class WorkbenchView;
class WorkbenchViewModel;

class WorkbenchWindow : public QMainWindow {
    Q_OBJECT

public:
    static constexpr int minimumWindowWidth = 1180;
    static constexpr int minimumWindowHeight = 760;
    static constexpr const char* geometryKey = "Tolvarine.window.geometry";
    static constexpr const char* columnSizesKey = "Tolvarine.window.columnSizes";

    WorkbenchWindow(WorkbenchViewModel& viewModel, UserInterfacePreferences& preferences,
                    SoftwareUpdateController& softwareUpdateController, WorkbenchDialogs& dialogs, QSettings& settings,
                    PanelColumn::Build build = PanelColumn::Build::whole, QWidget* parent = nullptr);
    ~WorkbenchWindow() override;

    /// The preferred size of a first start, where the screen has room for it.
    static constexpr int preferredWindowWidth = 1440;
    static constexpr int preferredWindowHeight = 900;

    /// The minimum size on a screen whose available area is `available`, for a window whose frame has
    /// `frame` around it: 1180 × 760, or less where the area less the frame is smaller.
    static QSize minimumSizeFor(const QRect& available, const QMargins& frame = {});
    /// Where the window (its client area) goes so that it and its frame fit `available`, centred: `size`
    /// where there is room for it and its frame, else as large as there is room for.
    static QRect fittedGeometry(const QRect& available, const QMargins& frame, const QSize& size);
    /// The frame the window manager draws around the window; none before it has drawn one.
    QMargins frameMargins() const;

    /// Brings back the saved geometry and column widths, else a size that fits the screen, centred.
    void restoreLayout();
    /// Saves the geometry and the column widths.
    void saveLayout();
    /// Shows the product's version in an alert.
    void showAbout();

    WorkbenchView* view() const { return m_view; }
    AccountPreferencesToolbar* accountMenu() const { return m_account; }
    QMenu* fileMenu() const { return m_fileMenu; }
    QMenu* helpMenu() const { return m_helpMenu; }
    QAction* settingsAction() const { return m_settingsAction; }
    QAction* quitAction() const { return m_quitAction; }
    QAction* aboutAction() const { return m_aboutAction; }
    QAction* checkForUpdatesAction() const { return m_checkForUpdatesAction; }
    /// F10: opens the menu bar's first menu.
    QAction* menuBarAction() const { return m_menuBarAction; }

signals:
    void settingsRequested();
    /// The window is closing: the application ends the hub's work next.
    void closing();

protected:
    bool event(QEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void retranslate();
    /// Opens the account menu as the keyboard opens a menu of the menu bar, without waiting for it to close.
    void openAccountMenu();
    /// Left or Right past the first or last menu of the menu bar (open, or chosen in the bar) to the account menu,
    /// and from it to the menu bar's menus; true when it went.
    bool goesPastTheMenus(QObject* watched, const QKeyEvent& key);
    /// The saved geometry, else a size that fits the screen, centred.
    void restoreGeometryOrFit();
    void applyMinimumSize();
    /// Once the frame is known: the minimum that leaves room for it, and the window moved and shrunk so
    /// that the frame fits the screen where it does not.
    void fitFrame();

    SoftwareUpdateController& m_softwareUpdateController;
    WorkbenchDialogs& m_dialogs;
    QSettings& m_settings;
    WorkbenchView* m_view;
    AccountPreferencesToolbar* m_account;
    QMenu* m_fileMenu;
    QMenu* m_helpMenu;
    QAction* m_settingsAction;
    QAction* m_quitAction;
    QAction* m_aboutAction;
    QAction* m_checkForUpdatesAction;
    QAction* m_menuBarAction;
    bool m_closed = false;
    /// The frame has yet to be checked against the screen: set by the layout's restore, cleared by the first
    /// check once the window manager has drawn the frame.
    bool m_fitFrame = false;
    bool m_watchingHandle = false;
};

}  // namespace tolvarine
