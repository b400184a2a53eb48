// Holds a widget's layout off while many of its children are shown at once, and has it laid out once at the next
// turn. A child shown into a visible widget lays out every layout from its parent up to the window then and
// there, so fifty rows shown one after the other would lay out the whole column fifty times.
#pragma once

#include <QLayout>
#include <QWidget>

namespace tolvarine {

class LayoutPause {
public:
    explicit LayoutPause(QWidget* widget) : m_layout(widget == nullptr ? nullptr : widget->layout()) {
        if (m_layout != nullptr && m_layout->isEnabled()) {
            m_layout->setEnabled(false);
        } else {
            m_layout = nullptr;
        }
    }
    ~LayoutPause() {
        if (m_layout == nullptr) return;
        m_layout->setEnabled(true);
        m_layout->invalidate();
    }
    LayoutPause(const LayoutPause&) = delete;
    LayoutPause& operator=(const LayoutPause&) = delete;

private:
    QLayout* m_layout;
};

}  // namespace tolvarine
