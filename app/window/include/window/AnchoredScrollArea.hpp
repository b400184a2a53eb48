// The scroll area of the detail column. What the user is looking at stays where it is on screen while what stands
// above it in the column grows or shrinks: the focused widget where it is in the column and in view, else the widget
// last clicked in the column where it is in view, else what stands at the top of the view. Only a scroll moves the
// column (the wheel, the scroll bar, the keys, the timeline's navigation, the keyboard's Tab to a widget out of
// view); a widget that disables or hides itself hands its focus on without scrolling to where the focus went, and
// what the user acted on stays held.
//
// The hold is a walk up from the anchor to the column, made when one of the widgets on that walk moved and before
// the window is drawn, so a list that grows a few rows a turn above the anchor is made up for in each of those turns
// and never drawn where it moved to.
#pragma once

#include <QPointer>
#include <QScrollArea>

#include <optional>
#include <vector>

namespace tolvarine {

class AnchoredScrollArea : public QScrollArea {
    Q_OBJECT

public:
    explicit AnchoredScrollArea(QWidget* parent = nullptr);
    ~AnchoredScrollArea() override;

    /// The widget held in place; null while there is none (nothing in view).
    QWidget* anchor() const;

protected:
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    class PressWatch;
    friend class PressWatch;

    /// The anchor, then each widget that holds it, up to the column (not included), with its top in the column.
    struct Held {
        QPointer<QWidget> widget;
        int top = 0;
    };

    void chooseAnchor();
    void setHeld(QWidget* anchor);
    void scheduleHold();
    void hold();
    void scrolled(int value);
    void rangeChanging(int minimum, int maximum);
    void focusChanged(QWidget* old, QWidget* now);
    void pressed(QWidget* widget);
    bool isHeld(const QObject* watched) const;
    bool inView(const QWidget* widget) const;
    bool inColumn(const QWidget* widget) const;

    std::vector<Held> m_held;
    QPointer<QWidget> m_lastClick;
    QPointer<QWidget> m_window;
    PressWatch* m_pressWatch;
    /// The scroll bar's value as the user left it and the holds moved it; the bar's own may be less, where the
    /// column is too short for it.
    int m_intended = 0;
    /// The value a change of the scroll range is about to cut the bar's value to.
    std::optional<int> m_cut;
    bool m_holding = false;
    bool m_holdPending = false;
};

}  // namespace tolvarine
