#include "panels/WidthCachedBoxLayout.hpp"

namespace tolvarine {

int WidthCachedBoxLayout::heightForWidth(int width) const {
    return heightsAt(width).height;
}

int WidthCachedBoxLayout::minimumHeightForWidth(int width) const {
    return heightsAt(width).minimum;
}

void WidthCachedBoxLayout::invalidate() {
    m_heights.fill(std::nullopt);
    QVBoxLayout::invalidate();
}

const WidthCachedBoxLayout::Heights& WidthCachedBoxLayout::heightsAt(int width) const {
    for (const auto& kept : m_heights) {
        if (kept && kept->width == width) return *kept;
    }
    auto& slot = m_heights[m_next];
    m_next = (m_next + 1) % m_heights.size();
    // The box layout works out both heights together; its minimum asks for the height again, which is then found
    // here, for the width the box layout has just laid out.
    slot = Heights{width, QVBoxLayout::heightForWidth(width), 0};
    slot->minimum = QVBoxLayout::minimumHeightForWidth(width);
    return *slot;
}

}  // namespace tolvarine
