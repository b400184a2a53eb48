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
    const QRect inner = contentsRect();
    return columns(inner.width(), m_minimum, m_maximum, m_columnSpacing);
}

void AdaptiveGridLayout::insertWidget(int index, QWidget* widget) {
    addChildWidget(widget);
    const auto position = index >= 0 && index < count() ? m_items.begin() + index : m_items.end();
    m_items.insert(position, new QWidgetItem(widget));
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
    m_cachedWidth = -1;
    QLayout::invalidate();
}

int AdaptiveGridLayout::heightForWidth(int width) const {
    if (width != m_cachedWidth) {
        const QMargins margins = contentsMargins();
        m_cachedHeight =
            arrange(QRect(0, 0, width, 0).marginsRemoved(margins), false) + margins.top() + margins.bottom();
        m_cachedWidth = width;
    }
    return m_cachedHeight;
}

QSize AdaptiveGridLayout::sizeHint() const {
    // Wide enough for up to three columns: the column it is in decides the real width.
    int shown = 0;
    for (const QLayoutItem* item : m_items) shown += item->isEmpty() ? 0 : 1;
    const int columnCount = std::clamp(shown, 1, 3);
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
    QLayout::setGeometry(rect);
    arrange(rect.marginsRemoved(contentsMargins()), true);
}

int AdaptiveGridLayout::arrange(const QRect& rect, bool apply) const {
    const Columns grid = columns(rect.width(), m_minimum, m_maximum, m_columnSpacing);
    const int used = grid.count * grid.width + (grid.count - 1) * m_columnSpacing;
    const int left = rect.left() + (m_alignment == Alignment::centred ? std::max(0, (rect.width() - used) / 2) : 0);

    std::vector<QLayoutItem*> shown;
    for (QLayoutItem* item : m_items) {
        if (!item->isEmpty()) shown.push_back(item);
    }
    int top = rect.top();
    for (std::size_t first = 0; first < shown.size(); first += static_cast<std::size_t>(grid.count)) {
        const std::size_t end = std::min(shown.size(), first + static_cast<std::size_t>(grid.count));
        // The row is as high as its highest item; items that can grow fill it.
        int rowHeight = 0;
        for (std::size_t index = first; index < end; ++index) {
            const QLayoutItem* item = shown[index];
            const int cellWidth = std::min(grid.width, item->maximumSize().width());
            const int height = item->hasHeightForWidth() ? item->heightForWidth(cellWidth) : item->sizeHint().height();
            rowHeight = std::max(rowHeight, std::max(height, item->minimumSize().height()));
        }
        if (apply) {
            for (std::size_t index = first; index < end; ++index) {
                QLayoutItem* item = shown[index];
                const int column = static_cast<int>(index - first);
                const int cellWidth = std::min(grid.width, item->maximumSize().width());
                const int cellHeight = std::min(rowHeight, item->maximumSize().height());
                item->setGeometry(QRect(left + column * (grid.width + m_columnSpacing), top, cellWidth, cellHeight));
            }
        }
        top += rowHeight + (end < shown.size() ? m_rowSpacing : 0);
    }
    return top - rect.top();
}

}  // namespace tolvarine
