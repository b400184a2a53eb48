// A turn of the mouse wheel as the window system delivers it: to the deepest widget under the pointer and marked
// spontaneous, so that a widget that leaves it passes it on to the widgets that hold it (a wheel event a test sends
// itself stops at its receiver), with the time the window system stamps it with and, for a touchpad, its phase.
#pragma once

#include <QtTest/qtestspontaneevent.h>
#include <QApplication>
#include <QWheelEvent>
#include <QWidget>

namespace tolvarine::test {

/// The time of the tests' wheel events, in milliseconds: each turnWheel a second after the one before, so that two
/// of them are never one turn of the wheel unless a test says so with turnWheelAt.
inline quint64& wheelClock() {
    static quint64 now = 1'000'000;
    return now;
}

/// `notches` turns away from the user (the view moves down) with the pointer at `inWindow` in `window`, at `time`;
/// true when a widget took it.
inline bool turnWheelAt(QWidget& window, QPoint inWindow, int notches, quint64 time,
                        Qt::ScrollPhase phase = Qt::NoScrollPhase) {
    QWidget* target = window.childAt(inWindow);
    if (target == nullptr) target = &window;
    const QPoint local = target->mapFrom(&window, inWindow);
    QWheelEvent event(QPointF(local), QPointF(target->mapToGlobal(local)), QPoint(), QPoint(0, -120 * notches),
                      Qt::NoButton, Qt::NoModifier, phase, false);
    event.setTimestamp(time);
    QSpontaneKeyEvent::setSpontaneous(&event);
    QApplication::instance()->notify(target, &event);
    return event.isAccepted();
}

/// `notches` turns over `over`, `offset` from its middle, a second after the tests' last turn.
inline bool turnWheel(QWidget& over, int notches, QPoint offset = QPoint()) {
    QWidget* window = over.window();
    wheelClock() += 1000;
    return turnWheelAt(*window, over.mapTo(window, over.rect().center() + offset), notches, wheelClock());
}

}  // namespace tolvarine::test
