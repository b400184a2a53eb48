/*
 * Paints a label's text on a tinted capsule, filling the shape first and leaving the text to the
 * base class.
 */
#include "panels/StatusBadge.hpp"

#include <QPainter>
#include <QPainterPath>

namespace tolvarine {

StatusBadge::StatusBadge(QWidget* parent) : WorkbenchText(std::string(), parent) {
    WorkbenchStyle::apply(*this, TextStyle::caption);
    setContentsMargins(7, 2, 7, 2);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void StatusBadge::show(std::string source, Tint tint) {
    if (source != this->source()) setSource(std::move(source));
    if (tint != m_tint) {
        m_tint = tint;
        update();
    }
}

void StatusBadge::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor wash = WorkbenchStyle::tint(palette(), m_tint);
    wash.setAlphaF(0.14);
    // Half a pixel in on each side keeps the smoothed edge inside the widget; a radius of half the
    // height makes the ends round.
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = bounds.height() / 2;
    QPainterPath capsule;
    capsule.addRoundedRect(bounds, radius, radius);
    painter.fillPath(capsule, wash);
    // Ended before the base class paints, since a widget takes only one active painter at a time.
    painter.end();
    WorkbenchText::paintEvent(event);
}

}  // namespace tolvarine
