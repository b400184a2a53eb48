#include "interface/SectionPanel.hpp"

#include "interface/WorkbenchLabel.hpp"
#include "interface/WorkbenchText.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QRect>
#include <QRegion>
#include <QResizeEvent>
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

void SectionPanel::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    // A panel whose contents are kept while it grows (a list adding rows below) has only its new area drawn, which
    // would leave its old rounded bottom corners on the screen, and nothing drawn where a shrunk panel now rounds
    // its corners: those corners are drawn again.
    if (!testAttribute(Qt::WA_StaticContents) || !isVisible()) return;
    const QSize old = event->oldSize();
    if (old.width() != width() || !old.isValid()) {
        update();
        return;
    }
    QRegion corners;
    for (const int bottom : {old.height(), height()}) {
        corners += QRect(0, bottom - cornerRadius, cornerRadius, cornerRadius);
        corners += QRect(width() - cornerRadius, bottom - cornerRadius, cornerRadius, cornerRadius);
    }
    update(corners);
}

}  // namespace tolvarine
