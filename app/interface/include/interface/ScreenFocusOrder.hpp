// The keyboard's way through a window in the order of the screen. Qt's own chain is the order in which the
// widgets were made, so a row or a card made after start-up comes last, wherever it stands. Here Tab and
// Shift+Tab go from top to bottom and from left to right: the children of a widget in the rows they stand in,
// each child with everything inside it before the next. The order is worked out from the widgets' places when
// a key asks for it, so rows added, moved or hidden since need nothing kept up to date.
//
// A scroll area is a stop only when nothing inside it takes the focus: otherwise Tab goes to what it holds and
// scrolls that into view. A focused control that is disabled or hidden under the user's hands (a button that
// starts work, and the buttons beside it) hands the focus to a stop that the user sees in the group nearest to it
// (its row, its card, its panel, the column, the window): the next one after it, else the nearest one before it,
// from which Tab goes on past it. Nothing scrolls. The focus never rests on a widget that cannot show it (a panel),
// nor where the user does not see it, and Tab goes on from where the user was, not from the top of the panel.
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
    /// Where the focus of `from`, a control of `window` just disabled or hidden, goes: in the nearest group around
    /// it that has a stop shown on the screen, the first such stop after its place, else the last one before it;
    /// the next stop where no stop shows; null when there is no stop.
    static QWidget* handedOn(QWidget& window, const QWidget& from);
    /// Moves the focus of `window` as Tab or Shift+Tab does and scrolls the focused widget into view, true when a
    /// control took the focus; from a focused control that can no longer take it, to handedOn's stop, and false, so
    /// that nothing scrolls to it. For a window's QWidget::focusNextPrevChild.
    static bool moveFocus(QWidget& window, bool forward);
};

}  // namespace tolvarine
