#include "interface/ScreenFocusOrder.hpp"

#include <QScrollArea>
#include <QWidget>

#include <algorithm>
#include <cstddef>
#include <optional>

namespace tolvarine {
namespace {

// Tab stops at a widget that takes the focus by Tab itself (one that hands it to another is passed over; the
// other is its stop).
bool takesTab(const QWidget& widget) {
    return (widget.focusPolicy() & Qt::TabFocus) == Qt::TabFocus && widget.focusProxy() == nullptr;
}

bool isOpen(const QWidget& widget) {
    return !widget.isHidden() && widget.isEnabled();
}

// Siblings in the rows they stand in, top to bottom, and each row from left to right: a widget joins the row of
// the one above it in the sort when it starts above the middle of that row's first widget (a button beside a
// taller field, a label column beside a card).
void sortInRows(std::vector<QWidget*>& widgets) {
    std::sort(widgets.begin(), widgets.end(), [](const QWidget* one, const QWidget* other) {
        return std::pair(one->y(), one->x()) < std::pair(other->y(), other->x());
    });
    for (auto start = widgets.begin(); start != widgets.end();) {
        const QRect first = (*start)->geometry();
        const int middle = first.top() + first.height() / 2;
        const auto end =
            std::find_if(start + 1, widgets.end(), [&](const QWidget* widget) { return widget->y() > middle; });
        std::stable_sort(start, end, [](const QWidget* one, const QWidget* other) { return one->x() < other->x(); });
        start = end;
    }
}

// One walk through a widget's tree in the order of the screen: the stops, and where `from` stands among them.
class Walk {
public:
    explicit Walk(const QWidget* from) : m_from(from) {}

    void visit(const QWidget& parent, bool open) {
        std::vector<QWidget*> children;
        for (QObject* object : parent.children()) {
            if (!object->isWidgetType()) continue;
            auto* child = static_cast<QWidget*>(object);
            if (child->isWindow()) continue;
            // Hidden and disabled widgets are walked through only on the way to `from`, for its place.
            if ((open && isOpen(*child)) || leadsToFrom(*child)) children.push_back(child);
        }
        sortInRows(children);
        for (QWidget* child : children) {
            const bool childOpen = open && isOpen(*child);
            if (child == m_from) fromAt = stops.size();
            const bool area = qobject_cast<QScrollArea*>(child) != nullptr;
            const std::size_t before = stops.size();
            if (childOpen && !area && takesTab(*child)) stops.push_back(child);
            visit(*child, childOpen);
            // A scroll area is a stop only when nothing in it is: its content still scrolls from the keyboard.
            if (childOpen && area && takesTab(*child) && stops.size() == before) stops.push_back(child);
        }
    }

    /// Where Tab or Shift+Tab goes from `from`; `round` goes on from the last stop to the first and back.
    QWidget* step(bool forward, bool round) const {
        if (stops.empty()) return nullptr;
        if (!fromAt) return forward ? stops.front() : stops.back();
        std::size_t at = *fromAt;
        if (forward) {
            if (at < stops.size() && stops[at] == m_from) ++at;
            if (at < stops.size()) return stops[at];
            return round ? stops.front() : nullptr;
        }
        if (at > 0) return stops[at - 1];
        return round ? stops.back() : nullptr;
    }

    std::vector<QWidget*> stops;
    /// The number of stops before `from`, once the walk has passed it.
    std::optional<std::size_t> fromAt;

private:
    bool leadsToFrom(const QWidget& widget) const {
        return m_from != nullptr && (&widget == m_from || widget.isAncestorOf(m_from));
    }

    const QWidget* m_from;
};

}  // namespace

QWidget* ScreenFocusOrder::handedOn(QWidget& window, const QWidget& from) {
    const auto seen = [](const QWidget* stop) { return !stop->visibleRegion().isEmpty(); };
    // The group nearest to it first (its row, its card, its panel, then the column and the window): the focus stays
    // near where the user was, and a group's walk is short where the whole window's is not.
    for (QWidget* group = from.parentWidget(); group != nullptr; group = group->parentWidget()) {
        const bool whole = group == &window;
        Walk walk(&from);
        walk.visit(*group, whole ? window.isEnabled() : group->isEnabled() && group->isVisibleTo(&window));
        const auto& stops = walk.stops;
        // `from` is no stop: the stops from its place on stand after it.
        const std::size_t at = walk.fromAt.value_or(0);
        for (std::size_t index = at; index < stops.size(); ++index) {
            if (seen(stops[index])) return stops[index];
        }
        for (std::size_t index = at; index > 0; --index) {
            if (seen(stops[index - 1])) return stops[index - 1];
        }
        if (whole) return walk.step(true, true);
    }
    return nullptr;
}

std::vector<QWidget*> ScreenFocusOrder::chain(QWidget& root) {
    Walk walk(nullptr);
    walk.visit(root, root.isEnabled());
    return std::move(walk.stops);
}

QWidget* ScreenFocusOrder::next(QWidget& root, const QWidget* from, bool forward) {
    Walk walk(from == &root ? nullptr : from);
    walk.visit(root, root.isEnabled());
    return walk.step(forward, true);
}

bool ScreenFocusOrder::moveFocus(QWidget& window, bool forward) {
    QWidget* from = window.focusWidget();
    if (from == &window) from = nullptr;
    // The focused control was disabled or hidden (Qt asks for the next widget then). Nothing scrolls to where the
    // focus goes, the user stays where they acted: the answer is false, or the scroll areas Qt asked through would
    // scroll to it. Qt's clearing of the focus that follows concerns the control, which has none now.
    if (from != nullptr && !(from->isEnabled() && from->isVisibleTo(&window))) {
        if (QWidget* target = handedOn(window, *from)) target->setFocus(Qt::OtherFocusReason);
        return false;
    }
    QWidget* target = next(window, from, forward);
    if (target == nullptr) return false;
    target->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    // Every scroll area around it scrolls it into view, the innermost first.
    for (QWidget* up = target->parentWidget(); up != nullptr && up != &window; up = up->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(up)) area->ensureWidgetVisible(target);
    }
    return true;
}

}  // namespace tolvarine
