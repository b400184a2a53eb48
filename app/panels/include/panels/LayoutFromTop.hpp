// Lays out a widget that grew, and every widget above it whose layout holds it, from the top down and each at its
// new size. Left to Qt, the layouts run from the widget up: each is laid out first at its old, smaller size, which
// squeezes what it holds (the rows of a list down to a few pixels), and then again when its parent has grown it,
// so every visible widget moves twice for a few rows added at the end of a list.
// A change in a widget forgets the sizes kept by the widget's own layout only, not by a layout nested in it that
// holds the change: until the next layout pass that one still answers with the height from before. So the layouts
// from the one that grew up to the top are made to forget theirs first, and the new height is known at once: the
// widgets grow here, while they keep what they drew, and not whole in a later pass.
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QLayout>
#include <QScrollArea>
#include <QWidget>

#include <vector>

namespace tolvarine {

/// Has `layout` and every layout that holds it, up to its widget's own, forget the sizes they kept.
inline void forgetKeptSizes(QLayout& layout) {
    for (QLayout* each = &layout; each != nullptr; each = qobject_cast<QLayout*>(each->parent())) each->invalidate();
}

/// The innermost layout within `layout` that holds `child`, or null.
inline QLayout* holdingLayout(QLayout& layout, const QWidget& child) {
    for (int index = 0; QLayoutItem* item = layout.itemAt(index); ++index) {
        if (item->widget() == &child) return &layout;
        if (QLayout* inner = item->layout()) {
            if (QLayout* found = holdingLayout(*inner, child)) return found;
        }
    }
    return nullptr;
}

/// `grown`: the layout that now holds more (or less), in a widget up to the window.
inline void layOutFromTop(QLayout& grown) {
    QWidget* const start = grown.parentWidget();
    if (start == nullptr || !start->isVisible()) return;
    QWidget& widget = *start;
    forgetKeptSizes(grown);
    std::vector<QWidget*> chain{&widget};
    while (!chain.back()->isWindow()) {
        QWidget* parent = chain.back()->parentWidget();
        if (parent == nullptr || parent->layout() == nullptr) break;
        if (QLayout* holding = holdingLayout(*parent->layout(), *chain.back())) forgetKeptSizes(*holding);
        chain.push_back(parent);
    }
    // While they grow, each keeps what it drew, so that only its new area is drawn: a widget that grows is
    // otherwise drawn again whole, with all it holds (every visible row of the list, the panel, the column).
    // What moves below them is still drawn at its new place; a panel draws its own rounded corners again.
    std::vector<QWidget*> keeping;
    for (QWidget* each : chain) {
        if (each->isWindow() || each->testAttribute(Qt::WA_StaticContents)) continue;
        each->setAttribute(Qt::WA_StaticContents);
        keeping.push_back(each);
    }
    // Each one's height changed for the layout that holds it.
    for (QWidget* each : chain) each->updateGeometry();
    // A scroll area gives the widget it holds the height its contents now need, before anything below is placed.
    QWidget* top = chain.back();
    QWidget* viewport = top->isWindow() ? nullptr : top->parentWidget();
    auto* area = viewport == nullptr ? nullptr : qobject_cast<QScrollArea*>(viewport->parentWidget());
    if (area != nullptr && area->widget() == top && area->widgetResizable()) {
        QEvent request(QEvent::LayoutRequest);
        QCoreApplication::sendEvent(area, &request);
    }
    for (auto each = chain.rbegin(); each != chain.rend(); ++each) {
        if (QLayout* layout = (*each)->layout()) layout->activate();
    }
    for (QWidget* each : keeping) each->setAttribute(Qt::WA_StaticContents, false);
}

}  // namespace tolvarine
