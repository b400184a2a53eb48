#include "interface/ControlWheelGuard.hpp"

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QScrollBar>
#include <QWheelEvent>

namespace tolvarine {
namespace {

constexpr const char* installedProperty = "tolvarineControlWheelGuard";

// Inside the viewport of a scroll area: the wheel over it has something else to move.
bool inScrollingArea(const QWidget& widget) {
    for (const QWidget* child = &widget; !child->isWindow() && child->parentWidget() != nullptr;
         child = child->parentWidget()) {
        const auto* area = qobject_cast<const QAbstractScrollArea*>(child->parentWidget());
        if (area != nullptr && area->viewport() == child) return true;
    }
    return false;
}

bool isOrHolds(const QWidget& widget, const QWidget* other) {
    return other != nullptr && (other == &widget || widget.isAncestorOf(other));
}

}  // namespace

ControlWheelGuard::ControlWheelGuard(QObject* parent) : QObject(parent) {
    setObjectName(QStringLiteral("controlWheelGuard"));
}

void ControlWheelGuard::install() {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr || application->property(installedProperty).toBool()) return;
    application->setProperty(installedProperty, true);
    application->installEventFilter(new ControlWheelGuard(application));
}

bool ControlWheelGuard::changesOnWheel(const QWidget& widget) {
    if (qobject_cast<const QComboBox*>(&widget) != nullptr || qobject_cast<const QAbstractSpinBox*>(&widget) != nullptr)
        return true;
    return qobject_cast<const QAbstractSlider*>(&widget) != nullptr &&
           qobject_cast<const QScrollBar*>(&widget) == nullptr;
}

void ControlWheelGuard::arrived(QWidget& receiver, const QWheelEvent& wheel) {
    const Qt::ScrollPhase phase = wheel.phase();
    m_notch = &wheel;
    m_notchReceiver = &receiver;
    m_notchContinues = false;
    if (phase == Qt::NoScrollPhase && m_lastScroll) {
        // A mouse's wheel tells no gesture: a notch soon after one that scrolled goes on with it, wherever the
        // pointer went meanwhile; later, one with the pointer where it stood for that scroll (what stands under it
        // now was moved there by the scroll).
        const quint64 time = wheel.timestamp();
        const bool soon = time >= m_lastScroll->time && time - m_lastScroll->time <= notchGap;
        const bool still =
            (wheel.globalPosition() - m_lastScroll->where).manhattanLength() < QApplication::startDragDistance();
        m_notchContinues = soon || still;
    }
    if (phase == Qt::ScrollBegin) m_gestureStart = &receiver;
    // A scroll unless a control takes it on its way.
    if (phase == Qt::NoScrollPhase) m_lastScroll = Scroll{wheel.timestamp(), wheel.globalPosition()};
}

bool ControlWheelGuard::continuesScroll(const QWidget& control, const QWheelEvent& wheel) const {
    // An event sent by the program rather than delivered from the window system: the focused control's.
    if (&wheel != m_notch || !isOrHolds(control, m_notchReceiver)) return false;
    switch (wheel.phase()) {
        case Qt::NoScrollPhase:
            return m_notchContinues;
        case Qt::ScrollBegin:
            return false;
        case Qt::ScrollUpdate:
        case Qt::ScrollMomentum:
        case Qt::ScrollEnd:
            return !isOrHolds(control, m_gestureStart);
    }
    return false;
}

bool ControlWheelGuard::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (type != QEvent::Wheel && type != QEvent::Polish && type != QEvent::MouseButtonPress) return false;
    if (!watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (type == QEvent::MouseButtonPress) {
        // The pointer was put where it is on purpose.
        if (event->spontaneous()) m_lastScroll.reset();
        return false;
    }
    if (type == QEvent::Wheel && event->spontaneous()) arrived(*widget, static_cast<const QWheelEvent&>(*event));
    if (!changesOnWheel(*widget)) return false;
    if (type == QEvent::Polish) {
        // Qt's controls take the focus from the wheel, and with it the wheel's later turns.
        if (widget->focusPolicy() == Qt::WheelFocus) widget->setFocusPolicy(Qt::StrongFocus);
        return false;
    }
    const auto& wheel = static_cast<const QWheelEvent&>(*event);
    if (!inScrollingArea(*widget) || (widget->hasFocus() && !continuesScroll(*widget, wheel))) {
        // The control's: no scroll for the next notch to go on with.
        if (&wheel == m_notch) m_lastScroll.reset();
        return false;
    }
    // Left to the widgets that hold the control, the scroll area among them.
    event->ignore();
    return true;
}

}  // namespace tolvarine
