/*
 * Shows a symbol beside text that may run over several lines, both in one optional tint. Changes
 * of symbol, tint, palette or font meet in showSymbol, which hands the icon its name and colour
 * again. After keepWhole the label also holds a minimum width that fits its content, measured
 * again when the language or font changes.
 */
#include "panels/SymbolLabel.hpp"

#include "interface/SymbolImage.hpp"
#include "panels/ElidingLabel.hpp"

#include <QEvent>
#include <QHBoxLayout>

namespace tolvarine {

SymbolLabel::SymbolLabel(std::string systemImage, int maximumLines, TextStyle style, QWidget* parent)
    : QWidget(parent),
      m_systemImage(std::move(systemImage)),
      m_icon(new SymbolImage(this)),
      m_text(new ElidingLabel(maximumLines, ElidingLabel::Elision::tail, this)) {
    m_icon->setObjectName(QStringLiteral("symbol"));
    m_text->setObjectName(QStringLiteral("title"));
    WorkbenchStyle::apply(*this, style);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    // At the top, so that the symbol stays beside the first line when the text wraps.
    layout->addWidget(m_icon, 0, Qt::AlignTop);
    layout->addWidget(m_text, 1);
    showSymbol();
}

void SymbolLabel::setText(std::string text, TextMode mode) {
    m_text->setSource(std::move(text), mode);
}

void SymbolLabel::setSymbol(std::string systemImage) {
    if (systemImage == m_systemImage) return;
    m_systemImage = std::move(systemImage);
    showSymbol();
}

void SymbolLabel::setTint(Tint tint) {
    if (tint == m_tint) return;
    m_tint = tint;
    WorkbenchStyle::setForeground(*m_text, tint);
    showSymbol();
}

// An icon 16 wide, a gap of 6 and a text 80 wide give a minimum of 102. The flag makes changeEvent
// repeat the measurement.
void SymbolLabel::keepWhole() {
    m_keepWhole = true;
    // Measured from the parts: the layout keeps their old sizes until it is told, which a hidden row is not.
    const int spacing = static_cast<QHBoxLayout*>(layout())->spacing();
    setMinimumWidth(m_icon->sizeHint().width() + spacing + m_text->sizeHint().width());
}

void SymbolLabel::changeEvent(QEvent* event) {
    // The tint is resolved to a fixed colour from the palette, so a new palette needs the symbol
    // set again.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) showSymbol();
    if (m_keepWhole && (event->type() == QEvent::LocaleChange || event->type() == QEvent::FontChange)) {
        // Once the text has followed the new language or font, which it does after this label hears of it.
        QMetaObject::invokeMethod(this, &SymbolLabel::keepWhole, Qt::QueuedConnection);
    }
    QWidget::changeEvent(event);
}

void SymbolLabel::showSymbol() {
    std::optional<QColor> colour;
    if (m_tint) colour = WorkbenchStyle::tint(palette(), *m_tint);
    m_icon->setSymbol(m_systemImage, colour);
    // An image takes its colour from setSymbol; without one the tint becomes the icon widget's
    // foreground instead.
    if (m_tint && !m_icon->hasImage()) WorkbenchStyle::setForeground(*m_icon, *m_tint);
}

}  // namespace tolvarine
