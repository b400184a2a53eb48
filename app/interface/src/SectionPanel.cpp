#include "interface/SectionPanel.hpp"

#include "interface/WorkbenchLabel.hpp"
#include "interface/WorkbenchText.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tolvarine {

SectionPanel::SectionPanel(std::string title, std::string systemImage, QWidget* parent)
    : QFrame(parent), m_title(new WorkbenchLabel(std::move(title), std::move(systemImage), this)) {
    m_title->setObjectName(QStringLiteral("panelTitle"));
    QFont headline = m_title->title()->font();
    headline.setBold(true);
    m_title->title()->setFont(headline);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(spacing);
    layout->addWidget(m_title);
    m_content = new QVBoxLayout();
    m_content->setContentsMargins(0, 0, 0, 0);
    m_content->setSpacing(spacing);
    layout->addLayout(m_content);
}

void SectionPanel::paintEvent(QPaintEvent*) {
    // The padding is wider than the corner radius, so the body never reaches into a rounded corner.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath outline;
    outline.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    painter.fillPath(outline, palette().color(QPalette::Window));
}

}  // namespace tolvarine
