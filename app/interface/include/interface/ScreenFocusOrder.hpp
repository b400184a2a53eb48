// The keyboard's way through a window in the order of the screen. Qt's own chain is the order in which the
// widgets were made, so a row or a card made after start-up comes last, wherever it stands. Here Tab and
// Shift+Tab go from top to bottom and from left to right: the children of a widget in the rows they stand in,
// each child with everything inside it before the next. The order is worked out from the widgets' places when
// a key asks for it, so rows added, moved or hidden since need nothing kept up to date.
//
// A scroll area is a stop only when nothing inside it takes the focus: otherwise Tab goes to what it holds and
// scrolls that into view. A focused control that is disabled or hidden under the user's hands (a button that
// starts work) hands the focus to the next control of its panel, else to the panel itself, not to whatever
// happens to come next in the window.
#pragma once

#include <vector>

class QWidget;

namespace tolvarine {

struct ScreenFocusOrder {
    ScreenFocusOrder() = delete;

    /// The widgets of `root` that Tab stops at, in the order of the screen.
    static std::vector<QWidget*> chain(QWidget& root);
    /// Where Tab (`forward`) or Shift+Tab goes from `from` within `root`, round from the last stop to the
    /// first and back; null when `root` has no stop. `from` need not be a stop (a panel, a control just
    /// disabled or hidden): the way starts where it stands.
    static QWidget* next(QWidget& root, const QWidget* from, bool forward);
    /// Moves the focus of `window` as Tab or Shift+Tab does and scrolls the focused widget into view, or keeps
    /// it in the panel of a focused control that can no longer take it. True when a control took the focus;
    /// false when none did, the panel included, where the focus stays all the same. For a window's
    /// QWidget::focusNextPrevChild.
    static bool moveFocus(QWidget& window, bool forward);
};

}  // namespace tolvarine
