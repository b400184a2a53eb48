// The wheel over a picker, stepper or slider inside a scrolling area scrolls the area and leaves the control's value
// alone, unless the user turns it over that control on purpose: a column scrolled past a picker must not choose for
// the user. The control takes the wheel only when it has the keyboard focus and the turn does not go on with a
// scroll:
// - where the window system tells the phases of a gesture (a touchpad), a gesture that began elsewhere;
// - otherwise (a mouse's wheel, in notches), a notch that comes within a short time of one that scrolled, or with
//   the pointer still where it stood for that scroll (the column brought the control under the pointer; a click
//   since puts the pointer there on purpose).
// The wheel never gives a control the focus. One filter on the application does this for every such control, those
// made after it too.
#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>

#include <optional>

class QWheelEvent;
class QWidget;

namespace tolvarine {

class ControlWheelGuard final : public QObject {
    Q_OBJECT

public:
    /// Installs the guard on the application once; later calls do nothing.
    static void install();
    /// True for a control whose value the wheel changes (a picker, a stepper, a slider), not for a scroll bar.
    static bool changesOnWheel(const QWidget& widget);
    /// The longest pause between two notches of one turn of the wheel, in the events' milliseconds.
    static constexpr quint64 notchGap = 500;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit ControlWheelGuard(QObject* parent);

    /// A notch that went to a scroll: when, and where the pointer stood.
    struct Scroll {
        quint64 time = 0;
        QPointF where;
    };

    /// The notch's first delivery, from the window system: what it continues is told before it is delivered.
    void arrived(QWidget& receiver, const QWheelEvent& wheel);
    /// True when `control`, focused, must pass the wheel event on: it goes on with a scroll.
    bool continuesScroll(const QWidget& control, const QWheelEvent& wheel) const;

    std::optional<Scroll> m_lastScroll;
    /// The notch on its way from its first receiver up through the widgets that hold it (one event object).
    const QEvent* m_notch = nullptr;
    QPointer<QWidget> m_notchReceiver;
    bool m_notchContinues = false;
    /// Where the gesture of the phases now under way began.
    QPointer<QWidget> m_gestureStart;
};

}  // namespace tolvarine
