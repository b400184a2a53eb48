// A turn of the mouse wheel as the window system delivers it: to the deepest widget under the pointer and marked
// spontaneous, so that a widget that leaves it passes it on to the widgets that hold it (a wheel event a test sends
// itself stops at its receiver).
#pragma once

#include <QtTest/qtestspontaneevent.h>
#include <QApplication>
#include <QWheelEvent>
#include <QWidget>

namespace tolvarine::test {

/// `notches` turns away from the user (the view moves down) over the middle of `over`; true when a widget took it.
inline bool turnWheel(QWidget& over, int notches) {
    QWidget* window = over.window();
    const QPoint inWindow = over.mapTo(window, over.rect().center());
    QWidget* target = window->childAt(inWindow);
    if (target == nullptr) target = window;
    const QPoint local = target->mapFrom(window, inWindow);
    QWheelEvent event(QPointF(local), QPointF(target->mapToGlobal(local)), QPoint(), QPoint(0, -120 * notches),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&event);
    QApplication::instance()->notify(target, &event);
    return event.isAccepted();
}

}  // namespace tolvarine::test
