// The workbench's Fusion as the forced appearances draw it: every kind of editable field shows its bounds on a
// card of the base colour, its placeholder in the placeholder colour; a focused text field a ring of the accent,
// and a vertical field still shows its lines without a scroll bar; a prominent button shows the keyboard focus as
// every other button does; a group box's frame, which it draws itself, is a faint sunken card below the title; the
// extension arrow of a menu bar, which it reads in its own way, and the scroll bars it draws band by band come out
// as Fusion's own.
#include "interface/UserInterfacePreferences.hpp"
#include "interface/WorkbenchAppearance.hpp"
#include "interface/WorkbenchFusionStyle.hpp"
#include "interface/WorkbenchStyle.hpp"
#include "interface/WorkbenchTextField.hpp"

#include "ColourContrast.hpp"
#include "Settle.hpp"
#include "TemporaryDirectory.hpp"

#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QGroupBox>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTest>
#include <QTextEdit>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace tolvarine;
using test::contrast;

namespace {

class WorkbenchFusionStyleTest : public testing::Test {
protected:
    void TearDown() override { preferences.setAppearance(UserInterfaceAppearance::system); }

    /// The appearance chosen and arrived at the widgets of `shown` (by posted events).
    void choose(UserInterfaceAppearance choice, QWidget& shown) {
        preferences.setAppearance(choice);
        ASSERT_TRUE(test::settle(
            [&] { return shown.palette().color(QPalette::Base) == QApplication::palette().color(QPalette::Base); }));
    }

    /// `window` shown and exposed, for the appearances to arrive at.
    void showWindow() {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    test::TemporaryDirectory directory;
    QSettings settings{QString::fromStdString((directory.path() / "settings.ini").string()), QSettings::IniFormat};
    UserInterfacePreferences preferences{settings, [] { return std::string("en_US"); }};
    WorkbenchAppearance appearance{preferences};
    /// Fusion as the toolkit draws it, and the workbench's.
    const std::unique_ptr<QStyle> fusion{QStyleFactory::create(QStringLiteral("Fusion"))};
    WorkbenchFusionStyle ours;
    QWidget window;
};

// The greatest contrast against `background` among the pixels of the widget's left edge (three pixels in),
// along its middle half: where its outline is drawn.
double edgeContrast(const QImage& picture, const QColor& background) {
    double highest = 1;
    for (int y = picture.height() / 4; y < picture.height() * 3 / 4; ++y) {
        for (int x = 0; x < 3; ++x) highest = std::max(highest, contrast(picture.pixelColor(x, y), background));
    }
    return highest;
}

// The colour inside the widget (its edges left out) that stands farthest from `background`: its text.
QColor farthestInside(const QImage& picture, const QColor& background) {
    QColor farthest = background;
    for (int y = 4; y < picture.height() - 4; ++y) {
        for (int x = 6; x < picture.width() - 6; ++x) {
            const QColor colour = picture.pixelColor(x, y);
            if (contrast(colour, background) > contrast(farthest, background)) farthest = colour;
        }
    }
    return farthest;
}

TEST_F(WorkbenchFusionStyleTest, EveryEditableFieldShowsItsBoundsOnACardAndItsPlaceholderDimmed) {
    // A card of the base colour, as the panels' cards and the detail column are.
    QWidget card;
    card.setBackgroundRole(QPalette::Base);
    card.setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(&card);
    layout->setContentsMargins(12, 12, 12, 12);
    auto* line = new QLineEdit(&card);
    auto* lines = new QPlainTextEdit(&card);
    auto* rich = new QTextEdit(&card);
    line->setPlaceholderText(QStringLiteral("Filter Projects"));
    lines->setPlaceholderText(QStringLiteral("Explicit follow-up"));
    rich->setPlaceholderText(QStringLiteral("Review comment"));
    lines->setFixedHeight(60);
    rich->setFixedHeight(60);
    auto* stepper = new QSpinBox(&card);
    auto* editable = new QComboBox(&card);
    editable->setEditable(true);
    for (QWidget* field : std::initializer_list<QWidget*>{line, lines, rich, stepper, editable}) {
        layout->addWidget(field);
    }
    card.resize(320, 300);
    card.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&card));

    for (const auto choice : {UserInterfaceAppearance::light, UserInterfaceAppearance::dark}) {
        choose(choice, card);
        ASSERT_NE(qobject_cast<WorkbenchFusionStyle*>(QApplication::style()), nullptr);
        const QPalette palette = QApplication::palette();
        const QColor base = palette.color(QPalette::Base);
        for (QWidget* field : std::initializer_list<QWidget*>{line, lines, rich, stepper, editable}) {
            SCOPED_TRACE(std::string(enumName(choice)) + " " + field->metaObject()->className());
            const QImage picture = field->grab().toImage();
            EXPECT_GE(edgeContrast(picture, base), 2.5) << "the field's outline stands from the card";
        }
        for (QWidget* field : std::initializer_list<QWidget*>{line, lines, rich}) {
            SCOPED_TRACE(std::string(enumName(choice)) + " placeholder of " + field->metaObject()->className());
            const QColor drawn = farthestInside(field->grab().toImage(), base);
            const double placeholder = contrast(palette.color(QPalette::PlaceholderText), base);
            EXPECT_LE(contrast(drawn, base), placeholder + 0.3) << "no brighter than the placeholder colour";
            EXPECT_GE(contrast(drawn, base), placeholder * 0.7) << "drawn in it, antialiased";
            EXPECT_LT(contrast(drawn, base), contrast(palette.color(QPalette::Text), base) - 2) << "not as typed text";
        }
    }
}

// The button as the style draws it, with and without the keyboard focus.
QImage drawnButton(bool prominent, bool focused) {
    QStyleOptionButton option;
    option.rect = QRect(0, 0, 120, 32);
    option.text = QStringLiteral("Do Next");
    option.palette = QApplication::palette();
    option.state = QStyle::State_Enabled | QStyle::State_Raised | QStyle::State_Active;
    if (focused) option.state |= QStyle::State_HasFocus | QStyle::State_KeyboardFocusChange;
    if (prominent) option.features |= QStyleOptionButton::DefaultButton;
    QImage picture(option.rect.size(), QImage::Format_ARGB32_Premultiplied);
    picture.fill(option.palette.color(QPalette::Window));
    QPainter painter(&picture);
    QApplication::style()->drawControl(QStyle::CE_PushButton, &option, &painter);
    return picture;
}

int differingPixels(const QImage& one, const QImage& other) {
    int differing = 0;
    for (int y = 0; y < one.height(); ++y) {
        for (int x = 0; x < one.width(); ++x) differing += one.pixel(x, y) != other.pixel(x, y) ? 1 : 0;
    }
    return differing;
}

// The pixels of `one` that stand at least 3:1 from those of `other` in their place.
int standingPixels(const QImage& one, const QImage& other) {
    int standing = 0;
    for (int y = 0; y < one.height(); ++y) {
        for (int x = 0; x < one.width(); ++x) standing += contrast(one.pixelColor(x, y), other.pixelColor(x, y)) >= 3;
    }
    return standing;
}

TEST_F(WorkbenchFusionStyleTest, AProminentButtonShowsTheKeyboardFocusAsEveryOtherButton) {
    ASSERT_NO_FATAL_FAILURE(showWindow());
    for (const auto choice : {UserInterfaceAppearance::light, UserInterfaceAppearance::dark}) {
        SCOPED_TRACE(std::string(enumName(choice)));
        choose(choice, window);
        const int plain = differingPixels(drawnButton(false, false), drawnButton(false, true));
        const int prominent = differingPixels(drawnButton(true, false), drawnButton(true, true));
        EXPECT_GT(plain, 100) << "a button's focus shows around it";
        EXPECT_GT(prominent, 100) << "and a prominent button's too";
    }
}

// A focused button and the default button are marked differently: the default one keeps its outline of the accent,
// and the focus is a ring of its own, also on the default button.
TEST_F(WorkbenchFusionStyleTest, TheFocusMarkAndTheDefaultButtonsOutlineLookDifferent) {
    ASSERT_NO_FATAL_FAILURE(showWindow());
    for (const auto choice : {UserInterfaceAppearance::light, UserInterfaceAppearance::dark}) {
        SCOPED_TRACE(std::string(enumName(choice)));
        choose(choice, window);
        const QImage focused = drawnButton(false, true);
        const QImage byDefault = drawnButton(true, false);
        // Fusion tints the default button's face a little: the focus must stand 3:1 from its drawing, not just differ.
        EXPECT_GT(standingPixels(focused, byDefault), 100) << "a focused button looks like the default one";
        EXPECT_GT(standingPixels(drawnButton(true, true), byDefault), 100) << "the default button shows the focus";
        EXPECT_GT(differingPixels(byDefault, drawnButton(false, false)), 100) << "the default button is marked";
    }
}

// The focus rectangle the style draws around a tool button, an item or a label stands 3:1 from the window around
// it, two pixels wide, in both appearances (Fusion's own is a faint tint of the accent, about 1.2:1 on the dark
// window).
TEST_F(WorkbenchFusionStyleTest, TheFocusRectangleStandsThreeToOneFromTheWindow) {
    ASSERT_NO_FATAL_FAILURE(showWindow());
    for (const auto choice : {UserInterfaceAppearance::light, UserInterfaceAppearance::dark}) {
        SCOPED_TRACE(std::string(enumName(choice)));
        choose(choice, window);
        QStyleOptionFocusRect option;
        option.rect = QRect(0, 0, 60, 24);
        option.palette = QApplication::palette();
        option.state = QStyle::State_Enabled | QStyle::State_HasFocus | QStyle::State_KeyboardFocusChange;
        const QColor background = option.palette.color(QPalette::Window);
        QImage picture(option.rect.size(), QImage::Format_ARGB32_Premultiplied);
        picture.fill(background);
        {
            QPainter painter(&picture);
            QApplication::style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter);
        }
        for (const int x : {0, 1}) {
            EXPECT_GE(contrast(picture.pixelColor(x, 12), background), 3.0) << "column " << x;
            EXPECT_GE(contrast(picture.pixelColor(30, x), background), 3.0) << "row " << x;
        }
        EXPECT_EQ(picture.pixelColor(30, 12), background) << "a ring, not a tint over the whole";
    }
}

// A text field and a text editor with the focus show a ring of the accent two pixels wide, on a card of the base
// colour; without it, the field's outline alone.
TEST_F(WorkbenchFusionStyleTest, AFocusedTextFieldShowsARingOfTheAccentTwoPixelsWide) {
    QWidget card;
    card.setBackgroundRole(QPalette::Base);
    card.setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(&card);
    auto* line = new QLineEdit(&card);
    auto* lines = new QPlainTextEdit(&card);
    lines->setFixedHeight(60);
    layout->addWidget(line);
    layout->addWidget(lines);
    card.resize(320, 160);
    card.show();
    card.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&card));
    for (const auto choice : {UserInterfaceAppearance::light, UserInterfaceAppearance::dark}) {
        choose(choice, card);
        const QColor base = QApplication::palette().color(QPalette::Base);
        for (QWidget* field : std::initializer_list<QWidget*>{line, lines}) {
            SCOPED_TRACE(std::string(enumName(choice)) + " " + field->metaObject()->className());
            field->clearFocus();
            const QImage without = field->grab().toImage();
            field->setFocus();
            ASSERT_TRUE(field->hasFocus());
            const QImage with = field->grab().toImage();
            const int middle = with.height() / 2;
            for (const int x : {0, 1}) {
                EXPECT_GE(contrast(with.pixelColor(x, middle), base), 3.0) << "the ring's column " << x;
            }
            EXPECT_LT(contrast(without.pixelColor(1, middle), base), 1.5) << "no ring without the focus";
        }
    }
}

// A picker, stepper or slider given the focus by a click (the window's keyboard has moved no focus yet) shows it, as
// it then takes the wheel; in both appearances.
TEST_F(WorkbenchFusionStyleTest, APickerStepperOrSliderClickedShowsTheFocus) {
    auto* layout = new QVBoxLayout(&window);
    auto* outside = new QLineEdit(&window);
    auto* picker = new QComboBox(&window);
    picker->addItems({QStringLiteral("Auto"), QStringLiteral("deepseek-reasoner")});
    auto* stepper = new QSpinBox(&window);
    auto* slider = new QSlider(Qt::Horizontal, &window);
    for (QWidget* each : std::initializer_list<QWidget*>{outside, picker, stepper, slider}) layout->addWidget(each);
    window.resize(320, 200);
    ASSERT_NO_FATAL_FAILURE(showWindow());
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ASSERT_FALSE(window.testAttribute(Qt::WA_KeyboardFocusChange));
    for (const auto choice : {UserInterfaceAppearance::light, UserInterfaceAppearance::dark}) {
        choose(choice, window);
        for (QWidget* control : std::initializer_list<QWidget*>{picker, stepper, slider}) {
            SCOPED_TRACE(std::string(enumName(choice)) + " " + control->metaObject()->className());
            outside->setFocus(Qt::MouseFocusReason);
            const QImage without = control->grab().toImage();
            control->setFocus(Qt::MouseFocusReason);
            ASSERT_TRUE(control->hasFocus());
            EXPECT_GT(differingPixels(control->grab().toImage(), without), 60);
        }
    }
    EXPECT_FALSE(window.testAttribute(Qt::WA_KeyboardFocusChange));
}

// A text editor's frame is wider in the workbench's Fusion: a vertical field as high as its lines still shows them
// all without a scroll bar, made in an appearance and after a change of appearance, in the application's font and
// in the Chinese interface's (whose lines are laid out a pixel higher than its line spacing).
TEST_F(WorkbenchFusionStyleTest, AVerticalFieldShowsTheLinesItIsHighForWithoutAScrollBar) {
    auto* layout = new QVBoxLayout(&window);
    window.resize(400, 300);
    ASSERT_NO_FATAL_FAILURE(showWindow());
    std::vector<QFont> fonts{QApplication::font()};
    const QString chinese = QStringLiteral("Noto Sans CJK SC");
    if (QFontDatabase::hasFamily(chinese)) fonts.emplace_back(chinese, QApplication::font().pointSize());
    std::vector<WorkbenchTextField*> fields;
    for (const auto choice : {UserInterfaceAppearance::light, UserInterfaceAppearance::dark}) {
        choose(choice, window);
        // Made in this appearance, as a panel makes its fields.
        auto* made = new WorkbenchTextField("Review comment", WorkbenchTextField::Axis::vertical, &window);
        made->setLineRange(1, 3);
        layout->addWidget(made);
        made->show();
        fields.push_back(made);
        for (WorkbenchTextField* field : fields) {
            auto* editor = qobject_cast<QPlainTextEdit*>(field->editor());
            ASSERT_NE(editor, nullptr);
            for (const QFont& font : fonts) {
                field->setFont(font);
                for (const char* text : {"one", "one\ntwo", "one\ntwo\nthree"}) {
                    SCOPED_TRACE(std::string(enumName(choice)) + " " + font.family().toStdString() + " " + text);
                    field->setText(QString::fromLatin1(text));
                    QCoreApplication::processEvents();
                    EXPECT_EQ(field->shownLines(), static_cast<int>(QString::fromLatin1(text).count(u'\n')) + 1);
                    EXPECT_EQ(editor->verticalScrollBar()->maximum(), 0) << "the editor scrolls";
                }
            }
        }
    }
}

class ShownGroupBox : public QGroupBox {
public:
    using QGroupBox::initStyleOption;
    using QGroupBox::QGroupBox;
};

// The group box as `style` draws it whole (its title and check box too), onto the window's colour.
QImage drawnGroupBox(const QStyle& style, ShownGroupBox& box) {
    QStyleOptionGroupBox option;
    box.initStyleOption(&option);
    QImage picture(box.size(), QImage::Format_ARGB32_Premultiplied);
    picture.fill(option.palette.color(QPalette::Window));
    QPainter painter(&picture);
    style.drawComplexControl(QStyle::CC_GroupBox, &option, &painter, &box);
    return picture;
}

// Where a drawing on `background` has its outermost drawn pixels: the first and last rows drawn along the column at
// three quarters of the width (clear of a title), the first and last columns drawn along the row between those.
QRect drawnBounds(const QImage& picture, const QColor& background) {
    const auto drawn = [&](int x, int y) { return picture.pixelColor(x, y) != background; };
    const int column = picture.width() * 3 / 4;
    int top = 0;
    while (top < picture.height() && !drawn(column, top)) ++top;
    int bottom = picture.height() - 1;
    while (bottom > top && !drawn(column, bottom)) --bottom;
    const int row = (top + bottom) / 2;
    int left = 0;
    while (left < picture.width() && !drawn(left, row)) ++left;
    int right = picture.width() - 1;
    while (right > left && !drawn(right, row)) --right;
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

// The style draws a group box's frame itself, not from Fusion's picture: below the title and the check box where
// Fusion lays them out, nearer the top without either, always holding the contents; a faint card a shade darker than
// the window, inside a hairline darker than the window in the light appearance and lighter in the dark one. A
// disabled box keeps the same frame.
TEST_F(WorkbenchFusionStyleTest, AGroupBoxsFrameIsAFaintSunkenCardBelowItsTitle) {
    struct Case {
        const char* name;
        const char* title;
        bool checkable;
        bool enabled;
    };
    const Case cases[] = {
        {"titled", "Scope", false, true},    {"untitled", "", false, true},
        {"checkable", "Scope", true, true},  {"checkable, untitled", "", true, true},
        {"disabled", "Scope", false, false},
    };
    auto* layout = new QVBoxLayout(&window);
    std::vector<ShownGroupBox*> boxes;
    for (const auto& c : cases) {
        auto* box = new ShownGroupBox(QString::fromLatin1(c.title), &window);
        box->setCheckable(c.checkable);
        box->setEnabled(c.enabled);
        box->setFixedSize(240, 120);
        layout->addWidget(box);
        boxes.push_back(box);
    }
    ASSERT_NO_FATAL_FAILURE(showWindow());
    for (const auto choice : {UserInterfaceAppearance::light, UserInterfaceAppearance::dark}) {
        choose(choice, window);
        const QStyle* style = QApplication::style();
        ASSERT_NE(qobject_cast<const WorkbenchFusionStyle*>(style), nullptr);
        const QColor windowColour = QApplication::palette().color(QPalette::Window);
        const bool dark = choice == UserInterfaceAppearance::dark;
        QImage enabledTitled;
        for (std::size_t index = 0; index < std::size(cases); ++index) {
            const Case& c = cases[index];
            SCOPED_TRACE(std::string(enumName(choice)) + " " + c.name);
            ShownGroupBox& box = *boxes[index];
            const QImage shown = drawnGroupBox(*style, box);
            const QRect frame = drawnBounds(shown, windowColour);
            EXPECT_EQ(frame, QRect(QPoint(0, frame.top()), QPoint(239, 119))) << "the frame spans the box below it";
            // Where Fusion lays out the title, the check box and the contents.
            QStyleOptionGroupBox option;
            box.initStyleOption(&option);
            const auto part = [&](QStyle::SubControl control) {
                return style->subControlRect(QStyle::CC_GroupBox, &option, control, &box);
            };
            if (!box.title().isEmpty()) {
                EXPECT_GT(frame.top(), part(QStyle::SC_GroupBoxLabel).bottom()) << "below the title";
            }
            if (box.isCheckable()) {
                EXPECT_GT(frame.top(), part(QStyle::SC_GroupBoxCheckBox).bottom()) << "below the check box";
            }
            EXPECT_LT(frame.top(), part(QStyle::SC_GroupBoxContents).top()) << "the frame holds the contents";

            const int column = shown.width() * 3 / 4;
            const QColor edge = shown.pixelColor(column, frame.top());
            const QColor side = shown.pixelColor(0, (frame.top() + frame.bottom()) / 2);
            const QColor inside = shown.pixelColor(column, (frame.top() + frame.bottom()) / 2);
            for (const QColor& line : {edge, side, shown.pixelColor(column, frame.bottom())}) {
                EXPECT_EQ(line.lightness() > windowColour.lightness(), dark) << "the hairline";
                EXPECT_GT(contrast(line, windowColour), 1.05) << "the hairline shows";
                EXPECT_LT(contrast(line, windowColour), 1.6) << "faintly";
            }
            EXPECT_LT(inside.lightness(), windowColour.lightness()) << "the card is sunken";
            EXPECT_LT(contrast(inside, windowColour), 1.1) << "faintly";

            if (c.enabled && !c.checkable && !std::string(c.title).empty()) enabledTitled = shown;
            if (!c.enabled) {
                ASSERT_FALSE(enabledTitled.isNull());
                EXPECT_EQ(shown.copy(0, frame.top(), shown.width(), shown.height() - frame.top()),
                          enabledTitled.copy(0, frame.top(), shown.width(), shown.height() - frame.top()))
                    << "the same frame as an enabled box";
            }
        }
    }
}

class ShownScrollBar : public QScrollBar {
public:
    using QScrollBar::initStyleOption;
    using QScrollBar::QScrollBar;
};

// A scroll bar taller than a band of the raster painter's fills is drawn band by band: it comes out as Fusion
// draws it whole, tall or long, with its handle at either end or between, on screens of one, two and a fraction of
// device pixels a point, in both appearances.
TEST_F(WorkbenchFusionStyleTest, ATallScrollBarIsFusionsOwn) {
    ASSERT_NO_FATAL_FAILURE(showWindow());
    struct Case {
        const char* name;
        Qt::Orientation orientation;
        QSize size;
        int value;
    };
    const Case cases[] = {
        {"tall, at the top", Qt::Vertical, {14, 900}, 0},
        {"tall, between", Qt::Vertical, {14, 900}, 437},
        {"tall, at the end", Qt::Vertical, {14, 901}, 1000},
        {"one band and a line", Qt::Vertical, {14, 65}, 500},
        {"long", Qt::Horizontal, {900, 14}, 250},
    };
    for (const auto choice : {UserInterfaceAppearance::light, UserInterfaceAppearance::dark}) {
        choose(choice, window);
        for (const auto& c : cases) {
            for (const qreal ratio : {1.0, 1.25, 1.5, 2.0}) {
                SCOPED_TRACE(std::string(enumName(choice)) + " " + c.name + " at " + std::to_string(ratio));
                // Drawn by the style straight into a picture of that many device pixels a point, as into a
                // window's backing store on such a screen.
                const auto drawn = [&](QStyle* style) {
                    ShownScrollBar bar(c.orientation);
                    bar.setStyle(style);
                    bar.setRange(0, 1000);
                    bar.setPageStep(300);
                    bar.setValue(c.value);
                    bar.resize(c.size);
                    QStyleOptionSlider option;
                    bar.initStyleOption(&option);
                    // As the bar's own drawing asks for them.
                    option.subControls = QStyle::SC_All;
                    QImage picture(c.size * ratio, QImage::Format_ARGB32_Premultiplied);
                    picture.setDevicePixelRatio(ratio);
                    picture.fill(Qt::transparent);
                    QPainter painter(&picture);
                    style->drawComplexControl(QStyle::CC_ScrollBar, &option, &painter, &bar);
                    painter.end();
                    return picture;
                };
                const QImage expected = drawn(fusion.get());
                const QImage shown = drawn(&ours);
                QImage empty(shown.size(), shown.format());
                empty.fill(Qt::transparent);
                EXPECT_EQ(differingPixels(shown, expected), 0);
                EXPECT_GT(differingPixels(shown, empty), 0) << "a bar was drawn";
            }
        }
    }
}

// The extension arrow of a menu or tool bar is read when first drawn; it is Fusion's, at every size, in each
// direction of the layout.
TEST_F(WorkbenchFusionStyleTest, TheExtensionArrowIsFusionsOwn) {
    for (const auto direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        QApplication::setLayoutDirection(direction);
        for (const auto arrow :
             {QStyle::SP_ToolBarHorizontalExtensionButton, QStyle::SP_ToolBarVerticalExtensionButton}) {
            SCOPED_TRACE(std::to_string(direction) + " " + std::to_string(arrow));
            const QIcon expected = fusion->standardIcon(arrow);
            const QIcon shown = ours.standardIcon(arrow);
            QApplication::setLayoutDirection(Qt::LeftToRight);
            EXPECT_FALSE(shown.isNull());
            EXPECT_EQ(shown.availableSizes(), expected.availableSizes());
            for (const int size : {12, 16, 32}) {
                EXPECT_EQ(shown.actualSize(QSize(size, size)), expected.actualSize(QSize(size, size))) << size;
                const QImage drawn = shown.pixmap(size).toImage();
                EXPECT_FALSE(drawn.isNull());
                EXPECT_EQ(drawn, expected.pixmap(size).toImage()) << size;
            }
            QApplication::setLayoutDirection(direction);
        }
    }
    QApplication::setLayoutDirection(Qt::LeftToRight);
}

}  // namespace
