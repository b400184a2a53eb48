/*
 * Applies the chosen appearance to the whole application by setting its style and palette. The
 * style and palette in force at construction are remembered first, so that the system appearance
 * can be restored after a light or dark one. Light and dark both use Fusion with a fixed palette.
 * After construction, each appearanceChanged signal leads back to apply().
 */
#include "interface/WorkbenchAppearance.hpp"

#include "interface/UserInterfacePreferences.hpp"
#include "interface/WorkbenchFusionStyle.hpp"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>

namespace tolvarine {
namespace {

// QPalette::All covers the active, inactive and disabled groups, so a colour set here replaces one
// set earlier for a single group.
void setAll(QPalette& palette, QPalette::ColorRole role, const QColor& color) {
    palette.setColor(QPalette::All, role, color);
}

constexpr QLatin1String fusion("fusion");

// The name of the style the application shows, the one under the workbench's drawing where it is that.
QString shownStyleName() {
    // The workbench style is a proxy, so the name is taken from the style beneath it. That gives
    // "fusion", which styleNamed() turns back into the workbench style rather than plain Fusion.
    const QStyle* style = QApplication::style();
    if (const auto* workbench = qobject_cast<const WorkbenchFusionStyle*>(style)) return workbench->baseStyle()->name();
    return style->name();
}

// The style by its name; Fusion with the workbench's drawing of fields and prominent buttons.
QStyle* styleNamed(const QString& name) {
    // A new object for each call: QApplication::setStyle() takes ownership of the style it is
    // given and deletes the one before, so a style cannot be kept here and used again.
    if (name.compare(fusion, Qt::CaseInsensitive) == 0) return new WorkbenchFusionStyle();
    return QStyleFactory::create(name);
}

}  // namespace

// The initialisers read the application's style and palette before apply() replaces them. An
// object made after another had already applied light or dark would remember that as the system's
// look.
WorkbenchAppearance::WorkbenchAppearance(UserInterfacePreferences& preferences, QObject* parent)
    : QObject(parent), m_systemStyle(shownStyleName()), m_systemPalette(QApplication::palette()) {
    // The signal reports only later changes, so the stored preference is applied once by hand.
    apply(preferences.appearance());
    connect(&preferences, &UserInterfacePreferences::appearanceChanged, this, &WorkbenchAppearance::apply);
}

// In each case the style is set before the palette, so that the palette given here has the last
// word over any colours the change of style brings.
void WorkbenchAppearance::apply(UserInterfaceAppearance appearance) {
    switch (appearance) {
        case UserInterfaceAppearance::system:
            QApplication::setStyle(styleNamed(m_systemStyle));
            // The palette as it was at construction, not one read afresh from the desktop.
            QApplication::setPalette(m_systemPalette);
            return;
        case UserInterfaceAppearance::light:
            QApplication::setStyle(styleNamed(QString(fusion)));
            QApplication::setPalette(lightPalette());
            return;
        case UserInterfaceAppearance::dark:
            QApplication::setStyle(styleNamed(QString(fusion)));
            QApplication::setPalette(darkPalette());
            return;
    }
}

// Fields (Base, FF) are lighter than the window (EF), and alternate rows (F5) lie between the two.
QPalette WorkbenchAppearance::lightPalette() {
    QPalette palette;
    setAll(palette, QPalette::Window, QColor(0xEF, 0xEF, 0xEF));
    setAll(palette, QPalette::WindowText, QColor(0x1E, 0x1E, 0x1E));
    setAll(palette, QPalette::Base, QColor(0xFF, 0xFF, 0xFF));
    setAll(palette, QPalette::AlternateBase, QColor(0xF5, 0xF5, 0xF5));
    setAll(palette, QPalette::ToolTipBase, QColor(0xFF, 0xFF, 0xDC));
    setAll(palette, QPalette::ToolTipText, QColor(0x1E, 0x1E, 0x1E));
    setAll(palette, QPalette::PlaceholderText, QColor(0x69, 0x69, 0x6E));
    setAll(palette, QPalette::Text, QColor(0x1E, 0x1E, 0x1E));
    setAll(palette, QPalette::Button, QColor(0xF6, 0xF6, 0xF6));
    setAll(palette, QPalette::ButtonText, QColor(0x1E, 0x1E, 0x1E));
    setAll(palette, QPalette::BrightText, QColor(0xD7, 0x00, 0x15));
    // The bevel shades from Light to Shadow run from lightest to darkest: FF, E3, B8, 9F, 76. The
    // dark palette keeps the same order.
    setAll(palette, QPalette::Light, QColor(0xFF, 0xFF, 0xFF));
    setAll(palette, QPalette::Midlight, QColor(0xE3, 0xE3, 0xE3));
    setAll(palette, QPalette::Mid, QColor(0xB8, 0xB8, 0xB8));
    setAll(palette, QPalette::Dark, QColor(0x9F, 0x9F, 0x9F));
    setAll(palette, QPalette::Shadow, QColor(0x76, 0x76, 0x76));
    setAll(palette, QPalette::Highlight, QColor(0x30, 0x8C, 0xC6));
    setAll(palette, QPalette::HighlightedText, QColor(0xFF, 0xFF, 0xFF));
    setAll(palette, QPalette::Link, QColor(0x00, 0x66, 0xCC));
    setAll(palette, QPalette::LinkVisited, QColor(0x55, 0x1A, 0x8B));
    // These must follow the setAll() calls, which also write the disabled group. Text, for
    // example, is 1E in all three groups until this step makes it 9A in the disabled one; roles
    // not named here look the same when disabled.
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x9A, 0x9A, 0x9A));
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0x9A, 0x9A, 0x9A));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x9A, 0x9A, 0x9A));
    return palette;
}

// Here fields (Base, 1E) are darker than the window (2B), while alternate rows (32) are lighter
// than both.
QPalette WorkbenchAppearance::darkPalette() {
    QPalette palette;
    setAll(palette, QPalette::Window, QColor(0x2B, 0x2B, 0x2E));
    setAll(palette, QPalette::WindowText, QColor(0xEC, 0xEC, 0xEC));
    setAll(palette, QPalette::Base, QColor(0x1E, 0x1E, 0x20));
    setAll(palette, QPalette::AlternateBase, QColor(0x32, 0x32, 0x36));
    setAll(palette, QPalette::ToolTipBase, QColor(0x3A, 0x3A, 0x3E));
    setAll(palette, QPalette::ToolTipText, QColor(0xEC, 0xEC, 0xEC));
    setAll(palette, QPalette::PlaceholderText, QColor(0x9C, 0x9C, 0xA3));
    setAll(palette, QPalette::Text, QColor(0xEC, 0xEC, 0xEC));
    setAll(palette, QPalette::Button, QColor(0x3A, 0x3A, 0x3E));
    setAll(palette, QPalette::ButtonText, QColor(0xEC, 0xEC, 0xEC));
    setAll(palette, QPalette::BrightText, QColor(0xFF, 0x6B, 0x6B));
    setAll(palette, QPalette::Light, QColor(0x4A, 0x4A, 0x4F));
    setAll(palette, QPalette::Midlight, QColor(0x3F, 0x3F, 0x44));
    setAll(palette, QPalette::Mid, QColor(0x2F, 0x2F, 0x33));
    setAll(palette, QPalette::Dark, QColor(0x1A, 0x1A, 0x1C));
    setAll(palette, QPalette::Shadow, QColor(0x0D, 0x0D, 0x0E));
    setAll(palette, QPalette::Highlight, QColor(0x2F, 0x7F, 0xC1));
    setAll(palette, QPalette::HighlightedText, QColor(0xFF, 0xFF, 0xFF));
    setAll(palette, QPalette::Link, QColor(0x5A, 0xB0, 0xFF));
    setAll(palette, QPalette::LinkVisited, QColor(0xB0, 0x8C, 0xFF));
    // After setAll() for the same reason as in the light palette: disabled text drops from EC to
    // 78.
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x78, 0x78, 0x7E));
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0x78, 0x78, 0x7E));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x78, 0x78, 0x7E));
    return palette;
}

}  // namespace tolvarine
