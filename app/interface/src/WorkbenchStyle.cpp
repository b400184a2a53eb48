#include "interface/WorkbenchStyle.hpp"

#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QPalette>
#include <QStringList>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>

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

struct StyleSpec {
    TextStyle style;
    qreal size;
    QFont::Weight weight;
};

// The one table of the text styles, in the order of the enumeration: a size relative to the body text and a
// weight. The body text's weight is left as the font has it.
constexpr StyleSpec styleTable[] = {
    {TextStyle::title2, 1.55, QFont::DemiBold}, {TextStyle::title3, 1.35, QFont::DemiBold},
    {TextStyle::headline, 1.0, QFont::Bold},    {TextStyle::subheadline, 0.9, QFont::Normal},
    {TextStyle::body, 1.0, QFont::Normal},      {TextStyle::callout, 0.94, QFont::Normal},
    {TextStyle::caption, 0.86, QFont::Normal},  {TextStyle::caption2, 0.8, QFont::Normal},
};

const StyleSpec& styleSpec(TextStyle style) {
    const auto& spec = styleTable[static_cast<std::size_t>(style)];
    Q_ASSERT(spec.style == style);
    return spec;
}

// The first of the shades from `from` to `to` in 64 steps, from step `firstStep` on (step 0 is `from` itself), for
// which `standsOut` holds; `to` when none does.
template <typename StandsOut>
QColor firstShade(const QColor& from, const QColor& to, int firstStep, StandsOut standsOut) {
    constexpr int steps = 64;
    for (int step = firstStep; step < steps; ++step) {
        const double share = static_cast<double>(step) / steps;
        const auto mixed = [&](double one, double other) { return static_cast<float>(one + (other - one) * share); };
        const QColor shade = QColor::fromRgbF(mixed(from.redF(), to.redF()), mixed(from.greenF(), to.greenF()),
                                              mixed(from.blueF(), to.blueF()));
        if (standsOut(shade)) return shade;
    }
    return to;
}

}  // namespace

qreal WorkbenchStyle::relativeSize(TextStyle style) {
    return styleSpec(style).size;
}

QFont WorkbenchStyle::font(const QFont& base, TextStyle style, TextDesign design) {
    QFont font = base;
    if (design == TextDesign::monospaced) {
        // The base's families stay behind the fixed-width one, for the characters it lacks (Chinese).
        const QStringList behind = base.families().isEmpty() ? QStringList{base.family()} : base.families();
        font.setFamilies(QFontDatabase::systemFont(QFontDatabase::FixedFont).families() + behind);
        font.setStyleHint(QFont::Monospace);
    }
    const StyleSpec& spec = styleSpec(style);
    const qreal size = base.pointSizeF() > 0 ? base.pointSizeF() : 10;
    if (spec.size != 1.0) font.setPointSizeF(size * spec.size);
    if (spec.weight != QFont::Normal) font.setWeight(spec.weight);
    return font;
}

void WorkbenchStyle::apply(QWidget& widget, TextStyle style, TextDesign design) {
    widget.setFont(font(widget.font(), style, design));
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
            return dark ? QColor(0x30, 0xD1, 0x58) : QColor(0x17, 0x7A, 0x34);
        case Tint::orange:
            return dark ? QColor(0xFF, 0x9F, 0x0A) : QColor(0xB2, 0x50, 0x00);
        case Tint::red:
            return dark ? QColor(0xFF, 0x6B, 0x60) : QColor(0xC4, 0x22, 0x1A);
        case Tint::yellow:
            return dark ? QColor(0xFF, 0xD6, 0x0A) : QColor(0x7A, 0x5D, 0x00);
        case Tint::blue:
            return dark ? QColor(0x64, 0xB5, 0xFF) : QColor(0x00, 0x5F, 0xC4);
        case Tint::purple:
            return dark ? QColor(0xC3, 0x8B, 0xFF) : QColor(0x7B, 0x3F, 0xB8);
    }
    return palette.color(QPalette::WindowText);
}

double WorkbenchStyle::contrast(const QColor& one, const QColor& other) {
    const auto luminance = [](const QColor& colour) {
        const auto linear = [](double channel) {
            return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
    };
    const double first = luminance(one);
    const double second = luminance(other);
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

QColor WorkbenchStyle::fieldBorder(const QPalette& palette) {
    const QColor base = palette.color(QPalette::Base);
    return firstShade(base, palette.color(QPalette::Text), 1,
                      [&](const QColor& shade) { return contrast(shade, base) >= 3.0; });
}

QColor WorkbenchStyle::focusMark(const QPalette& palette) {
    // A button's face is painted in shades of its colour: a pressed or checked face a little darker, and on a dark
    // palette the gradient and the light line inside the outline up to about 1.8 times lighter.
    const QColor button = palette.color(QPalette::Button);
    const QColor faces[] = {palette.color(QPalette::Window), palette.color(QPalette::Base),
                            palette.color(QPalette::AlternateBase), button.darker(112), button.lighter(180)};
    return firstShade(palette.color(QPalette::Highlight), palette.color(QPalette::WindowText), 0,
                      [&](const QColor& shade) {
                          return std::all_of(std::begin(faces), std::end(faces),
                                             [&](const QColor& face) { return contrast(shade, face) >= 3.0; });
                      });
}

void WorkbenchStyle::setForeground(QWidget& widget, Tint tint) {
    if (auto* follower = widget.findChild<TintFollower*>(QStringLiteral("tintFollower"), Qt::FindDirectChildrenOnly)) {
        follower->setTint(tint);
        return;
    }
    (new TintFollower(widget, tint))->paint();
}

void WorkbenchStyle::clearForeground(QWidget& widget) {
    delete widget.findChild<TintFollower*>(QStringLiteral("tintFollower"), Qt::FindDirectChildrenOnly);
    widget.setPalette(QPalette());
}

}  // namespace tolvarine
