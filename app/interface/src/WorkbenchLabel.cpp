/*
 * Lays out a symbol and a text in one row; the source string is held by the text child alone, so
 * both accessors forward to it.
 */
#include "interface/WorkbenchLabel.hpp"

#include "interface/SymbolImage.hpp"
#include "interface/WorkbenchText.hpp"

#include <QHBoxLayout>

namespace tolvarine {

WorkbenchLabel::WorkbenchLabel(std::string source, std::string systemImage, QWidget* parent)
    : QWidget(parent),
      m_systemImage(std::move(systemImage)),
      m_icon(new SymbolImage(this)),
      m_title(new WorkbenchText(std::move(source), this)) {
    m_icon->setObjectName(QStringLiteral("symbol"));
    m_title->setObjectName(QStringLiteral("title"));
    // Reads the member because the parameter has already been moved from.
    m_icon->setSymbol(m_systemImage);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_icon);
    layout->addWidget(m_title);
    // Takes up the spare width, so symbol and text stay together at the leading edge.
    layout->addStretch();
}

const std::string& WorkbenchLabel::source() const {
    return m_title->source();
}

void WorkbenchLabel::setSource(std::string source) {
    m_title->setSource(std::move(source));
}

}  // namespace tolvarine
