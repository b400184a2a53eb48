/*
 * Shows a list of texts as a column of symbol labels with the same symbol and style. Labels are
 * added when more are needed and hidden, not deleted, when fewer are, so only the first m_shown
 * entries of m_labels are in use.
 */
#include "panels/SymbolLabelList.hpp"

#include <QVBoxLayout>

#include <algorithm>

namespace tolvarine {

SymbolLabelList::SymbolLabelList(std::string systemImage, int maximumLines, TextStyle style, std::optional<Tint> tint,
                                 int spacing, QWidget* parent)
    : QWidget(parent),
      m_systemImage(std::move(systemImage)),
      m_maximumLines(maximumLines),
      m_style(style),
      m_tint(tint),
      m_layout(new QVBoxLayout(this)) {
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(spacing);
    // Hidden until showTexts has something to show, so an empty list takes no room in its parent's
    // layout.
    hide();
}

void SymbolLabelList::showTexts(std::span<const std::string> texts, TextMode mode, std::size_t limit) {
    // Five texts with a limit of 3 show three labels; two texts after that hide the third and keep
    // it for later.
    m_shown = std::min(limit, texts.size());
    while (m_labels.size() < m_shown) {
        auto* label = new SymbolLabel(m_systemImage, m_maximumLines, m_style, this);
        if (m_tint) label->setTint(*m_tint);
        m_layout->addWidget(label);
        m_labels.push_back(label);
    }
    for (std::size_t index = 0; index < m_labels.size(); ++index) {
        SymbolLabel* label = m_labels[index];
        if (index < m_shown) label->setText(texts[index], mode);
        label->setVisible(index < m_shown);
    }
    setVisible(m_shown > 0);
}

std::vector<SymbolLabel*> SymbolLabelList::shownLabels() const {
    return {m_labels.begin(), m_labels.begin() + static_cast<std::ptrdiff_t>(m_shown)};
}

}  // namespace tolvarine
