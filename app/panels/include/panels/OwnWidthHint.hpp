// The size hint of a widget whose layout holds texts broken into lines: its height at its own width, which the
// layout knows already. Qt's own hint of such a layout asks for the height at the hint's width, a width the
// widget never has, and every label in it breaks its text into lines once more for it.
#pragma once

#include <QSize>
#include <QWidget>

namespace tolvarine {

inline QSize ownWidthHint(const QWidget& widget) {
    return {widget.minimumSizeHint().width(), widget.heightForWidth(widget.width())};
}

}  // namespace tolvarine
