#include "window/SettingsWindow.hpp"

#include "interface/UserInterfaceSettingsView.hpp"
#include "interface/WorkbenchText.hpp"
#include "interface/WorkbenchWindowEnvironment.hpp"

#include <QEvent>
#include <QKeyEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace tolvarine {
namespace {

QMargins frameOf(const QWidget& window) {
    // The window's own answer: the widget's frame geometry is brought up to date only by a move.
    const QWindow* handle = window.windowHandle();
    return handle != nullptr ? handle->frameMargins() : QMargins();
}

}  // namespace

SettingsWindow::SettingsWindow(UserInterfacePreferences& preferences, QWidget* parent)
    : QWidget(parent, Qt::Window), m_form(new UserInterfaceSettingsView(preferences, this)) {
    setObjectName(QStringLiteral("settingsWindow"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_form);
    setMinimumSize(UserInterfaceSettingsView::formWidth + 40, 180);
    resize(UserInterfaceSettingsView::formWidth + 80, 220);
    WorkbenchWindowEnvironment::follow(*this, preferences);
    retranslate();
}

QRect SettingsWindow::placedOver(const QRect& over, const QRect& available, const QMargins& frame, const QSize& size) {
    const QRect room = available.marginsRemoved(frame);
    const QSize shown = size.boundedTo(room.size());
    const QSize outer = shown.grownBy(frame);
    const QPoint centred = over.center() - QPoint(outer.width() / 2, outer.height() / 2);
    // Moved inside the area, along each axis: from `start`, `length` long, within `first` to `last`.
    const auto inside = [](int start, int length, int first, int last) {
        return std::max(first, std::min(start, last + 1 - length));
    };
    const QPoint corner(inside(centred.x(), outer.width(), available.left(), available.right()),
                        inside(centred.y(), outer.height(), available.top(), available.bottom()));
    return {corner + QPoint(frame.left(), frame.top()), shown};
}

void SettingsWindow::open() {
    if (!isVisible()) {
        // The main window's frame stands for this one's until the window manager has framed it.
        const QMargins own = frameOf(*this);
        const QWidget* main = parentWidget();
        place(!own.isNull() || main == nullptr ? own : frameOf(*main));
        m_placeWhenFramed = own.isNull();
    }
    show();
    raise();
    activateWindow();
}

void SettingsWindow::place(const QMargins& frame) {
    const QWidget* main = parentWidget();
    const QScreen* shownOn = main != nullptr ? main->screen() : screen();
    if (main == nullptr || shownOn == nullptr) return;
    const QWindow* mainHandle = main->windowHandle();
    const QRect over = mainHandle != nullptr ? mainHandle->frameGeometry() : main->geometry();
    setGeometry(placedOver(over, shownOn->availableGeometry(), frame, size()));
}

bool SettingsWindow::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    // A window manager that frames the window moves or resizes it, or shows it anew.
    const auto type = event->type();
    if (m_placeWhenFramed && isVisible() &&
        (type == QEvent::Move || type == QEvent::Resize || type == QEvent::WindowActivate)) {
        const QMargins frame = frameOf(*this);
        if (!frame.isNull()) {
            m_placeWhenFramed = false;
            const QScreen* shownOn = parentWidget() != nullptr ? parentWidget()->screen() : screen();
            if (shownOn != nullptr && !shownOn->availableGeometry().contains(geometry().marginsAdded(frame)))
                place(frame);
        }
    }
    return handled;
}

void SettingsWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LocaleChange) retranslate();
    QWidget::changeEvent(event);
}

void SettingsWindow::keyPressEvent(QKeyEvent* event) {
    // Reached only by a key no control took: an open list takes its Escape itself and closes, alone. A
    // shortcut would be matched first and close the window under the list.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SettingsWindow::retranslate() {
    setWindowTitle(translatedText(*this, "Settings"));
}

}  // namespace tolvarine
