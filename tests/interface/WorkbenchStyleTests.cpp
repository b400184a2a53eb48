// The one table of text styles, and the tints: every status colour readable on the light and the dark
// palette, the red among them.
#include "ColourContrast.hpp"
#include "interface/WorkbenchAppearance.hpp"
#include "interface/WorkbenchStyle.hpp"

#include <QApplication>
#include <QFontDatabase>
#include <QPalette>

#include <gtest/gtest.h>

using namespace tolvarine;
using test::contrast;

namespace {

TEST(WorkbenchStyleTest, TextStylesAreOneTableOfSizesAndWeights) {
    QFont base = QApplication::font();
    base.setPointSizeF(10);
    const auto size = [&](TextStyle style) { return WorkbenchStyle::font(base, style).pointSizeF(); };
    EXPECT_GT(size(TextStyle::title2), size(TextStyle::title3));
    EXPECT_GT(size(TextStyle::title3), size(TextStyle::body));
    EXPECT_DOUBLE_EQ(size(TextStyle::headline), size(TextStyle::body));
    EXPECT_GT(size(TextStyle::body), size(TextStyle::callout));
    EXPECT_GT(size(TextStyle::callout), size(TextStyle::subheadline));
    EXPECT_GT(size(TextStyle::subheadline), size(TextStyle::caption));
    EXPECT_GT(size(TextStyle::caption), size(TextStyle::caption2));
    EXPECT_DOUBLE_EQ(size(TextStyle::caption), 10 * WorkbenchStyle::relativeSize(TextStyle::caption));
    EXPECT_EQ(WorkbenchStyle::font(base, TextStyle::headline).weight(), QFont::Bold);
    EXPECT_EQ(WorkbenchStyle::font(base, TextStyle::callout).weight(), base.weight());

    // The monospaced design: the system's fixed-width family first, the base's behind it for what it lacks.
    const QFont code = WorkbenchStyle::font(base, TextStyle::caption, TextDesign::monospaced);
    EXPECT_DOUBLE_EQ(code.pointSizeF(), size(TextStyle::caption));
    ASSERT_FALSE(code.families().isEmpty());
    EXPECT_EQ(code.families().first(), QFontDatabase::systemFont(QFontDatabase::FixedFont).families().first());
    EXPECT_TRUE(code.families().contains(base.families().value(0, base.family())));
}

TEST(WorkbenchStyleTest, StatusTintsAreReadableOnTheLightAndTheDarkPalette) {
    for (const QPalette& palette : {WorkbenchAppearance::lightPalette(), WorkbenchAppearance::darkPalette()}) {
        const bool dark = WorkbenchStyle::isDark(palette);
        for (const Tint tint : {Tint::green, Tint::orange, Tint::red, Tint::yellow, Tint::blue, Tint::purple}) {
            const QColor colour = WorkbenchStyle::tint(palette, tint);
            for (const auto role : {QPalette::Window, QPalette::Base}) {
                EXPECT_GE(contrast(colour, palette.color(role)), 4.5)
                    << (dark ? "dark " : "light ") << static_cast<int>(tint) << " on " << static_cast<int>(role);
            }
        }
        // Red is red in both: its red channel leads.
        const QColor red = WorkbenchStyle::tint(palette, Tint::red);
        EXPECT_GT(red.red(), 2 * red.green());
        EXPECT_GT(red.red(), 2 * red.blue());
    }
    EXPECT_NE(WorkbenchStyle::tint(WorkbenchAppearance::lightPalette(), Tint::red),
              WorkbenchStyle::tint(WorkbenchAppearance::darkPalette(), Tint::red));
}

// A placeholder reads as a hint, not as typed text, and stays readable on a field and (as secondary text) on
// the window; a field's outline stands from the base it is filled with (a card of the base colour around it
// too) and from the window.
TEST(WorkbenchStyleTest, PlaceholdersAndFieldOutlinesStandOutInBothPalettes) {
    for (const QPalette& palette : {WorkbenchAppearance::lightPalette(), WorkbenchAppearance::darkPalette()}) {
        const std::string name = WorkbenchStyle::isDark(palette) ? "dark" : "light";
        for (const auto group : {QPalette::Active, QPalette::Inactive}) {
            SCOPED_TRACE(name + (group == QPalette::Active ? " active" : " inactive"));
            const QColor placeholder = palette.color(group, QPalette::PlaceholderText);
            const QColor text = palette.color(group, QPalette::Text);
            const QColor base = palette.color(group, QPalette::Base);
            EXPECT_NE(placeholder.rgb(), text.rgb());
            EXPECT_EQ(placeholder.alpha(), 255) << "drawn as it is, not blended into the field";
            EXPECT_GE(contrast(placeholder, base), 4.5);
            EXPECT_GE(contrast(placeholder, palette.color(group, QPalette::Window)), 4.5);
            EXPECT_GE(contrast(text, placeholder), 2.0) << "the hint is told from typed text";

            QPalette inGroup = palette;
            inGroup.setCurrentColorGroup(group);
            const QColor border = WorkbenchStyle::fieldBorder(inGroup);
            EXPECT_GE(contrast(border, base), 3.0);
            EXPECT_GE(contrast(border, palette.color(group, QPalette::Window)), 2.0);
            EXPECT_NEAR(WorkbenchStyle::contrast(border, base), contrast(border, base), 1e-9);
        }
    }
}

}  // namespace
