// The main window: the workbench view with the account menu at the end of its menu bar, a File menu with Settings…
// (Ctrl+,) and Quit, and a Help menu with "About Tolvarine" and "Check for Updates…" (Ctrl+U, disabled and
// reading "Checking for Updates…" while a check runs). It is never smaller than 1180 × 760, or the screen's
// available area where that is smaller, and keeps its geometry and column widths between runs.
#pragma once

#include <QMainWindow>

class QAction;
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
                    QWidget* parent = nullptr);

    /// The minimum size on a screen whose available area is `available`: 1180 × 760, or less where the
    /// area is smaller.
    static QSize minimumSizeFor(const QRect& available);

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

signals:
    void settingsRequested();
    /// The window is closing: the application ends the hub's work next.
    void closing();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void retranslate();
    void applyMinimumSize();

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
    bool m_closed = false;
};

}  // namespace tolvarine
