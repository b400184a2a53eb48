#include "interface/ControlWheelGuard.hpp"

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QScrollBar>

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

bool ControlWheelGuard::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (type != QEvent::Wheel && type != QEvent::Polish) return false;
    if (!watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (!changesOnWheel(*widget)) return false;
    if (type == QEvent::Polish) {
        // Qt's controls take the focus from the wheel, and with it the wheel's later turns.
        if (widget->focusPolicy() == Qt::WheelFocus) widget->setFocusPolicy(Qt::StrongFocus);
        return false;
    }
    if (widget->hasFocus() || !inScrollingArea(*widget)) return false;
    // Left to the widgets that hold the control, the scroll area among them.
    event->ignore();
    return true;
}

}  // namespace tolvarine
