#include "window/TolvarineApp.hpp"

#include "foundation/CurlCloudSyncTransport.hpp"
#include "interface/SoftwareUpdateController.hpp"
#include "interface/SoftwareUpdatePolicy.hpp"
#include "interface/SystemSymbol.hpp"
#include "interface/UserInterfacePreferences.hpp"
#include "interface/WorkbenchAppearance.hpp"
#include "interface/WorkbenchDialogs.hpp"
#include "interface/WorkbenchLanguage.hpp"
#include "interface/WorkbenchText.hpp"
#include "state/WorkbenchViewModel.hpp"
#include "window/ApplicationShortcuts.hpp"
#include "window/SampleProject.hpp"
#include "window/SettingsWindow.hpp"
#include "window/WorkbenchView.hpp"
#include "window/WorkbenchWindow.hpp"

#include <QApplication>
#include <QEvent>
#include <QSettings>
#include <QWindow>

#include <cstdio>

namespace tolvarine {

TolvarineApp::TolvarineApp(QSettings& settings, WorkbenchEnvironment environment, WorkbenchPlatform platform,
                           TolvarineAppOptions options)
    : m_settings(settings), m_options(std::move(options)) {
    m_clock.start();
    SystemSymbol::ensureIconTheme();
    m_preferences = std::make_unique<UserInterfacePreferences>(settings);
    // The language before the appearance: the style the appearance sets takes the application's font.
    m_language = std::make_unique<WorkbenchLanguage>(*m_preferences);
    m_appearance = std::make_unique<WorkbenchAppearance>(*m_preferences);
    // Nothing is fetched until the user asks for a check; without an update service, nothing at all.
    std::string manifestURL = m_options.manifestURL;
    if (manifestURL.empty() && SoftwareUpdatePolicy::hasUpdateService)
        manifestURL = SoftwareUpdatePolicy::manifestURL();
    m_softwareUpdateController =
        std::make_unique<SoftwareUpdateController>(manifestURL, std::make_shared<CurlCloudSyncTransport>());

    // The project's store opens and its records and the catalog are read on workers once the window's first frame is
    // drawn (exposed()); a sample project still to be written is written on a worker from the start on, and read
    // once it is written.
    auto start = SampleProject::start(settings, std::move(environment), platform.makeProcessRunner);
    m_viewModel = WorkbenchViewModel::bootstrap(settings, std::move(start.environment), std::move(platform),
                                                WorkbenchViewModel::Restore::afterFirstFrame, std::move(start.toMake));
    m_startNotice = std::move(start.notice);
    m_timing.bootstrap = static_cast<double>(m_clock.nsecsElapsed()) / 1e6;

    m_dialogs = std::make_unique<WorkbenchDialogs>();
    // The column's views follow the first frame (exposed()).
    m_mainWindow = std::make_unique<WorkbenchWindow>(*m_viewModel, *m_preferences, *m_softwareUpdateController,
                                                     *m_dialogs, settings, PanelColumn::Build::afterFirstFrame);
    m_shortcuts = std::make_unique<ApplicationShortcuts>();
    m_shortcuts->add(m_mainWindow->checkForUpdatesAction());
    m_shortcuts->add(m_mainWindow->settingsAction());
    m_shortcuts->add(m_mainWindow->quitAction());
    connect(m_mainWindow.get(), &WorkbenchWindow::settingsRequested, this, &TolvarineApp::showSettings);
    connect(m_mainWindow.get(), &WorkbenchWindow::closing, this, &TolvarineApp::close);
    m_timing.build = static_cast<double>(m_clock.nsecsElapsed()) / 1e6;
}

TolvarineApp::~TolvarineApp() {
    close();
    // The windows go before the hub they show.
    m_settingsWindow.reset();
    m_mainWindow.reset();
}

void TolvarineApp::show() {
    m_mainWindow->restoreLayout();
    m_mainWindow->show();
    // A frame is drawn at an expose of the window, or at an update request to the window or its widget.
    m_mainWindow->installEventFilter(this);
    if (QWindow* handle = m_mainWindow->windowHandle()) handle->installEventFilter(this);
}

void TolvarineApp::showSettings() {
    if (!m_settingsWindow) m_settingsWindow = std::make_unique<SettingsWindow>(*m_preferences, m_mainWindow.get());
    m_settingsWindow->open();
}

void TolvarineApp::close() {
    if (m_closed) return;
    m_closed = true;
    if (m_settingsWindow) m_settingsWindow->close();
    if (m_mainWindow && m_mainWindow->isVisible()) m_mainWindow->close();
    m_viewModel->close();
    if (m_options.quitOnClose) QCoreApplication::quit();
}

bool TolvarineApp::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (type == QEvent::Expose && !m_exposed) {
        auto* window = qobject_cast<QWindow*>(watched);
        if (window != nullptr && window->isExposed()) {
            m_exposed = true;
            // The first frame is drawn while this event is handled.
            afterThisEvent(&TolvarineApp::exposed);
        }
    } else if (m_exposed && !m_readyDrawn && (type == QEvent::UpdateRequest || type == QEvent::Expose) &&
               m_mainWindow->view()->isReadyForUse()) {
        // The frame this event draws is the first that shows the window ready for use.
        m_readyDrawn = true;
        afterThisEvent(&TolvarineApp::readyDrawn);
    }
    return QObject::eventFilter(watched, event);
}

namespace {

// Carries a step of the app to be called once the event being handled is done.
class StepEvent final : public QEvent {
public:
    explicit StepEvent(void (TolvarineApp::*called)()) : QEvent(type()), step(called) {}
    static QEvent::Type type() {
        static const auto registered = static_cast<QEvent::Type>(QEvent::registerEventType());
        return registered;
    }
    void (TolvarineApp::*step)();
};

}  // namespace

void TolvarineApp::afterThisEvent(void (TolvarineApp::*step)()) {
    // Posted at a high priority, it comes before the events queued meanwhile (a turn of the column's building), so
    // that the time taken is the frame's own.
    QCoreApplication::postEvent(this, new StepEvent(step), Qt::HighEventPriority);
}

void TolvarineApp::customEvent(QEvent* event) {
    if (event->type() == StepEvent::type()) (this->*static_cast<StepEvent*>(event)->step)();
}

void TolvarineApp::exposed() {
    m_timing.firstExpose = static_cast<double>(m_clock.nsecsElapsed()) / 1e6;
    emit firstExposed();
    m_viewModel->firstFrameShown();
    m_mainWindow->view()->column()->buildRemaining();
}

void TolvarineApp::showStartNotice() {
    // Said in an alert, not on the status line, whose next line (the roster's inspection) would replace it unread.
    WorkbenchAlert alert;
    alert.title = translatedText(*m_mainWindow, startNoticeTitle);
    alert.message = translatedText(*m_mainWindow, *std::exchange(m_startNotice, std::nullopt));
    alert.buttons = {translatedText(*m_mainWindow, "OK")};
    m_dialogs->show(m_mainWindow.get(), std::move(alert), [](std::optional<int>) {});
}

void TolvarineApp::readyDrawn() {
    m_timing.ready = static_cast<double>(m_clock.nsecsElapsed()) / 1e6;
    if (m_options.reportTiming) {
        std::fprintf(stderr, "tolvarine: start-up bootstrap_ms=%.1f build_ms=%.1f first_expose_ms=%.1f ready_ms=%.1f\n",
                     m_timing.bootstrap, m_timing.build - m_timing.bootstrap, *m_timing.firstExpose - m_timing.build,
                     *m_timing.ready - *m_timing.firstExpose);
    }
    m_mainWindow->removeEventFilter(this);
    if (QWindow* handle = m_mainWindow->windowHandle()) handle->removeEventFilter(this);
    emit readyFrameDrawn();
    if (m_startNotice) showStartNotice();
    if (m_options.quitWhenReady) {
        std::fprintf(stdout, "tolvarine: shown %s\n", m_viewModel->state().selectedProjectPath.c_str());
        std::fflush(stdout);
        m_mainWindow->close();
    }
}

}  // namespace tolvarine
