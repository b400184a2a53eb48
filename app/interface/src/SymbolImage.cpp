#include "interface/SymbolImage.hpp"

#include "interface/SystemSymbol.hpp"

#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

namespace tolvarine {

SymbolImage::SymbolImage(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
}

void SymbolImage::setSymbol(std::string_view systemImage, std::optional<QColor> tint) {
    m_icon = SystemSymbol::icon(systemImage);
    m_tint = tint;
    m_tinted = QPixmap();
    // A label with text measures and paints it; one with an image is measured and painted here.
    setText(m_icon.isNull() ? SystemSymbol::fallbackText(systemImage) : QString());
    updateGeometry();
    update();
}

int SymbolImage::side() const {
    return fontMetrics().height();
}

QPixmap SymbolImage::image() const {
    if (m_icon.isNull()) return {};
    // The untinted image is kept by the symbol's own cache, in the palette's colour of the moment.
    QPixmap pixmap = m_icon.pixmap(QSize(side(), side()), devicePixelRatio());
    if (!m_tint) return pixmap;
    if (m_tinted.isNull() || m_tinted.size() != pixmap.size() ||
        m_tinted.devicePixelRatio() != pixmap.devicePixelRatio()) {
        m_tinted = SystemSymbol::tinted(pixmap, *m_tint);
    }
    return m_tinted;
}

QSize SymbolImage::sizeHint() const {
    if (m_icon.isNull()) return QLabel::sizeHint();
    const int around = 2 * margin();
    return QSize(side() + around, side() + around).grownBy(contentsMargins());
}

QSize SymbolImage::minimumSizeHint() const {
    return m_icon.isNull() ? QLabel::minimumSizeHint() : sizeHint();
}

void SymbolImage::paintEvent(QPaintEvent* event) {
    if (m_icon.isNull()) {
        QLabel::paintEvent(event);
        return;
    }
    QPixmap shown = image();
    if (shown.isNull()) return;
    if (!isEnabled()) {
        QStyleOption option;
        option.initFrom(this);
        shown = style()->generatedIconPixmap(QIcon::Disabled, shown, &option);
    }
    QPainter painter(this);
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    style()->drawItemPixmap(&painter, area, QStyle::visualAlignment(layoutDirection(), alignment()), shown);
}

void SymbolImage::changeEvent(QEvent* event) {
    // Sized to the font; drawn in the palette's colour when it has no tint.
    if (event->type() == QEvent::FontChange) updateGeometry();
    QLabel::changeEvent(event);
}

}  // namespace tolvarine
