#include "panels/BusyIndicator.hpp"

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
    // An indeterminate range runs the animation; a determinate one stops it.
    setRange(0, active ? 0 : 1);
    update();
}

void BusyIndicator::paintEvent(QPaintEvent* event) {
    if (m_active) QProgressBar::paintEvent(event);
}

QSize BusyIndicator::sizeHint() const {
    return {72, 8};
}

}  // namespace tolvarine
