// The text styles and fixed tints the views share: the one table of both. Sizes are relative to the
// widget's own font, so they follow the application font (the Chinese one included) and the screen's
// scale; tints have a variant for dark palettes, chosen by the palette the widget is drawn with.
#pragma once

#include <QColor>
#include <QFont>

class QPalette;
class QWidget;

namespace tolvarine {

enum class TextStyle { title2, title3, headline, subheadline, body, callout, caption, caption2 };

/// The typeface of a style: the application's, or the system's fixed-width one (code, commands, ids).
enum class TextDesign { standard, monospaced };

enum class Tint { accent, secondary, green, orange, red, yellow, blue, purple };

struct WorkbenchStyle {
    WorkbenchStyle() = delete;

    /// The size of a style relative to the body text.
    static qreal relativeSize(TextStyle style);
    /// `base` in the style's size and weight, in the application's or the fixed-width typeface.
    static QFont font(const QFont& base, TextStyle style, TextDesign design = TextDesign::standard);
    /// Sets the style on the widget's own font.
    static void apply(QWidget& widget, TextStyle style, TextDesign design = TextDesign::standard);

    /// True when the palette's window colour is dark.
    static bool isDark(const QPalette& palette);
    /// The tint for the palette: the highlight colour for the accent, the placeholder colour for secondary
    /// text, and the fixed status colours in their light or dark variant, each readable on the palette's
    /// window and base colours.
    static QColor tint(const QPalette& palette, Tint tint);
    /// The contrast ratio of two colours as the web's accessibility guidelines define it, 1 to 21.
    static double contrast(const QColor& one, const QColor& other);
    /// The outline of an editable field: the first shade on the way from the palette's base colour to its text
    /// colour that stands 3:1 from the base (what a control's bounds need to be seen), so that a field shows
    /// where it is on a card of the base colour as on the window.
    static QColor fieldBorder(const QPalette& palette);
    /// The colour of the keyboard focus's mark: the first shade on the way from the palette's accent to its text colour
    /// that stands 3:1 from every face a mark is drawn on (the window, a field's or card's base, a button's face in
    /// its shades), so that the focus shows wherever it is, and in the accent where the accent already does.
    static QColor focusMark(const QPalette& palette);
    /// Sets the widget's foreground (window and button text) to the tint of its palette, and again whenever
    /// its palette changes (a change of appearance).
    static void setForeground(QWidget& widget, Tint tint);
    /// Gives the widget back the foreground it inherits.
    static void clearForeground(QWidget& widget);
};

}  // namespace tolvarine
