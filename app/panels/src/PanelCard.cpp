/*
 * Paints a rounded background behind a padded column of content, in the palette's base colour or
 * in a translucent tint that setWash stores for the next paint.
 */
#include "panels/PanelCard.hpp"

#include "panels/WidthCachedBoxLayout.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tolvarine {

PanelCard::PanelCard(int padding, int cornerRadius, int spacing, QWidget* parent)
    : QFrame(parent), m_cornerRadius(cornerRadius), m_content(new WidthCachedBoxLayout(this)) {
    m_content->setContentsMargins(padding, padding, padding, padding);
    m_content->setSpacing(spacing);
}

void PanelCard::setWash(std::optional<Tint> tint, qreal opacity) {
    m_wash = tint;
    m_opacity = opacity;
    update();
}

void PanelCard::paintEvent(QPaintEvent*) {
    // The padding is at least as wide as the corner's curve, so no content reaches into a corner.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath outline;
    outline.addRoundedRect(QRectF(rect()), m_cornerRadius, m_cornerRadius);
    QColor fill = palette().color(QPalette::Base);
    // The opacity belongs to the wash alone: with no tint set, the base colour is painted as it
    // is, whatever opacity setWash was given.
    if (m_wash) {
        fill = WorkbenchStyle::tint(palette(), *m_wash);
        fill.setAlphaF(static_cast<float>(m_opacity));
    }
    painter.fillPath(outline, fill);
}

}  // namespace tolvarine
