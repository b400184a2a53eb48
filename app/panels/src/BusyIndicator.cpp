#include "panels/BusyIndicator.hpp"

#include <QProgressBar>

namespace tolvarine {

BusyIndicator::BusyIndicator(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("progress"));
    setMaximumHeight(8);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("progress"));
}

void BusyIndicator::setActive(bool active) {
    if (active == isActive()) return;
    if (!active) {
        // The style animates an indeterminate bar for as long as the bar is there, drawn or not: kept on screen
        // blank, it would wake the window sixty times a second. The bar goes, and its animation with it.
        delete m_bar;
        m_bar = nullptr;
        return;
    }
    // A child outside any layout: showing it lays out nothing around the indicator.
    m_bar = new QProgressBar(this);
    m_bar->setRange(0, 0);
    m_bar->setTextVisible(false);
    m_bar->setAccessibleName(QStringLiteral("progress"));
    m_bar->setGeometry(rect());
    m_bar->show();
}

void BusyIndicator::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (m_bar != nullptr) m_bar->setGeometry(rect());
}

QSize BusyIndicator::sizeHint() const {
    return {72, 8};
}

}  // namespace tolvarine
