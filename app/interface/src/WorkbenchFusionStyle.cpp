#include "interface/WorkbenchFusionStyle.hpp"

#include "interface/WorkbenchStyle.hpp"

#include <QGroupBox>
#include <QGuiApplication>
#include <QIconEngine>
#include <QPaintEngine>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTextEdit>
#include <QtMath>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>

namespace tolvarine {
namespace {

// An icon made by `make` when it is first needed (drawn, measured, listed), and from then on that icon.
// Copies share the one made.
class DeferredIconEngine final : public QIconEngine {
public:
    struct Source {
        std::function<QIcon()> make;
        std::optional<QIcon> icon;
    };

    explicit DeferredIconEngine(std::shared_ptr<Source> source) : m_source(std::move(source)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return icon().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        return icon().pixmap(size, scale, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return icon().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return icon().availableSizes(mode, state);
    }
    // Asked when the icon is set on a button: the icons deferred here are never null, and the question does
    // not make them.
    bool isNull() override { return m_source->icon ? m_source->icon->isNull() : false; }
    QString key() const override { return QStringLiteral("tolvarine-deferred"); }
    QIconEngine* clone() const override { return new DeferredIconEngine(m_source); }

private:
    const QIcon& icon() {
        if (!m_source->icon) m_source->icon = m_source->make();
        return *m_source->icon;
    }

    std::shared_ptr<Source> m_source;
};

// The width of the keyboard focus's mark and the radius of its corners, in pixels.
constexpr int focusMarkWidth = 2;
constexpr qreal focusMarkRadius = 2;
// Fusion outlines a field in its window colour darkened by this factor (in per cent).
constexpr int fusionOutlineDarkening = 140;
// The space Fusion leaves above a group box's frame.
constexpr int groupBoxTopMargin = 3;

bool isTextEditor(const QWidget* widget) {
    return qobject_cast<const QTextEdit*>(widget) != nullptr || qobject_cast<const QPlainTextEdit*>(widget) != nullptr;
}

// Draws with a copy of `option` that carries `palette`, and that shows the focus as after a move of the keyboard's
// focus when `showFocus`.
template <typename Option, typename Draw>
bool drawWithPalette(const QStyleOption* option, const QPalette& palette, Draw draw, bool showFocus = false) {
    const auto* typed = qstyleoption_cast<const Option*>(option);
    if (typed == nullptr) return false;
    Option copy(*typed);
    copy.palette = palette;
    if (showFocus) copy.state |= QStyle::State_KeyboardFocusChange;
    draw(&copy);
    return true;
}

}  // namespace

WorkbenchFusionStyle::WorkbenchFusionStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

QPalette WorkbenchFusionStyle::fieldPalette(const QPalette& palette) const {
    auto found = m_fieldPalettes.find(palette.cacheKey());
    if (found == m_fieldPalettes.end()) {
        // A handful of palettes in a run (the appearances' and the tinted widgets'); a change of appearance
        // leaves the old ones behind.
        if (m_fieldPalettes.size() > 64) m_fieldPalettes.clear();
        QPalette shown = palette;
        for (int group = 0; group < QPalette::NColorGroups; ++group) {
            const auto colourGroup = static_cast<QPalette::ColorGroup>(group);
            QPalette inGroup = palette;
            inGroup.setCurrentColorGroup(colourGroup);
            shown.setColor(colourGroup, QPalette::Window,
                           WorkbenchStyle::fieldBorder(inGroup).lighter(fusionOutlineDarkening));
        }
        // Under its own key too: Fusion hands the option on to the frame it draws inside the field.
        m_fieldPalettes.emplace(shown.cacheKey(), shown);
        found = m_fieldPalettes.emplace(palette.cacheKey(), shown).first;
    }
    // The group the widget is drawn in (active, inactive, disabled), which the key does not tell.
    QPalette shown = found->second;
    shown.setCurrentColorGroup(palette.currentColorGroup());
    return shown;
}

void WorkbenchFusionStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                         const QWidget* widget) const {
    const auto base = [&](const QStyleOption* shown) { QProxyStyle::drawPrimitive(element, shown, painter, widget); };
    switch (element) {
        case PE_PanelLineEdit:
            if (drawWithPalette<QStyleOptionFrame>(option, fieldPalette(option->palette), base)) return;
            break;
        case PE_FrameLineEdit:
            if (drawWithPalette<QStyleOptionFrame>(option, fieldPalette(option->palette), base)) {
                // Fusion's focus is its outline in a shade of the accent and a faint line inside: both in the accent.
                if (option->state & State_HasFocus) drawFocusRing(*option, *painter, false);
                return;
            }
            break;
        case PE_Frame:
            if (isTextEditor(widget) &&
                drawWithPalette<QStyleOptionFrame>(option, fieldPalette(option->palette), base)) {
                drawFocusRing(*option, *painter, true);
                return;
            }
            break;
        case PE_FrameGroupBox:
            drawGroupBoxFrame(*option, *painter, widget);
            return;
        case PE_PanelButtonCommand: {
            // Fusion outlines a focused button in the accent, as it outlines the default button always: the two looked
            // the same. The outline tells the default button alone, and the focus is the mark inside it.
            const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
            const auto state = option->state;
            if (button == nullptr || !(state & State_HasFocus)) break;
            QStyleOptionButton unfocused(*button);
            unfocused.state &= ~(State_HasFocus | State_KeyboardFocusChange);
            base(&unfocused);
            if (!(button->features & QStyleOptionButton::Flat) && (state & State_Enabled) &&
                (state & State_KeyboardFocusChange)) {
                drawFocusMark(*painter, option->rect.adjusted(1, 2, -2, -1), option->palette);
            }
            return;
        }
        case PE_FrameFocusRect:
            // Fusion's is a faint tint of the accent (about 1.2:1 on a dark window).
            if (option->state & State_KeyboardFocusChange) drawFocusMark(*painter, option->rect, option->palette);
            return;
        default:
            break;
    }
    base(option);
}

int WorkbenchFusionStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
    const int shown = QProxyStyle::pixelMetric(metric, option, widget);
    // A text editor's frame has room for its outline and a line inside it, which shows the focus.
    if (metric == PM_DefaultFrameWidth && isTextEditor(widget)) return std::max(shown, 2);
    return shown;
}

void WorkbenchFusionStyle::drawFocusRing(const QStyleOption& option, QPainter& painter, bool textEditor) {
    const bool focused = (option.state & State_HasFocus) != 0;
    const QRect inside = option.rect.adjusted(1, 1, -1, -1);
    if (!focused) {
        // The line between the outline and the text, of the text's background (the widget around shows there).
        if (textEditor) {
            painter.save();
            painter.setPen(option.palette.color(QPalette::Base));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(inside.adjusted(0, 0, -1, -1));
            painter.restore();
        }
        return;
    }
    const QColor accent = WorkbenchStyle::focusMark(option.palette);
    painter.save();
    if (textEditor) {
        // Fusion's square frame, both lines in the accent.
        painter.setPen(accent);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(option.rect.adjusted(0, 0, -1, -1));
        painter.drawRect(inside.adjusted(0, 0, -1, -1));
    } else {
        // Over Fusion's rounded outline (a darker shade of the accent, faint on a dark background) and the faint line
        // it draws inside.
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.translate(0.5, 0.5);
        painter.setPen(accent);
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(option.rect.adjusted(0, 0, -1, -1)), 2, 2);
        painter.drawRoundedRect(QRectF(option.rect.adjusted(1, 1, -2, -2)), 1.7, 1.7);
    }
    painter.restore();
}

void WorkbenchFusionStyle::drawFocusMark(QPainter& painter, const QRect& outer, const QPalette& palette) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(WorkbenchStyle::focusMark(palette), focusMarkWidth));
    painter.setBrush(Qt::NoBrush);
    // The pen's middle one pixel in: its two pixels fill the edge of `outer` whole.
    const qreal middle = focusMarkWidth / 2.0;
    painter.drawRoundedRect(QRectF(outer).adjusted(middle, middle, -middle, -middle), focusMarkRadius, focusMarkRadius);
    painter.restore();
}

void WorkbenchFusionStyle::drawGroupBoxFrame(const QStyleOption& option, QPainter& painter,
                                             const QWidget* widget) const {
    // Below the title, where there is one (or a check box), as Fusion places it; a frame without either leaves a
    // little room.
    const auto* box = qobject_cast<const QGroupBox*>(widget);
    const int topMargin =
        box != nullptr && !box->isCheckable() && box->title().isEmpty()
            ? groupBoxTopMargin
            : std::max(baseStyle()->pixelMetric(PM_ExclusiveIndicatorHeight), option.fontMetrics.height()) +
                  groupBoxTopMargin;
    // A faint sunken card with a hairline edge, lighter than the window in the dark appearance: drawn here rather
    // than from Fusion's picture, whose reading by name would load every image format plugin before the window's
    // first frame.
    const bool dark = WorkbenchStyle::isDark(option.palette);
    const QRectF frame = QRectF(option.rect.adjusted(0, topMargin, 0, 0)).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(dark ? QColor(255, 255, 255, 17) : QColor(0, 0, 0, 26));
    painter.setBrush(QColor(0, 0, 0, dark ? 6 : 4));
    painter.drawRoundedRect(frame, 2.5, 2.5);
    painter.restore();
}

QIcon WorkbenchFusionStyle::standardIcon(StandardPixmap standardIcon, const QStyleOption* option,
                                         const QWidget* widget) const {
    if (standardIcon != SP_ToolBarHorizontalExtensionButton && standardIcon != SP_ToolBarVerticalExtensionButton) {
        return QProxyStyle::standardIcon(standardIcon, option, widget);
    }
    // Made as it would have been now: the direction (which way the arrow points) is the one of this moment,
    // the application's when no option names one.
    QStyleOption made;
    if (option != nullptr) {
        made = *option;
    } else {
        made.direction = QGuiApplication::layoutDirection();
    }
    auto source = std::make_shared<DeferredIconEngine::Source>();
    source->make = [style = QPointer<const WorkbenchFusionStyle>(this), standardIcon, made, widget = QPointer(widget)] {
        return style ? style->QProxyStyle::standardIcon(standardIcon, &made, widget.data()) : QIcon();
    };
    return QIcon(new DeferredIconEngine(std::move(source)));
}

void WorkbenchFusionStyle::drawInBands(const QRect& rect, QPainter* painter,
                                       const std::function<void(QPainter*)>& draw) const {
    // The raster painter hands a fill of more than about 96 device lines to its thread pool and waits for it. A
    // waiting painter pays for the helper's wake-up, and on a busy machine for the helper's wait for a processor:
    // a column's scroll bar (drawn again whenever the column grows or scrolls) took 1-4 ms so. Drawn a band of 64
    // device lines at a time into a picture of that size, every fill stays on this thread. A clip on the painter
    // would not do: Fusion replaces it with its own to draw the groove's edge.
    const QPaintDevice* device = painter->device();
    const qreal ratio = device != nullptr ? std::max<qreal>(device->devicePixelRatioF(), 1.0) : 1.0;
    // The bands meet on whole device pixels, or their pictures would not fit together as the whole drawing does:
    // on a screen of a fraction of device pixels a point (where a widget can stand between pixels) the bar is
    // drawn whole.
    const auto whole = [](qreal value) { return std::abs(value - std::round(value)) < 1e-6; };
    const int band = static_cast<int>(64 / ratio);
    // The painter only moves and scales by the device's ratio, and lays each picture over what is there: a bar
    // turned, stretched or seen through is drawn whole.
    const QTransform transform = painter->combinedTransform();
    const bool plain = transform.type() <= QTransform::TxScale && std::abs(transform.m11() - ratio) < 1e-6 &&
                       std::abs(transform.m22() - ratio) < 1e-6;
    const QPointF origin = transform.map(QPointF(rect.topLeft()));
    if (!whole(ratio) || !plain || !whole(origin.x()) || !whole(origin.y()) || rect.height() <= band ||
        painter->opacity() < 1 || painter->compositionMode() != QPainter::CompositionMode_SourceOver ||
        painter->paintEngine() == nullptr || painter->paintEngine()->type() != QPaintEngine::Raster) {
        draw(painter);
        return;
    }
    const QSize size(qCeil(rect.width() * ratio), qCeil(band * ratio));
    if (m_band.size() != size || m_band.devicePixelRatio() != ratio) {
        m_band = QImage(size, QImage::Format_ARGB32_Premultiplied);
        m_band.setDevicePixelRatio(ratio);
    }
    for (int top = rect.top(); top <= rect.bottom(); top += band) {
        m_band.fill(Qt::transparent);
        {
            QPainter strip(&m_band);
            strip.setRenderHints(painter->renderHints());
            strip.setLayoutDirection(painter->layoutDirection());
            strip.setFont(painter->font());
            strip.setPen(painter->pen());
            strip.setBrush(painter->brush());
            strip.setBackground(painter->background());
            strip.setBackgroundMode(painter->backgroundMode());
            strip.translate(-rect.left(), -top);
            draw(&strip);
        }
        const int rows = std::min(band, rect.bottom() - top + 1);
        painter->drawImage(QRect(rect.left(), top, rect.width(), rows), m_band,
                           QRect(0, 0, size.width(), qCeil(rows * ratio)));
    }
}

void WorkbenchFusionStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                              QPainter* painter, const QWidget* widget) const {
    const auto base = [&](const QStyleOption* shown) {
        QProxyStyle::drawComplexControl(control, static_cast<const QStyleOptionComplex*>(shown), painter, widget);
    };
    if (control == CC_ToolButton && (option->state & State_HasFocus)) {
        // The mark round the whole button, not Fusion's tint inside it.
        if (drawWithPalette<QStyleOptionToolButton>(option, option->palette, [&](QStyleOption* shown) {
                shown->state &= ~(State_HasFocus | State_KeyboardFocusChange);
                base(shown);
            })) {
            if (option->state & State_KeyboardFocusChange) drawFocusMark(*painter, option->rect, option->palette);
            return;
        }
    }
    if (control == CC_ScrollBar) {
        drawInBands(option->rect, painter,
                    [&](QPainter* onto) { QProxyStyle::drawComplexControl(control, option, onto, widget); });
        return;
    }
    // A picker, stepper or slider with the focus takes the wheel: it shows the focus however it got it, where Fusion
    // shows it only once the keyboard has moved the focus.
    const bool showFocus = (option->state & State_HasFocus) != 0 && (option->state & State_KeyboardFocusChange) == 0;
    if (control == CC_SpinBox &&
        drawWithPalette<QStyleOptionSpinBox>(option, fieldPalette(option->palette), base, showFocus)) {
        // Its field selects nothing (the field is a label): the ring of a text field tells the focus.
        if (option->state & State_HasFocus) drawFocusRing(*option, *painter, false);
        return;
    }
    if (control == CC_ComboBox) {
        const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option);
        const QPalette shown = combo != nullptr && combo->editable ? fieldPalette(option->palette) : option->palette;
        if (drawWithPalette<QStyleOptionComboBox>(option, shown, base, showFocus)) return;
    }
    if (control == CC_Slider && showFocus && drawWithPalette<QStyleOptionSlider>(option, option->palette, base, true)) {
        return;
    }
    base(option);
}

}  // namespace tolvarine
