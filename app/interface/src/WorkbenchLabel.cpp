#include "interface/WorkbenchLabel.hpp"

#include "interface/SystemSymbol.hpp"
#include "interface/WorkbenchText.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>

namespace tolvarine {

WorkbenchLabel::WorkbenchLabel(std::string source, std::string systemImage, QWidget* parent)
    : QWidget(parent),
      m_systemImage(std::move(systemImage)),
      m_icon(new QLabel(this)),
      m_title(new WorkbenchText(std::move(source), this)) {
    m_icon->setObjectName(QStringLiteral("symbol"));
    m_title->setObjectName(QStringLiteral("title"));
    m_icon->setTextFormat(Qt::PlainText);
    showSymbol();
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_icon);
    layout->addWidget(m_title);
    layout->addStretch();
}

const std::string& WorkbenchLabel::source() const {
    return m_title->source();
}

void WorkbenchLabel::setSource(std::string source) {
    m_title->setSource(std::move(source));
}

void WorkbenchLabel::changeEvent(QEvent* event) {
    // The symbol is drawn in the palette's text colour and sized to the font.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) showSymbol();
    QWidget::changeEvent(event);
}

void WorkbenchLabel::showSymbol() {
    const QIcon icon = SystemSymbol::icon(m_systemImage);
    if (icon.isNull()) {
        m_icon->setText(SystemSymbol::fallbackText(m_systemImage));
    } else {
        const int side = fontMetrics().height();
        m_icon->setPixmap(icon.pixmap(side, side));
    }
}

}  // namespace tolvarine
