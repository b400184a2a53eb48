#include "window/WorkbenchWindow.hpp"

#include "foundation/TolvarineProductIdentity.hpp"
#include "interface/AccountPreferencesToolbar.hpp"
#include "interface/ButtonEnterKey.hpp"
#include "interface/ScreenFocusOrder.hpp"
#include "interface/SoftwareUpdateAlert.hpp"
#include "interface/SoftwareUpdateController.hpp"
#include "interface/SystemSymbol.hpp"
#include "interface/WorkbenchDialogs.hpp"
#include "interface/WorkbenchText.hpp"
#include "interface/WorkbenchWindowEnvironment.hpp"
#include "window/WorkbenchView.hpp"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QWindow>

namespace tolvarine {
namespace {

QAction* menuAction(QMenu* menu, const char* name, const QKeySequence& shortcut = {}) {
    auto* action = menu->addAction(QString());
    action->setObjectName(QString::fromLatin1(name));
    if (!shortcut.isEmpty()) {
        action->setShortcut(shortcut);
        // Both windows answer the shortcut, the Settings window included.
        action->setShortcutContext(Qt::ApplicationShortcut);
    }
    return action;
}

}  // namespace

WorkbenchWindow::WorkbenchWindow(WorkbenchViewModel& viewModel, UserInterfacePreferences& preferences,
                                 SoftwareUpdateController& softwareUpdateController, WorkbenchDialogs& dialogs,
                                 QSettings& settings, PanelColumn::Build build, QWidget* parent)
    : QMainWindow(parent),
      m_softwareUpdateController(softwareUpdateController),
      m_dialogs(dialogs),
      m_settings(settings),
      m_view(new WorkbenchView(viewModel, dialogs, build, this)),
      m_account(new AccountPreferencesToolbar(preferences, softwareUpdateController, this)),
      m_fileMenu(menuBar()->addMenu(QString())),
      m_helpMenu(menuBar()->addMenu(QString())),
      m_settingsAction(menuAction(m_fileMenu, "openSettings", QKeySequence(Qt::CTRL | Qt::Key_Comma))),
      m_quitAction(nullptr),
      m_aboutAction(nullptr),
      m_checkForUpdatesAction(nullptr),
      m_menuBarAction(new QAction(this)) {
    setObjectName(QStringLiteral("workbenchWindow"));
    m_fileMenu->setObjectName(QStringLiteral("fileMenu"));
    m_helpMenu->setObjectName(QStringLiteral("helpMenu"));
    m_fileMenu->addSeparator();
    m_quitAction = menuAction(m_fileMenu, "quit", QKeySequence(Qt::CTRL | Qt::Key_Q));
    m_aboutAction = menuAction(m_helpMenu, "about");
    m_checkForUpdatesAction = menuAction(m_helpMenu, "checkForUpdatesCommand", QKeySequence(Qt::CTRL | Qt::Key_U));
    m_checkForUpdatesAction->setIcon(SystemSymbol::icon("arrow.triangle.2.circlepath"));
    // F10 opens the first menu, as desktops do; the arrows go on to the others.
    m_menuBarAction->setObjectName(QStringLiteral("openMenuBar"));
    m_menuBarAction->setShortcut(QKeySequence(Qt::Key_F10));
    m_menuBarAction->setShortcutContext(Qt::WindowShortcut);
    addAction(m_menuBarAction);
    connect(m_menuBarAction, &QAction::triggered, this,
            [this] { menuBar()->setActiveAction(m_fileMenu->menuAction()); });
    // The account menu is on the keyboard's way through the menus: after Help, before File, and Alt+A.
    for (QObject* watched : {static_cast<QObject*>(m_fileMenu), static_cast<QObject*>(m_helpMenu),
                             static_cast<QObject*>(m_account->menu()), static_cast<QObject*>(m_account),
                             static_cast<QObject*>(menuBar())}) {
        watched->installEventFilter(this);
    }
    ButtonEnterKey::install();

    // The account menu at the trailing end of the menu bar's row: a toolbar of its own would take a row of
    // every height, the minimum's too. The menu bar is the window's own, where a desktop would otherwise move
    // the menus out of the window and leave no corner to hold it.
    menuBar()->setNativeMenuBar(false);
    m_account->setAutoRaise(true);
    menuBar()->setCornerWidget(m_account, Qt::TopRightCorner);
    setContextMenuPolicy(Qt::NoContextMenu);

    setCentralWidget(m_view);

    connect(m_settingsAction, &QAction::triggered, this, &WorkbenchWindow::settingsRequested);
    connect(m_quitAction, &QAction::triggered, this, &QWidget::close);
    connect(m_aboutAction, &QAction::triggered, this, &WorkbenchWindow::showAbout);
    connect(m_checkForUpdatesAction, &QAction::triggered, &m_softwareUpdateController,
            &SoftwareUpdateController::checkForUpdates);
    connect(&m_softwareUpdateController, &SoftwareUpdateController::isCheckingChanged, this,
            &WorkbenchWindow::retranslate);
    SoftwareUpdateAlert::follow(m_softwareUpdateController, *this, m_dialogs,
                                [](const QUrl& address) { QDesktopServices::openUrl(address); });

    WorkbenchWindowEnvironment::follow(*this, preferences);
    retranslate();
    applyMinimumSize();
}

WorkbenchWindow::~WorkbenchWindow() = default;

QSize WorkbenchWindow::minimumSizeFor(const QRect& available, const QMargins& frame) {
    if (available.isEmpty()) return {minimumWindowWidth, minimumWindowHeight};
    const QRect room = available.marginsRemoved(frame);
    return {std::clamp(room.width(), 1, minimumWindowWidth), std::clamp(room.height(), 1, minimumWindowHeight)};
}

QRect WorkbenchWindow::fittedGeometry(const QRect& available, const QMargins& frame, const QSize& size) {
    const QRect room = available.marginsRemoved(frame);
    const QSize fitted = size.boundedTo(room.size()).expandedTo(minimumSizeFor(available, frame));
    // The frame centred: the client area stands inside it.
    const QSize outer = fitted.grownBy(frame);
    const QPoint corner = available.topLeft() +
                          QPoint((available.width() - outer.width()) / 2, (available.height() - outer.height()) / 2);
    return {corner + QPoint(frame.left(), frame.top()), fitted};
}

QMargins WorkbenchWindow::frameMargins() const {
    // The window's own answer, which asks the window manager again whenever it has changed the frame; the
    // widget's frame geometry is brought up to date only by a move.
    const QWindow* handle = windowHandle();
    return handle != nullptr ? handle->frameMargins() : QMargins();
}

void WorkbenchWindow::applyMinimumSize() {
    const QScreen* shown = screen();
    setMinimumSize(minimumSizeFor(shown != nullptr ? shown->availableGeometry() : QRect(), frameMargins()));
}

void WorkbenchWindow::restoreGeometryOrFit() {
    const QByteArray geometry = m_settings.value(QString::fromLatin1(geometryKey)).toByteArray();
    if (geometry.isEmpty() || !restoreGeometry(geometry)) {
        const QScreen* shown = screen();
        const QRect available = shown != nullptr ? shown->availableGeometry() : QRect(0, 0, 1440, 900);
        // The frame is not known before the window is shown: fitFrame fits it once it is.
        setGeometry(fittedGeometry(available, frameMargins(), QSize(preferredWindowWidth, preferredWindowHeight)));
    }
}

void WorkbenchWindow::restoreLayout() {
    restoreGeometryOrFit();
    m_fitFrame = true;
    const QVariantList sizes = m_settings.value(QString::fromLatin1(columnSizesKey)).toList();
    if (sizes.size() == 3) {
        QList<int> widths;
        for (const QVariant& size : sizes) widths.append(std::max(0, size.toInt()));
        m_view->splitter()->setSizes(widths);
    }
}

void WorkbenchWindow::fitFrame() {
    const QMargins frame = frameMargins();
    if (frame.isNull() || !isVisible() || isMaximized() || isFullScreen()) return;
    applyMinimumSize();
    if (!m_fitFrame) return;
    m_fitFrame = false;
    const QScreen* shown = screen();
    if (shown == nullptr) return;
    const QRect available = shown->availableGeometry();
    if (available.contains(geometry().marginsAdded(frame))) return;
    setGeometry(fittedGeometry(available, frame, size()));
}

void WorkbenchWindow::saveLayout() {
    m_settings.setValue(QString::fromLatin1(geometryKey), saveGeometry());
    QVariantList sizes;
    for (const int size : m_view->splitter()->sizes()) sizes.append(size);
    m_settings.setValue(QString::fromLatin1(columnSizesKey), sizes);
    m_settings.sync();
}

void WorkbenchWindow::showAbout() {
    WorkbenchAlert alert;
    alert.title = translatedText(*this, "About Tolvarine");
    alert.message = QStringLiteral("Tolvarine %1 (%2)")
                        .arg(QString::fromLatin1(TolvarineProductIdentity::currentVersion.data(),
                                                 TolvarineProductIdentity::currentVersion.size()))
                        .arg(TolvarineProductIdentity::currentBuild);
    alert.buttons = {translatedText(*this, "OK")};
    m_dialogs.show(this, alert, [](std::optional<int>) {});
}

bool WorkbenchWindow::event(QEvent* event) {
    const bool handled = QMainWindow::event(event);
    // A window manager that changes the frame moves or resizes the window, or shows it anew.
    const auto type = event->type();
    if (type == QEvent::Move || type == QEvent::Resize || type == QEvent::WindowActivate) fitFrame();
    return handled;
}

bool WorkbenchWindow::focusNextPrevChild(bool next) {
    return ScreenFocusOrder::moveFocus(*this, next);
}

bool WorkbenchWindow::eventFilter(QObject* watched, QEvent* event) {
    // The window manager has framed the window before it first draws it, and may leave it where it stood.
    if (watched == windowHandle() && event->type() == QEvent::Expose) fitFrame();
    // Its access key opens the account menu as the keyboard opens the others, not in the button's wait for it.
    if (watched == m_account && event->type() == QEvent::Shortcut) {
        openAccountMenu();
        return true;
    }
    if (event->type() == QEvent::KeyPress && goesPastTheMenus(watched, static_cast<const QKeyEvent&>(*event))) {
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

bool WorkbenchWindow::goesPastTheMenus(QObject* watched, const QKeyEvent& key) {
    if (key.key() != Qt::Key_Left && key.key() != Qt::Key_Right) return false;
    const bool forward = (key.key() == Qt::Key_Right) != isRightToLeft();
    QMenu* account = m_account->menu();
    if (watched == account) {
        // An entry with a menu of its own opens it.
        const QAction* active = account->activeAction();
        if (forward && active != nullptr && active->menu() != nullptr) return false;
        account->hide();
        menuBar()->setActiveAction((forward ? m_fileMenu : m_helpMenu)->menuAction());
        return true;
    }
    // The last menu's way on, and the first's way back, go to the account menu rather than round the menu bar.
    QMenu* edge = forward ? m_helpMenu : m_fileMenu;
    if (watched == edge) {
        const QAction* active = edge->activeAction();
        if (forward && active != nullptr && active->menu() != nullptr) return false;
        edge->hide();
        openAccountMenu();
        return true;
    }
    // The menu bar in the keyboard's hands (Alt), no menu open: Escape gives the keyboard back before the menu opens.
    if (watched == menuBar() && menuBar()->activeAction() == edge->menuAction()) {
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(menuBar(), &escape);
        openAccountMenu();
        return true;
    }
    return false;
}

void WorkbenchWindow::openAccountMenu() {
    // Under the button, its first entry chosen, as the menu bar opens its menus from the keyboard.
    QMenu* menu = m_account->menu();
    menu->popup(m_account->mapToGlobal(QPoint(0, m_account->height())));
    if (!menu->actions().isEmpty()) menu->setActiveAction(menu->actions().constFirst());
}

void WorkbenchWindow::closeEvent(QCloseEvent* event) {
    if (!m_closed) {
        m_closed = true;
        saveLayout();
        emit closing();
    }
    event->accept();
}

void WorkbenchWindow::changeEvent(QEvent* event) {
    // The menus are windows of their own: their titles follow the window's locale.
    if (event->type() == QEvent::LocaleChange) retranslate();
    QMainWindow::changeEvent(event);
}

void WorkbenchWindow::showEvent(QShowEvent* event) {
    if (QWindow* handle = windowHandle(); handle != nullptr && !m_watchingHandle) {
        handle->installEventFilter(this);
        m_watchingHandle = true;
    }
    applyMinimumSize();
    QMainWindow::showEvent(event);
}

void WorkbenchWindow::retranslate() {
    // Each with its access key, in English before its letter, in Chinese in parentheses after the words.
    const auto text = [this](std::string_view marked) { return menuText(*this, marked); };
    setWindowTitle(QStringLiteral("Tolvarine"));
    m_fileMenu->setTitle(text("&File"));
    m_helpMenu->setTitle(text("&Help"));
    m_settingsAction->setText(text("&Settings…"));
    m_quitAction->setText(text("&Quit"));
    m_aboutAction->setText(text("&About Tolvarine"));
    const bool checking = m_softwareUpdateController.isChecking();
    m_checkForUpdatesAction->setText(text(checking ? "&Checking for Updates…" : "&Check for Updates…"));
    m_checkForUpdatesAction->setEnabled(!checking);
}

}  // namespace tolvarine
