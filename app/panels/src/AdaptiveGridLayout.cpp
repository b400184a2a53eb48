#include "panels/AdaptiveGridLayout.hpp"

#include <QWidget>

#include <algorithm>

namespace tolvarine {

AdaptiveGridLayout::Columns AdaptiveGridLayout::columns(int width, int minimum, std::optional<int> maximum,
                                                        int spacing) {
    minimum = std::max(1, minimum);
    spacing = std::max(0, spacing);
    const int count = std::max(1, (width + spacing) / (minimum + spacing));
    int columnWidth = (width - spacing * (count - 1)) / count;
    if (maximum) columnWidth = std::min(columnWidth, std::max(*maximum, minimum));
    return {count, std::max(columnWidth, minimum)};
}

AdaptiveGridLayout::Columns AdaptiveGridLayout::columns(int width, int minimum, std::optional<int> maximum, int spacing,
                                                        int items) {
    const Columns fitting = columns(width, minimum, maximum, spacing);
    if (items <= 0 || items % fitting.count == 0) return fitting;
    const int rows = (items + fitting.count - 1) / fitting.count;
    const int count = (items + rows - 1) / rows;
    if (count == fitting.count) return fitting;
    minimum = std::max(1, minimum);
    spacing = std::max(0, spacing);
    int columnWidth = (width - spacing * (count - 1)) / count;
    if (maximum) columnWidth = std::min(columnWidth, std::max(*maximum, minimum));
    return {count, std::max(columnWidth, minimum)};
}

int AdaptiveGridLayout::lastRowItemWidth(int width, const Columns& columns, std::optional<int> maximum, int spacing,
                                         int items) {
    if (items <= 0 || items >= columns.count) return columns.width;
    int itemWidth = (width - std::max(0, spacing) * (items - 1)) / items;
    if (maximum) itemWidth = std::min(itemWidth, *maximum);
    return std::max(itemWidth, columns.width);
}

AdaptiveGridLayout::AdaptiveGridLayout(int minimumColumnWidth, std::optional<int> maximumColumnWidth, int columnSpacing,
                                       int rowSpacing, QWidget* parent)
    : QLayout(parent),
      m_minimum(std::max(1, minimumColumnWidth)),
      m_maximum(maximumColumnWidth),
      m_columnSpacing(std::max(0, columnSpacing)),
      m_rowSpacing(std::max(0, rowSpacing)) {
    setContentsMargins(0, 0, 0, 0);
}

AdaptiveGridLayout::~AdaptiveGridLayout() {
    for (QLayoutItem* item : m_items) delete item;
}

void AdaptiveGridLayout::setColumnAlignment(Alignment alignment) {
    m_alignment = alignment;
    invalidate();
}

AdaptiveGridLayout::Columns AdaptiveGridLayout::currentColumns() const {
    return columns(m_placed.marginsRemoved(contentsMargins()).width(), m_minimum, m_maximum, m_columnSpacing,
                   shownItems() + m_pending);
}

int AdaptiveGridLayout::columnWidth() const {
    const QMargins margins = contentsMargins();
    int width = m_placed.marginsRemoved(margins).width();
    if (m_placed.width() <= 0 && parentWidget() != nullptr) {
        width = parentWidget()->contentsRect().width() - margins.left() - margins.right();
    }
    return columns(width, m_minimum, m_maximum, m_columnSpacing, shownItems() + m_pending).width;
}

void AdaptiveGridLayout::setPendingItems(int count) {
    count = std::max(0, count);
    if (count == m_pending) return;
    m_pending = count;
    invalidate();
}

void AdaptiveGridLayout::placeJoining(const std::unordered_set<const QWidget*>& joining) {
    if (joining.empty() || m_placed.isEmpty()) return;
    arrange(m_placed.marginsRemoved(contentsMargins()), true, &joining);
}

int AdaptiveGridLayout::shownItems() const {
    return static_cast<int>(
        std::count_if(m_items.begin(), m_items.end(), [](const QLayoutItem* item) { return !item->isEmpty(); }));
}

void AdaptiveGridLayout::insertWidget(int index, QWidget* widget) {
    addChildWidget(widget);
    const auto position = index >= 0 && index < count() ? m_items.begin() + index : m_items.end();
    // The item that keeps its widget's sizes until the widget changes, as Qt's own layouts use: a long grid asks
    // every card for its limits at each arrangement, and a card works them out from its whole layout.
    m_items.insert(position, new QWidgetItemV2(widget));
    invalidate();
}

void AdaptiveGridLayout::addItem(QLayoutItem* item) {
    m_items.push_back(item);
    invalidate();
}

int AdaptiveGridLayout::count() const {
    return static_cast<int>(m_items.size());
}

QLayoutItem* AdaptiveGridLayout::itemAt(int index) const {
    return index >= 0 && index < count() ? m_items[static_cast<std::size_t>(index)] : nullptr;
}

QLayoutItem* AdaptiveGridLayout::takeAt(int index) {
    if (index < 0 || index >= count()) return nullptr;
    QLayoutItem* item = m_items[static_cast<std::size_t>(index)];
    m_items.erase(m_items.begin() + index);
    invalidate();
    return item;
}

Qt::Orientations AdaptiveGridLayout::expandingDirections() const {
    return Qt::Horizontal;
}

void AdaptiveGridLayout::invalidate() {
    m_heights.fill(std::nullopt);
    QLayout::invalidate();
}

int AdaptiveGridLayout::heightForWidth(int width) const {
    for (const auto& kept : m_heights) {
        if (kept && kept->first == width) return kept->second;
    }
    const QMargins margins = contentsMargins();
    const int height = arrange(QRect(0, 0, width, 0).marginsRemoved(margins), false) + margins.top() + margins.bottom();
    keepHeight(width, height);
    return height;
}

void AdaptiveGridLayout::keepHeight(int width, int height) const {
    for (auto& kept : m_heights) {
        if (kept && kept->first == width) {
            kept->second = height;
            return;
        }
    }
    m_heights[m_nextHeight] = std::pair(width, height);
    m_nextHeight = (m_nextHeight + 1) % m_heights.size();
}

QSize AdaptiveGridLayout::sizeHint() const {
    // Once laid out: its own width and its height there. Every layout around it asks for its hint, again at every
    // change, and then for the height at the width of their own hints, which the grid's hint sets: at any other
    // width than its own, every item would be laid out at that width too.
    if (m_placed.width() > 0) return {m_placed.width(), heightForWidth(m_placed.width())};
    // Before: wide enough for up to three columns; the column it is in decides the real width.
    const int columnCount = std::clamp(shownItems(), 1, 3);
    const int preferred = m_maximum ? std::max(*m_maximum, m_minimum) : m_minimum;
    const QMargins margins = contentsMargins();
    const int width = columnCount * preferred + (columnCount - 1) * m_columnSpacing + margins.left() + margins.right();
    return {width, heightForWidth(width)};
}

QSize AdaptiveGridLayout::minimumSize() const {
    // One column at its minimum width; the height follows from the width through heightForWidth.
    const QMargins margins = contentsMargins();
    return {m_minimum + margins.left() + margins.right(), 0};
}

void AdaptiveGridLayout::setGeometry(const QRect& rect) {
    // Laid out at this place and width already, and nothing in it changed since (a change forgets the geometry):
    // the cells stay as they are, whatever height it is given. The layout around a long grid sets it again at
    // each resize of its own, as a list below it grows, and each arrangement asks every item for its sizes.
    const bool unchanged =
        !geometry().isNull() && rect.topLeft() == m_placed.topLeft() && rect.width() == m_placed.width();
    QLayout::setGeometry(rect);
    m_placed = rect;
    if (unchanged) return;
    // Its height there is known now: the layouts around it ask for it next.
    const QMargins margins = contentsMargins();
    keepHeight(rect.width(), arrange(rect.marginsRemoved(margins), true) + margins.top() + margins.bottom());
}

int AdaptiveGridLayout::arrange(const QRect& rect, bool apply,
                                const std::unordered_set<const QWidget*>* joining) const {
    // Each item's limits asked once: for a card they come from its whole layout, and a long grid asks every card.
    // A joining widget is still hidden, and Qt's item of a hidden widget answers as an empty one (no size, no
    // height) and ignores the geometry it is given: such a cell asks and moves its widget itself.
    struct Cell {
        QLayoutItem* item;
        QWidget* hidden;
        QSize maximum;
    };
    // The widget of a hidden cell and the item of a shown one answer the same calls.
    const auto through = [](const Cell& cell, const auto& use) {
        return cell.hidden != nullptr ? use(*cell.hidden) : use(*cell.item);
    };
    std::vector<Cell> shown;
    shown.reserve(m_items.size());
    for (QLayoutItem* item : m_items) {
        if (!item->isEmpty()) {
            shown.push_back({item, nullptr, {}});
        } else if (joining != nullptr && joining->contains(item->widget())) {
            shown.push_back({item, item->widget(), {}});
        }
    }
    const Columns grid =
        columns(rect.width(), m_minimum, m_maximum, m_columnSpacing, static_cast<int>(shown.size()) + m_pending);
    int top = rect.top();
    for (std::size_t first = 0; first < shown.size(); first += static_cast<std::size_t>(grid.count)) {
        const std::size_t end = std::min(shown.size(), first + static_cast<std::size_t>(grid.count));
        // The last row, once no item is to come, shares the whole width among its items.
        const int inRow = static_cast<int>(end - first);
        const bool shortLast = end == shown.size() && m_pending == 0 && inRow < grid.count;
        const int columnWidth =
            shortLast ? lastRowItemWidth(rect.width(), grid, m_maximum, m_columnSpacing, inRow) : grid.width;
        const int columnCount = shortLast ? inRow : grid.count;
        const int used = columnCount * columnWidth + (columnCount - 1) * m_columnSpacing;
        const int left = rect.left() + (m_alignment == Alignment::centred ? std::max(0, (rect.width() - used) / 2) : 0);
        // The row is as high as its highest item; items that can grow fill it.
        int rowHeight = 0;
        for (std::size_t index = first; index < end; ++index) {
            Cell& cell = shown[index];
            cell.maximum = through(cell, [](const auto& source) { return source.maximumSize(); });
            const int cellWidth = std::min(columnWidth, cell.maximum.width());
            rowHeight = std::max(rowHeight, through(cell, [&](const auto& source) {
                                     return std::max(source.hasHeightForWidth() ? source.heightForWidth(cellWidth)
                                                                                : source.sizeHint().height(),
                                                     source.minimumSize().height());
                                 }));
        }
        if (apply) {
            for (std::size_t index = first; index < end; ++index) {
                const Cell& cell = shown[index];
                if (joining != nullptr && !joining->contains(cell.item->widget())) continue;
                const int column = static_cast<int>(index - first);
                const int cellWidth = std::min(columnWidth, cell.maximum.width());
                const int cellHeight = std::min(rowHeight, cell.maximum.height());
                const QRect cellRect(left + column * (columnWidth + m_columnSpacing), top, cellWidth, cellHeight);
                // Only where it changed: Qt marks a widget set to its own geometry dirty all the same, and the next
                // paint then walks every card of the grid and all it holds for what it covers.
                through(cell, [&](auto& target) {
                    if (target.geometry() != cellRect) target.setGeometry(cellRect);
                });
            }
        }
        top += rowHeight + (end < shown.size() ? m_rowSpacing : 0);
    }
    return top - rect.top();
}

}  // namespace tolvarine
