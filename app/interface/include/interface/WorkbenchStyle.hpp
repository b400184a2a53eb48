// The text styles and fixed tints the views share. Sizes are relative to the widget's own font, so they
// follow the application font (the Chinese one included) and the screen's scale; tints have a variant for
// dark palettes, chosen by the palette the widget is drawn with.
#pragma once

#include <QColor>
#include <QFont>

class QPalette;
class QWidget;

namespace tolvarine {

enum class TextStyle { title2, title3, headline, body, callout, caption, caption2 };

enum class Tint { accent, secondary, green, orange, blue, purple };

struct WorkbenchStyle {
    WorkbenchStyle() = delete;

    /// `base` in the style's size and weight.
    static QFont font(const QFont& base, TextStyle style);
    /// Sets the style on the widget's own font.
    static void apply(QWidget& widget, TextStyle style);

    /// True when the palette's window colour is dark.
    static bool isDark(const QPalette& palette);
    /// The tint for the palette: the highlight colour for the accent, the placeholder colour for secondary
    /// text, and the fixed status colours in their light or dark variant.
    static QColor tint(const QPalette& palette, Tint tint);
    /// Sets the widget's foreground (window and button text) to the tint of its palette, and again whenever
    /// its palette changes (a change of appearance).
    static void setForeground(QWidget& widget, Tint tint);
};

}  // namespace tolvarine
