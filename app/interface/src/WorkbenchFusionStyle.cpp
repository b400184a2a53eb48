#include "interface/WorkbenchFusionStyle.hpp"

#include "interface/WorkbenchStyle.hpp"

#include <QPainter>
#include <QPlainTextEdit>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTextEdit>

namespace tolvarine {
namespace {

// Fusion outlines a field in its window colour darkened by this factor (in per cent).
constexpr int fusionOutlineDarkening = 140;

bool isTextEditor(const QWidget* widget) {
    return qobject_cast<const QTextEdit*>(widget) != nullptr || qobject_cast<const QPlainTextEdit*>(widget) != nullptr;
}

// Draws with a copy of `option` that carries `palette`.
template <typename Option, typename Draw>
bool drawWithPalette(const QStyleOption* option, const QPalette& palette, Draw draw) {
    const auto* typed = qstyleoption_cast<const Option*>(option);
    if (typed == nullptr) return false;
    Option copy(*typed);
    copy.palette = palette;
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
        case PE_FrameLineEdit:
            if (drawWithPalette<QStyleOptionFrame>(option, fieldPalette(option->palette), base)) return;
            break;
        case PE_Frame:
            if (isTextEditor(widget) &&
                drawWithPalette<QStyleOptionFrame>(option, fieldPalette(option->palette), base)) {
                return;
            }
            break;
        case PE_PanelButtonCommand: {
            base(option);
            const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
            const auto state = option->state;
            if (button == nullptr || !(button->features & QStyleOptionButton::DefaultButton) ||
                (button->features & QStyleOptionButton::Flat) || !(state & State_Enabled) ||
                !(state & State_HasFocus) || !(state & State_KeyboardFocusChange)) {
                return;
            }
            // A ring of the accent inside the outline the prominent button always has.
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing, true);
            painter->setPen(QPen(option->palette.color(QPalette::Highlight), 2));
            painter->setBrush(Qt::NoBrush);
            painter->drawRoundedRect(QRectF(option->rect).adjusted(2, 3, -3, -2), 2, 2);
            painter->restore();
            return;
        }
        default:
            break;
    }
    base(option);
}

void WorkbenchFusionStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                              QPainter* painter, const QWidget* widget) const {
    const auto base = [&](const QStyleOption* shown) {
        QProxyStyle::drawComplexControl(control, static_cast<const QStyleOptionComplex*>(shown), painter, widget);
    };
    if (control == CC_SpinBox && drawWithPalette<QStyleOptionSpinBox>(option, fieldPalette(option->palette), base)) {
        return;
    }
    if (control == CC_ComboBox) {
        const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option);
        if (combo != nullptr && combo->editable &&
            drawWithPalette<QStyleOptionComboBox>(option, fieldPalette(option->palette), base)) {
            return;
        }
    }
    base(option);
}

}  // namespace tolvarine
