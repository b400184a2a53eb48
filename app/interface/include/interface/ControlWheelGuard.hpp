// The wheel over a picker, stepper or slider that lacks the keyboard focus, inside a scrolling area, scrolls the
// area and leaves the control's value alone: a column scrolled past a picker must not choose for the user. A
// control that has the focus still takes the wheel, and the wheel never gives a control the focus. One filter
// on the application does this for every such control, those made after it too.
#pragma once

#include <QObject>

class QWidget;

namespace tolvarine {

class ControlWheelGuard final : public QObject {
    Q_OBJECT

public:
    /// Installs the guard on the application once; later calls do nothing.
    static void install();
    /// True for a control whose value the wheel changes (a picker, a stepper, a slider), not for a scroll bar.
    static bool changesOnWheel(const QWidget& widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit ControlWheelGuard(QObject* parent);
};

}  // namespace tolvarine
