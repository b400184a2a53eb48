// The application: the three long-lived objects (the state hub, the interface preferences and the update
// checker), made once, the main window and, on request, the Settings window, with the language and the
// appearance applied to both. Closing the main window ends the hub's work before anything else goes.
#pragma once

#include "state/WorkbenchEnvironment.hpp"
#include "state/WorkbenchPlatform.hpp"

#include <QElapsedTimer>
#include <QObject>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QSettings;

namespace tolvarine {

class ApplicationShortcuts;
class SettingsWindow;
class SoftwareUpdateController;
class UserInterfacePreferences;
class WorkbenchAppearance;
class WorkbenchDialogs;
class WorkbenchLanguage;
class WorkbenchViewModel;
class WorkbenchWindow;

struct TolvarineAppOptions {
    /// The update manifest's address; empty: the product's own, none when the build has no update service.
    std::string manifestURL;
    /// Close the main window right after its first frame ready for use was drawn (a test, a benchmark).
    bool quitWhenReady = false;
    /// Write the start-up's phases to standard error once the first frame ready for use was drawn.
    bool reportTiming = false;
    /// End the event loop once the main window closed (the program; not a test that builds the app).
    bool quitOnClose = false;
};

class TolvarineApp : public QObject {
    Q_OBJECT

public:
    /// The start-up's phases in milliseconds since the app began to be built.
    struct StartupTiming {
        double bootstrap = 0;
        double build = 0;
        std::optional<double> firstExpose;
        /// The first frame ready for use (WorkbenchView::isReadyForUse) was drawn.
        std::optional<double> ready;
    };

    /// The title of the alert that says why the start opened the sample project (a bare repository).
    static constexpr std::string_view startNoticeTitle = "Started in a Bare Repository";

    /// Builds the preferences, the update checker and the hub (over `environment`, with the sample project
    /// as its current folder when there is no better start), then the main window. Shows nothing yet; once the
    /// window is ready for use, an alert says why the sample is open when the start was in a bare repository.
    TolvarineApp(QSettings& settings, WorkbenchEnvironment environment, WorkbenchPlatform platform,
                 TolvarineAppOptions options = {});
    ~TolvarineApp() override;

    /// Shows the main window in its saved (or a fitting) geometry.
    void show();
    /// Shows the Settings window over the main window, made on first use and kept; raises it when it is open.
    void showSettings();
    /// What closing the main window does: the Settings window closes, the hub's work is cancelled and
    /// joined (its child processes end), and the event loop ends when asked to.
    void close();

    WorkbenchViewModel& viewModel() { return *m_viewModel; }
    UserInterfacePreferences& preferences() { return *m_preferences; }
    SoftwareUpdateController& softwareUpdateController() { return *m_softwareUpdateController; }
    WorkbenchDialogs& dialogs() { return *m_dialogs; }
    WorkbenchWindow& mainWindow() { return *m_mainWindow; }
    /// Null until the Settings window was first asked for.
    SettingsWindow* settingsWindow() { return m_settingsWindow.get(); }
    const StartupTiming& timing() const { return m_timing; }

signals:
    /// The main window was drawn for the first time.
    void firstExposed();
    /// The main window drew its first frame ready for use: the project's records shown, the header's buttons
    /// enabled, the visible views built.
    void readyFrameDrawn();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void customEvent(QEvent* event) override;

private:
    /// Calls `step` right after the event being handled (a frame being drawn), ahead of the work queued before it.
    void afterThisEvent(void (TolvarineApp::*step)());
    void exposed();
    void readyDrawn();
    /// The alert of why the start opened the project it did (SampleProject::Start's notice).
    void showStartNotice();

    QSettings& m_settings;
    TolvarineAppOptions m_options;
    QElapsedTimer m_clock;
    StartupTiming m_timing;
    std::unique_ptr<UserInterfacePreferences> m_preferences;
    std::unique_ptr<WorkbenchAppearance> m_appearance;
    std::unique_ptr<WorkbenchLanguage> m_language;
    std::unique_ptr<SoftwareUpdateController> m_softwareUpdateController;
    std::unique_ptr<WorkbenchViewModel> m_viewModel;
    std::unique_ptr<WorkbenchDialogs> m_dialogs;
    std::unique_ptr<ApplicationShortcuts> m_shortcuts;
    std::unique_ptr<WorkbenchWindow> m_mainWindow;
    std::unique_ptr<SettingsWindow> m_settingsWindow;
    /// Shown once the window is ready for use.
    std::optional<std::string> m_startNotice;
    bool m_exposed = false;
    bool m_readyDrawn = false;
    bool m_closed = false;
};

}  // namespace tolvarine
