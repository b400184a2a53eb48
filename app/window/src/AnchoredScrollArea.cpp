#include "window/AnchoredScrollArea.hpp"

#include "interface/ControlWheelGuard.hpp"

#include <QApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QScrollBar>

#include <algorithm>

namespace tolvarine {

// Tells the area of every press in its window: the last one in the column is an anchor.
class AnchoredScrollArea::PressWatch final : public QObject {
public:
    explicit PressWatch(AnchoredScrollArea& area) : QObject(&area), m_area(area) {
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::MouseButtonPress || !watched->isWidgetType()) return false;
        const auto* press = static_cast<const QMouseEvent*>(event);
        // A press that the widget under it ignores goes on to its parents: only its first receiver counts.
        const auto time = press->timestamp();
        const QPointF where = press->globalPosition();
        if (m_seen && time == m_time && where == m_where) return false;
        m_seen = true;
        m_time = time;
        m_where = where;
        m_area.pressed(static_cast<QWidget*>(watched));
        return false;
    }

private:
    AnchoredScrollArea& m_area;
    bool m_seen = false;
    quint64 m_time = 0;
    QPointF m_where;
};

AnchoredScrollArea::AnchoredScrollArea(QWidget* parent) : QScrollArea(parent), m_pressWatch(new PressWatch(*this)) {
    // The column scrolls pickers and steppers past the pointer: the wheel over them must scroll it instead.
    ControlWheelGuard::install();
    const QScrollBar* bar = verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, &AnchoredScrollArea::scrolled);
    connect(bar, &QScrollBar::rangeChanged, this, &AnchoredScrollArea::rangeChanging);
    connect(qApp, &QApplication::focusChanged, this, &AnchoredScrollArea::focusChanged);
}

AnchoredScrollArea::~AnchoredScrollArea() {
    // The column's widgets are destroyed after this: their last focus changes and events must not reach it.
    disconnect(qApp, nullptr, this, nullptr);
    verticalScrollBar()->disconnect(this);
    delete m_pressWatch;
    if (m_window) m_window->removeEventFilter(this);
    setHeld(nullptr);
}

QWidget* AnchoredScrollArea::anchor() const {
    for (const Held& held : m_held) {
        if (held.widget) return held.widget;
    }
    return nullptr;
}

bool AnchoredScrollArea::focusNextPrevChild(bool next) {
    // A widget that was disabled or hidden while it had the focus hands it on through here: where the focus lands
    // may be far down the column, and scrolling there would take the user away from what they acted on. Only the
    // keyboard's own moves bring the newly focused widget into view.
    const QWidget* from = QApplication::focusWidget();
    if (from != nullptr && (!from->isEnabled() || !from->isVisible())) return QWidget::focusNextPrevChild(next);
    return QScrollArea::focusNextPrevChild(next);
}

bool AnchoredScrollArea::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (type == QEvent::UpdateRequest && watched == m_window) {
        // The window is about to be drawn: whatever moved under the anchor since is made up for first.
        if (m_holdPending) hold();
    } else if (type == QEvent::Move && isHeld(watched)) {
        // The anchor or a widget holding it moved within its parent.
        scheduleHold();
    }
    return QScrollArea::eventFilter(watched, event);
}

void AnchoredScrollArea::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    if (QWidget* shownIn = window(); shownIn != m_window) {
        if (m_window) m_window->removeEventFilter(this);
        m_window = shownIn;
        m_window->installEventFilter(this);
    }
    chooseAnchor();
}

bool AnchoredScrollArea::isHeld(const QObject* watched) const {
    return std::any_of(m_held.begin(), m_held.end(), [&](const Held& held) { return held.widget.data() == watched; });
}

bool AnchoredScrollArea::inColumn(const QWidget* candidate) const {
    const QWidget* column = widget();
    return candidate != nullptr && column != nullptr && column->isAncestorOf(candidate);
}

bool AnchoredScrollArea::inView(const QWidget* candidate) const {
    if (!inColumn(candidate) || !candidate->isVisible()) return false;
    const QRect shown(candidate->mapTo(viewport(), QPoint(0, 0)), candidate->size());
    return shown.intersects(viewport()->rect());
}

void AnchoredScrollArea::chooseAnchor() {
    QWidget* column = widget();
    QWidget* chosen = nullptr;
    if (column != nullptr && column->isVisible()) {
        if (QWidget* focus = QApplication::focusWidget(); inView(focus)) {
            chosen = focus;
        } else if (inView(m_lastClick)) {
            chosen = m_lastClick;
        } else {
            // What stands at the top of the view, or the first widget of the column below that line.
            const QPoint top = column->mapFrom(viewport(), QPoint(viewport()->width() / 2, 0));
            chosen = column->childAt(top);
            if (chosen == nullptr) {
                for (QObject* child : column->children()) {
                    auto* candidate = qobject_cast<QWidget*>(child);
                    if (candidate == nullptr || candidate->isWindow() || !candidate->isVisibleTo(column)) continue;
                    const QRect place = candidate->geometry();
                    if (place.bottom() >= top.y() && (chosen == nullptr || place.top() < chosen->y()))
                        chosen = candidate;
                }
            }
        }
    }
    setHeld(chosen);
    m_intended = verticalScrollBar()->value();
}

void AnchoredScrollArea::setHeld(QWidget* anchor) {
    for (const Held& held : m_held) {
        if (held.widget) held.widget->removeEventFilter(this);
    }
    m_held.clear();
    QWidget* column = widget();
    if (anchor == nullptr || !inColumn(anchor)) return;
    // A widget inside a list or a field of its own scrolls there: the list is what stands in the column.
    QWidget* held = anchor;
    for (QWidget* each = anchor; each != column; each = each->parentWidget()) {
        if (qobject_cast<QAbstractScrollArea*>(each) != nullptr) held = each;
    }
    for (QWidget* each = held; each != column; each = each->parentWidget()) {
        m_held.push_back({each, each->mapTo(column, QPoint(0, 0)).y()});
        each->installEventFilter(this);
    }
}

void AnchoredScrollArea::scheduleHold() {
    if (m_holdPending) return;
    m_holdPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_holdPending) hold();
        },
        Qt::QueuedConnection);
}

void AnchoredScrollArea::hold() {
    m_holdPending = false;
    const QWidget* column = widget();
    if (column == nullptr) return;
    // The deepest of the held widgets still shown in the column: an anchor that hid itself is held by what holds it.
    std::size_t shown = 0;
    while (shown < m_held.size()) {
        const QWidget* each = m_held[shown].widget;
        if (each != nullptr && each->isVisibleTo(column) && column->isAncestorOf(each)) break;
        ++shown;
    }
    for (std::size_t index = 0; index < shown; ++index) {
        if (m_held[index].widget) m_held[index].widget->removeEventFilter(this);
    }
    m_held.erase(m_held.begin(), m_held.begin() + static_cast<std::ptrdiff_t>(shown));
    if (!m_held.empty()) {
        const int moved = m_held.front().widget->mapTo(column, QPoint(0, 0)).y() - m_held.front().top;
        if (moved != 0) {
            m_intended += moved;
            for (Held& held : m_held) held.top = held.widget->mapTo(column, QPoint(0, 0)).y();
        }
    }
    QScrollBar* bar = verticalScrollBar();
    if (bar->value() == m_intended) return;
    m_holding = true;
    bar->setValue(m_intended);
    m_holding = false;
}

void AnchoredScrollArea::scrolled(int value) {
    if (m_holding) return;
    if (m_cut && value == *m_cut) {
        // The column became too short for the value: the hold brings it back once the column allows.
        m_cut.reset();
        scheduleHold();
        return;
    }
    m_cut.reset();
    // A scroll: what moved under the anchor before it is made up for, then what is now in view is held.
    m_intended = value;
    if (m_holdPending) hold();
    chooseAnchor();
}

void AnchoredScrollArea::rangeChanging(int minimum, int maximum) {
    // Emitted before the bar cuts its value to the new range, which is no scroll of the user's.
    const int value = verticalScrollBar()->value();
    m_cut.reset();
    if (value < minimum) m_cut = minimum;
    if (value > maximum) m_cut = maximum;
    if (value != m_intended) scheduleHold();
}

void AnchoredScrollArea::focusChanged(QWidget* old, QWidget* now) {
    if (!inColumn(old) && !inColumn(now)) return;
    if (m_holdPending) hold();
    // Handed on by a widget that disabled or hid itself: the user still looks where they acted, which stays held.
    if (old != nullptr && (!old->isEnabled() || !old->isVisible())) return;
    chooseAnchor();
}

void AnchoredScrollArea::pressed(QWidget* pressedWidget) {
    if (pressedWidget->window() != window()) return;
    m_lastClick = inColumn(pressedWidget) ? pressedWidget : nullptr;
    if (m_holdPending) hold();
    chooseAnchor();
}

}  // namespace tolvarine
