#include "interface/WorkbenchStyle.hpp"

#include <QApplication>
#include <QEvent>
#include <QPalette>
#include <QWidget>

namespace tolvarine {
namespace {

// Gives its widget the tint again whenever the application's palette changes (a change of appearance):
// the colour set on the widget would otherwise stay the one of the old palette.
class TintFollower final : public QObject {
public:
    TintFollower(QWidget& widget, Tint tint) : QObject(&widget), m_widget(widget), m_tint(tint) {
        setObjectName(QStringLiteral("tintFollower"));
        widget.installEventFilter(this);
    }
    void setTint(Tint tint) {
        m_tint = tint;
        paint();
    }
    void paint() {
        // The widget's palette keeps the tint in its text roles only: its window and highlight colours are
        // the ones it inherits, from which the tint is chosen.
        QPalette palette = m_widget.palette();
        const QColor colour = WorkbenchStyle::tint(palette, m_tint);
        if (palette.color(QPalette::WindowText) == colour && palette.isBrushSet(QPalette::Active, QPalette::WindowText))
            return;
        palette.setColor(QPalette::WindowText, colour);
        palette.setColor(QPalette::Text, colour);
        palette.setColor(QPalette::ButtonText, colour);
        m_widget.setPalette(palette);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto type = event->type();
        if (watched == &m_widget && (type == QEvent::PaletteChange || type == QEvent::ApplicationPaletteChange)) {
            paint();
        }
        return false;
    }

private:
    QWidget& m_widget;
    Tint m_tint;
};

}  // namespace

QFont WorkbenchStyle::font(const QFont& base, TextStyle style) {
    QFont font = base;
    const qreal size = base.pointSizeF() > 0 ? base.pointSizeF() : 10;
    switch (style) {
        case TextStyle::title2:
            font.setPointSizeF(size * 1.55);
            font.setWeight(QFont::DemiBold);
            break;
        case TextStyle::title3:
            font.setPointSizeF(size * 1.35);
            font.setWeight(QFont::DemiBold);
            break;
        case TextStyle::headline:
            font.setWeight(QFont::Bold);
            break;
        case TextStyle::body:
            break;
        case TextStyle::callout:
            font.setPointSizeF(size * 0.94);
            break;
        case TextStyle::caption:
            font.setPointSizeF(size * 0.86);
            break;
        case TextStyle::caption2:
            font.setPointSizeF(size * 0.8);
            break;
    }
    return font;
}

void WorkbenchStyle::apply(QWidget& widget, TextStyle style) {
    widget.setFont(font(widget.font(), style));
}

bool WorkbenchStyle::isDark(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() < 128;
}

QColor WorkbenchStyle::tint(const QPalette& palette, Tint tint) {
    const bool dark = isDark(palette);
    switch (tint) {
        case Tint::accent:
            return palette.color(QPalette::Highlight);
        case Tint::secondary:
            return palette.color(QPalette::PlaceholderText);
        case Tint::green:
            return dark ? QColor(0x30, 0xD1, 0x58) : QColor(0x1E, 0x8E, 0x3E);
        case Tint::orange:
            return dark ? QColor(0xFF, 0x9F, 0x0A) : QColor(0xB2, 0x50, 0x00);
        case Tint::blue:
            return dark ? QColor(0x64, 0xB5, 0xFF) : QColor(0x00, 0x5F, 0xC4);
        case Tint::purple:
            return dark ? QColor(0xC3, 0x8B, 0xFF) : QColor(0x7B, 0x3F, 0xB8);
    }
    return palette.color(QPalette::WindowText);
}

void WorkbenchStyle::setForeground(QWidget& widget, Tint tint) {
    if (auto* follower = widget.findChild<TintFollower*>(QStringLiteral("tintFollower"), Qt::FindDirectChildrenOnly)) {
        follower->setTint(tint);
        return;
    }
    (new TintFollower(widget, tint))->paint();
}

}  // namespace tolvarine
