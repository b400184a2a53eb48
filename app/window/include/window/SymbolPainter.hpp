// Draws a system symbol in a colour of the caller's choosing (the accent, the secondary text, a status
// tint), or the symbol's fallback text where the icon theme has no icon for it.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QRect>

#include <string_view>

class QPainter;

namespace tolvarine {

struct SymbolPainter {
    SymbolPainter() = delete;

    /// Paints the symbol centred in `area`, at most `extent` device-independent pixels square.
    static void paint(QPainter& painter, const QRect& area, std::string_view symbol, const QColor& colour, int extent);
    /// The symbol as a pixmap of `extent` square for the device pixel ratio; null without a theme icon.
    static QPixmap pixmap(std::string_view symbol, const QColor& colour, int extent, qreal devicePixelRatio);
};

}  // namespace tolvarine
