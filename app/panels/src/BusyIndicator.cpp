#include "panels/BusyIndicator.hpp"

#include <QAbstractAnimation>

namespace tolvarine {

BusyIndicator::BusyIndicator(QWidget* parent) : QProgressBar(parent) {
    setObjectName(QStringLiteral("progress"));
    setRange(0, 1);
    setTextVisible(false);
    setMaximumHeight(8);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("progress"));
}

void BusyIndicator::setActive(bool active) {
    if (active == m_active) return;
    m_active = active;
    // An indeterminate range runs the style's animation. The style ends it only where it draws the bar determinate,
    // which this blank bar never does: ended here, or it would wake the window sixty times a second for as long as
    // the bar stays on screen. Gone, not stopped, so that the style starts a new one when the work comes back.
    setRange(0, active ? 0 : 1);
    if (!active) qDeleteAll(findChildren<QAbstractAnimation*>(Qt::FindDirectChildrenOnly));
    update();
}

void BusyIndicator::paintEvent(QPaintEvent* event) {
    if (m_active) QProgressBar::paintEvent(event);
}

QSize BusyIndicator::sizeHint() const {
    return {72, 8};
}

}  // namespace tolvarine
