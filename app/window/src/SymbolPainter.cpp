/*
 * Draws a named symbol, tinted in one colour, at the centre of a rectangle, or the symbol's
 * fallback text across the whole rectangle when there is no icon for it.
 */
#include "window/SymbolPainter.hpp"

#include "interface/SystemSymbol.hpp"

#include <QPainter>

namespace tolvarine {

QPixmap SymbolPainter::pixmap(std::string_view symbol, const QColor& colour, int extent, qreal devicePixelRatio) {
    const QIcon icon = SystemSymbol::icon(symbol);
    if (icon.isNull()) return {};
    // The icon is asked for in device pixels, hence the ratio of 1.0 below: an extent of 16 at a
    // ratio of 1.5 is rendered 24 pixels wide, and setDevicePixelRatio() makes it 16 wide again
    // when drawn.
    const QSize size(qRound(extent * devicePixelRatio), qRound(extent * devicePixelRatio));
    QPixmap painted = SystemSymbol::tinted(icon.pixmap(size, 1.0), colour);
    painted.setDevicePixelRatio(devicePixelRatio);
    return painted;
}

void SymbolPainter::paint(QPainter& painter, const QRect& area, std::string_view symbol, const QColor& colour,
                          int extent) {
    const int side = std::min({extent, area.width(), area.height()});
    const QRect square(area.center().x() - side / 2, area.center().y() - side / 2, side, side);
    const QPixmap shown = pixmap(symbol, colour, side, painter.device()->devicePixelRatio());
    if (!shown.isNull()) {
        painter.drawPixmap(square, shown);
        return;
    }
    painter.save();
    painter.setPen(colour);
    painter.drawText(area, Qt::AlignCenter, SystemSymbol::fallbackText(symbol));
    painter.restore();
}

}  // namespace tolvarine
