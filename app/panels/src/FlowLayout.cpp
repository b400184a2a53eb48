/*
 * Places items in lines, starting a new line when the next item no longer fits, and shares what a
 * line leaves free among its stretches. One routine, arrange(), both measures and places:
 * heightForWidth() runs it without moving anything and keeps the result, and setGeometry() runs it
 * again to move the items, so both follow the same arithmetic. Kept heights last until
 * invalidate() clears them, which adding or taking an item does. The layout owns its items until
 * takeAt() hands one over.
 */
#include "panels/FlowLayout.hpp"

#include <QStyle>
#include <QWidget>

#include <algorithm>

namespace tolvarine {
namespace {

// The minimum wins where it exceeds the maximum: raising the upper bound to it keeps std::clamp's
// bounds in order, which the call requires.
int itemHeight(const QLayoutItem& item, int width) {
    const int height = item.hasHeightForWidth() ? item.heightForWidth(width) : item.sizeHint().height();
    return std::clamp(height, item.minimumSize().height(),
                      std::max(item.minimumSize().height(), item.maximumSize().height()));
}

}  // namespace

FlowLayout::FlowLayout(int horizontalSpacing, int verticalSpacing, QWidget* parent)
    : QLayout(parent),
      m_horizontalSpacing(std::max(0, horizontalSpacing)),
      m_verticalSpacing(std::max(0, verticalSpacing)) {
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
    for (const Entry& entry : m_entries) delete entry.item;
}

void FlowLayout::addWidget(QWidget* widget, int stretch, Qt::Alignment alignment) {
    // Gives the widget the layout's parent widget as its parent; a layout item alone would not do
    // that.
    addChildWidget(widget);
    // The item that keeps its widget's sizes until the widget changes, as Qt's own layouts use.
    auto* item = new QWidgetItemV2(widget);
    item->setAlignment(alignment);
    add(item, stretch);
}

void FlowLayout::addStretch(int stretch) {
    add(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum), stretch);
}

void FlowLayout::addItem(QLayoutItem* item) {
    add(item, 0);
}

// Every way of adding ends here, so a negative stretch counts as zero and the kept heights are
// dropped each time.
void FlowLayout::add(QLayoutItem* item, int stretch) {
    m_entries.push_back({item, std::max(0, stretch)});
    invalidate();
}

int FlowLayout::count() const {
    return static_cast<int>(m_entries.size());
}

QLayoutItem* FlowLayout::itemAt(int index) const {
    return index >= 0 && index < count() ? m_entries[static_cast<std::size_t>(index)].item : nullptr;
}

// The caller becomes the item's owner, since the destructor deletes only what is still in
// m_entries. An index out of range gives null and changes nothing.
QLayoutItem* FlowLayout::takeAt(int index) {
    if (index < 0 || index >= count()) return nullptr;
    QLayoutItem* item = m_entries[static_cast<std::size_t>(index)].item;
    m_entries.erase(m_entries.begin() + index);
    invalidate();
    return item;
}

Qt::Orientations FlowLayout::expandingDirections() const {
    return Qt::Horizontal;
}

void FlowLayout::invalidate() {
    m_heights.fill(std::nullopt);
    QLayout::invalidate();
}

// Widths asked for recently are answered from m_heights. A new one overwrites the slots in turn,
// so the oldest answer goes first. The rectangle passed on has no height because arrange() reads
// only its width and origin when measuring.
int FlowLayout::heightForWidth(int width) const {
    for (const auto& kept : m_heights) {
        if (kept && kept->first == width) return kept->second;
    }
    const QMargins margins = contentsMargins();
    const int height = arrange(QRect(0, 0, width, 0).marginsRemoved(margins), false) + margins.top() + margins.bottom();
    m_heights[m_nextHeight] = std::pair(width, height);
    m_nextHeight = (m_nextHeight + 1) % m_heights.size();
    return height;
}

// The width that puts all visible items on one line: two items of 50 and 70 with a spacing of 8
// and no margins give 128. Stretches add nothing, as a spacer item reports itself empty.
QSize FlowLayout::sizeHint() const {
    int width = 0;
    int shown = 0;
    for (const Entry& entry : m_entries) {
        const QLayoutItem& item = *entry.item;
        if (item.isEmpty()) continue;
        width += std::clamp(item.sizeHint().width(), item.minimumSize().width(),
                            std::max(item.minimumSize().width(), item.maximumSize().width()));
        ++shown;
    }
    const QMargins margins = contentsMargins();
    width += std::max(0, shown - 1) * m_horizontalSpacing + margins.left() + margins.right();
    return {width, heightForWidth(width)};
}

// Narrow enough that each line may hold a single item, so the widest minimum decides.
QSize FlowLayout::minimumSize() const {
    int width = 0;
    for (const Entry& entry : m_entries) {
        if (!entry.item->isEmpty()) width = std::max(width, entry.item->minimumSize().width());
    }
    // The height follows from the width, through heightForWidth.
    const QMargins margins = contentsMargins();
    return {width + margins.left() + margins.right(), 0};
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect.marginsRemoved(contentsMargins()), true);
}

int FlowLayout::arrange(const QRect& rect, bool apply) const {
    struct Placed {
        const Entry* entry;
        bool room;
        int width;
    };
    const int width = std::max(0, rect.width());
    const Qt::LayoutDirection direction =
        parentWidget() != nullptr ? parentWidget()->layoutDirection() : Qt::LeftToRight;
    int top = rect.top();
    bool firstLine = true;
    std::vector<Placed> line;
    // The width the line's items and the spaces between them take.
    int used = 0;
    int items = 0;
    // Closes the current line: widths first, then the line's height, then positions. A line
    // holding only stretches is dropped without taking height or spacing.
    const auto finish = [&] {
        if (items == 0) {
            line.clear();
            return;
        }
        // What the line leaves free, shared among its stretches in proportion, each within its maximum.
        int stretches = 0;
        for (const Placed& placed : line) stretches += placed.entry->stretch;
        int free = width - used;
        for (Placed& placed : line) {
            if (free <= 0 || stretches <= 0) break;
            if (placed.entry->stretch == 0) continue;
            // Dividing by the stretches still to come passes rounding on to the later ones: 100
            // free over stretches 1 and 2 gives 33, then 67. If the first item may grow by only
            // 10, the second gets the remaining 90. Space refused by the last one stays free.
            const int share = free * placed.entry->stretch / stretches;
            const int grown = placed.room ? placed.width + share
                                          : std::min(placed.width + share, placed.entry->item->maximumSize().width());
            free -= grown - placed.width;
            stretches -= placed.entry->stretch;
            placed.width = grown;
        }
        int lineHeight = 0;
        for (const Placed& placed : line) {
            // Measured after the sharing, since an item whose height depends on its width may need
            // less once it has grown.
            if (!placed.room) lineHeight = std::max(lineHeight, itemHeight(*placed.entry->item, placed.width));
        }
        if (!firstLine) top += m_verticalSpacing;
        firstLine = false;
        if (apply) {
            int left = rect.left();
            bool after = false;
            for (const Placed& placed : line) {
                if (placed.room) {
                    left += placed.width;
                    continue;
                }
                // Spacing goes between neighbouring items even with a stretch between them,
                // matching how used was summed.
                if (after) left += m_horizontalSpacing;
                after = true;
                QLayoutItem& item = *placed.entry->item;
                const int height = std::min(itemHeight(item, placed.width), lineHeight);
                const Qt::Alignment vertical = item.alignment() & Qt::AlignVertical_Mask;
                // Without top or bottom alignment an item is centred: 20 high in a line of 30, it
                // starts 5 down.
                const int offset = vertical == Qt::AlignTop      ? 0
                                   : vertical == Qt::AlignBottom ? lineHeight - height
                                                                 : (lineHeight - height) / 2;
                const QRect cell = QStyle::visualRect(direction, rect, QRect(left, top + offset, placed.width, height));
                // Only where it changed: Qt marks a widget set to its own geometry dirty all the same.
                if (item.geometry() != cell) item.setGeometry(cell);
                left += placed.width;
            }
        }
        top += lineHeight;
        line.clear();
        used = 0;
        items = 0;
    };
    for (const Entry& entry : m_entries) {
        QLayoutItem& item = *entry.item;
        // Must come before the isEmpty() test, which would skip every spacer. The stretch joins
        // the line being filled, so it stays there even if the next item wraps.
        if (item.spacerItem() != nullptr) {
            line.push_back({&entry, true, 0});
            continue;
        }
        if (item.isEmpty()) continue;
        const QSize minimum = item.minimumSize();
        const int preferred =
            std::clamp(item.sizeHint().width(), minimum.width(), std::max(minimum.width(), item.maximumSize().width()));
        // An item shrinks to the layout's width but not below its minimum: preferring 300 with a
        // minimum of 120, it gets 200 in a width of 200, and 120 in a width of 100.
        const int itemWidth = std::max(minimum.width(), std::min(preferred, width));
        // With 100 used, a spacing of 8 and a width of 200, an item of 92 still fits and one of 93
        // wraps. The items > 0 test lets an item too wide for the layout stand alone instead of
        // closing an empty line.
        if (items > 0 && used + m_horizontalSpacing + itemWidth > width) finish();
        used += (items > 0 ? m_horizontalSpacing : 0) + itemWidth;
        ++items;
        line.push_back({&entry, false, itemWidth});
    }
    finish();
    return top - rect.top();
}

}  // namespace tolvarine
