// The interface names its icons by the system symbol names the design uses; here they are taken from the
// freedesktop icon theme, with a short text in their place where the theme has none.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

#include <string_view>

namespace tolvarine {

struct SystemSymbol {
    SystemSymbol() = delete;

    /// The theme icon for a symbol name, drawn in the text colour of the application's palette (the
    /// highlighted text's when selected, the disabled text's when disabled); a null icon when the theme has
    /// none or the name is unknown.
    static QIcon icon(std::string_view symbolName);
    /// The shape of a symbol's pixmap in one colour (its own colours replaced, its transparency kept).
    static QPixmap tinted(const QPixmap& shape, const QColor& colour);
    /// A character or two that stands for the symbol where no icon can be shown.
    static QString fallbackText(std::string_view symbolName);

    /// The start of the warning given, once a name, when a symbol name is not known: a gap where its image belongs.
    static constexpr const char* unknownNameWarning = "tolvarine: no system symbol is named \"";

    /// Without a desktop session (offscreen, a bare X server) Qt knows no icon theme: use the freedesktop
    /// theme that setup installs.
    static void ensureIconTheme();
};

}  // namespace tolvarine
