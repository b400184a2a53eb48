/*
 * Controls are built inside a window with a Chinese locale, and their shown texts are read back to
 * check translation, retranslation after a locale change, and text that must stay as written.
 * Tests that read laid-out positions or send keys show the window first and wait until it is
 * exposed. The SystemSymbolTheme tests use no window: they change Qt's icon theme settings, which
 * the whole process shares, and put them back at the end. Signal spies check that pickers and text
 * fields announce what the user does and not what the program sets.
 */
#include "interface/SectionPanel.hpp"
#include "interface/StatusRow.hpp"
#include "interface/SymbolImage.hpp"
#include "interface/SystemSymbol.hpp"
#include "interface/WorkbenchButton.hpp"
#include "interface/WorkbenchGroupBox.hpp"
#include "interface/WorkbenchLabel.hpp"
#include "interface/WorkbenchPicker.hpp"
#include "interface/WorkbenchSecureField.hpp"
#include "interface/WorkbenchText.hpp"
#include "interface/WorkbenchTextField.hpp"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace tolvarine;

namespace {

// A window whose locale every control inside inherits, as the application's windows do.
class LocalizedWindowTest : public testing::Test {
protected:
    // The locale is set before any control exists, so a control takes up Chinese when it is made
    // as a child of the window. Each test gets a new fixture and so starts in Chinese again,
    // whatever the last one switched to.
    void SetUp() override { window.setLocale(QLocale(QStringLiteral("zh-Hans"))); }
    // Qt passes the new locale on to children that have not set their own. The tests read texts
    // straight after this call without running the event loop, so controls must retranslate during
    // it.
    void switchTo(const char* identifier) { window.setLocale(QLocale(QString::fromLatin1(identifier))); }

    // Owns the controls the tests make with new: Qt deletes children with their parent, so no test
    // deletes them itself.
    QWidget window;
};

// Covers visible texts, placeholders and accessible names, since a control may hold the same text
// in several places and each must follow the locale.
TEST_F(LocalizedWindowTest, ControlsTranslateForTheWindowsLocaleAndFollowItsChanges) {
    auto* cancel = new WorkbenchButton("Cancel", WorkbenchButton::Role::cancel, nullptr, &window);
    auto* unknown = new WorkbenchText("Not an interface text", &window);
    auto* group = new WorkbenchGroupBox("Context Evidence", &window);
    auto* secret = new WorkbenchSecureField("Secret", &window);
    auto* field = new WorkbenchTextField("Notes", WorkbenchTextField::Axis::horizontal, &window);
    EXPECT_EQ(cancel->text(), "取消");
    // A text with no translation is shown as it was given, in Chinese as in English.
    EXPECT_EQ(unknown->text(), "Not an interface text");
    EXPECT_EQ(group->title(), "上下文证据");
    EXPECT_EQ(secret->placeholderText(), "密钥");
    EXPECT_EQ(qobject_cast<QLineEdit*>(field->editor())->placeholderText(), "备注");
    EXPECT_EQ(field->editor()->accessibleName(), "备注");
    EXPECT_EQ(secret->accessibleName(), "密钥");

    switchTo("en");
    EXPECT_EQ(cancel->text(), "Cancel");
    EXPECT_EQ(unknown->text(), "Not an interface text");
    EXPECT_EQ(group->title(), "Context Evidence");
    EXPECT_EQ(secret->placeholderText(), "Secret");
    EXPECT_EQ(qobject_cast<QLineEdit*>(field->editor())->placeholderText(), "Notes");
    EXPECT_EQ(field->editor()->accessibleName(), "Notes");

    // Traditional Chinese is not the interface's Chinese.
    switchTo("zh_TW");
    EXPECT_EQ(cancel->text(), "Cancel");
    // The region alone is enough here: Qt resolves zh_CN to the Simplified script, so it gives the
    // same texts as zh-Hans.
    switchTo("zh_CN");
    EXPECT_EQ(cancel->text(), "取消");
    // A control made after the change translates for the locale it joins.
    auto* late = new WorkbenchText("Ready", &window);
    EXPECT_EQ(late->text(), "就绪");
}

// Characters that Qt widgets may read as markup or as a shortcut mark must reach the user as plain
// characters.
TEST_F(LocalizedWindowTest, TextsStayPlainAndAmpersandsStayCharacters) {
    auto* text = new WorkbenchText("<b>Ready</b> & <a href='x'>y</a>", &window);
    // With Qt's automatic format, a label would take this text for rich text and show a bold word
    // and a link. PlainText keeps the tags visible.
    EXPECT_EQ(text->textFormat(), Qt::PlainText);
    EXPECT_EQ(text->text(), "<b>Ready</b> & <a href='x'>y</a>");
    bool pressed = false;
    auto* button = new WorkbenchButton(
        "Q&A", [&] { pressed = true; }, &window);
    // In a button's text Qt takes a single "&" as the mark of a shortcut letter and "&&" as one
    // ampersand, so the stored "Q&&A" is seen as "Q&A".
    EXPECT_EQ(button->text(), "Q&&A");
    button->click();
    EXPECT_TRUE(pressed);
    auto* secret = new WorkbenchSecureField("Secret", &window);
    EXPECT_EQ(secret->echoMode(), QLineEdit::Password);
}

// The value goes through translation like the label, so a known word such as "running" changes
// while a version string passes through unaltered.
TEST_F(LocalizedWindowTest, StatusRowsTranslateVocabularyButNotNumbers) {
    auto* status = new StatusRow("Status", "running", &window);
    auto* version = new StatusRow("Version", "v0.38.1 (81)", &window);
    EXPECT_EQ(status->label()->text(), "状态");
    EXPECT_EQ(status->value()->text(), "运行中");
    EXPECT_EQ(version->label()->text(), "版本");
    EXPECT_EQ(version->value()->text(), "v0.38.1 (81)");
    // A value set later is translated too, not only the one given to the constructor.
    status->setValue("completed");
    EXPECT_EQ(status->value()->text(), "已完成");

    window.resize(400, 200);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(status);
    layout->addWidget(version);
    window.show();
    // Positions are read only after the window is exposed, because the layout has then placed the
    // rows and their labels.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Label at the leading edge, value at the trailing edge.
    EXPECT_LT(status->label()->geometry().right(), status->value()->geometry().left());
    // QRect::right() is x + width - 1, so a value flush with the edge of a row 380 wide ends at
    // 379. The bound of width - 2 leaves one pixel of tolerance.
    EXPECT_GE(status->value()->geometry().right(), status->width() - 2);
    EXPECT_EQ(status->label()->foregroundRole(), QPalette::PlaceholderText);
}

// The window is painted red and the panel blue, so the colour of a single pixel tells which of the
// two drew it.
TEST_F(LocalizedWindowTest, APanelWithNoContentStillShowsItsTitlePaddingAndBackground) {
    QPalette outside = window.palette();
    outside.setColor(QPalette::Window, Qt::red);
    window.setPalette(outside);
    window.setAutoFillBackground(true);
    auto* panel = new SectionPanel("Run Control", "terminal", &window);
    QPalette inside = panel->palette();
    inside.setColor(QPalette::Window, Qt::blue);
    panel->setPalette(inside);
    EXPECT_EQ(panel->titleLabel()->title()->text(), "运行控制");
    EXPECT_EQ(panel->layout()->contentsMargins(), QMargins(14, 14, 14, 14));
    EXPECT_EQ(panel->layout()->spacing(), 10);
    panel->resize(panel->sizeHint());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // 28 is the top and bottom padding of 14 each, so a title 20 high needs a panel at least 48
    // high.
    EXPECT_GE(panel->height(), panel->titleLabel()->sizeHint().height() + 28);

    // The window is grabbed, not the panel alone, so that what shows behind the panel's corners is
    // in the image as well.
    const QImage image = window.grab(panel->geometry()).toImage();
    // Three pixels above the bottom lies in the 14 pixel padding, clear of the title, so only the
    // panel's background can be there.
    EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() - 3), QColor(Qt::blue));
    // The corner lies outside the rounded outline.
    EXPECT_EQ(image.pixelColor(0, 0), QColor(Qt::red));
    switchTo("en");
    EXPECT_EQ(panel->titleLabel()->title()->text(), "Run Control");
}

// Qt names the base theme "hicolor" when no desktop names one; a theme the desktop chose is kept.
TEST(SystemSymbolTheme, TheBaseThemeGivesWayAndADesktopsThemeIsKept) {
    // The theme name belongs to the whole process, so it is kept here and restored at the end for
    // the tests that run later.
    const QString before = QIcon::themeName();
    const struct {
        const char* named;
        const char* kept;
    } cases[] = {{"", "Adwaita"}, {"hicolor", "Adwaita"}, {"breeze", "breeze"}, {"Adwaita", "Adwaita"}};
    for (const auto& c : cases) {
        QIcon::setThemeName(QString::fromLatin1(c.named));
        SystemSymbol::ensureIconTheme();
        EXPECT_EQ(QIcon::themeName(), QString::fromLatin1(c.kept)) << c.named;
    }
    QIcon::setThemeName(before);
}

// A symbol is drawn from the theme's scalable image, from the folder the theme's index lists first; a theme without
// scalable folders is left to the toolkit's own lookup.
TEST(SystemSymbolTheme, SymbolsAreDrawnFromTheFirstScalableFolderTheIndexLists) {
    // The folder and the themes written into it are removed when this object goes out of scope.
    QTemporaryDir icons;
    ASSERT_TRUE(icons.isValid());
    const auto write = [&](const QString& path, const QByteArray& content) {
        // QFile does not create missing folders, so the path down to the file is made first.
        QDir(icons.path()).mkpath(QFileInfo(icons.filePath(path)).path());
        QFile file(icons.filePath(path));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    };
    // The width marks which file was drawn: 16 fills the whole 16 by 16 image, 8 only its left
    // half.
    const auto svg = [](int width) {
        return QByteArrayLiteral("<svg xmlns='http://www.w3.org/2000/svg' width='16' height='16'><rect width='") +
               QByteArray::number(width) + QByteArrayLiteral("' height='16' fill='#000'/></svg>");
    };
    // The index lists scalable/status before scalable/actions, and both hold the symbol. The fixed
    // folder comes before them but gets no file in this theme.
    write(QStringLiteral("Scalable/index.theme"),
          "[Icon Theme]\nName=Scalable\nDirectories=16x16/actions,scalable/status,scalable/actions\n\n"
          "[16x16/actions]\nSize=16\nType=Fixed\n\n[scalable/status]\nSize=16\nType=Scalable\n\n"
          "[scalable/actions]\nSize=16\nType=Scalable\n");
    write(QStringLiteral("Scalable/scalable/actions/object-select-symbolic.svg"), svg(16));
    // The half-width image goes into the folder listed first, so an empty right half shows that
    // the index's order was followed.
    write(QStringLiteral("Scalable/scalable/status/object-select-symbolic.svg"), svg(8));
    write(QStringLiteral("Fixed/index.theme"),
          "[Icon Theme]\nName=Fixed\nDirectories=16x16/actions\n\n"
          "[16x16/actions]\nSize=16\nType=Fixed\n");
    write(QStringLiteral("Fixed/16x16/actions/object-select-symbolic.svg"), svg(16));

    const QStringList searchPaths = QIcon::themeSearchPaths();
    const QString theme = QIcon::themeName();
    // The search paths are replaced, not extended, so that themes installed on the machine do not
    // supply the image instead.
    QIcon::setThemeSearchPaths({icons.path()});
    // Sets the theme, then asks for the icon anew. At a pixel ratio of 1 the 16 by 16 image
    // matches the SVG's units, so the pixel positions below can be read as SVG coordinates.
    const auto drawn = [](const char* themeName) {
        QIcon::setThemeName(QString::fromLatin1(themeName));
        return SystemSymbol::icon("checkmark").pixmap(QSize(16, 16), 1.0).toImage();
    };
    const QImage first = drawn("Scalable");
    ASSERT_FALSE(first.isNull());
    EXPECT_GT(first.pixelColor(2, 8).alpha(), 0) << "the left half is drawn";
    // The 8-wide shape covers columns 0 to 7, so column 2 is drawn and column 13 is clear. The
    // 16-wide shape from the other folder would have filled both.
    EXPECT_EQ(first.pixelColor(13, 8).alpha(), 0) << "from the folder listed first, not the other";
    const QImage fixed = drawn("Fixed");
    ASSERT_FALSE(fixed.isNull()) << "the toolkit's lookup found the fixed-size image";
    EXPECT_GT(fixed.pixelColor(13, 8).alpha(), 0);
    // Both settings are shared by the process and must go back, or later tests would look for
    // symbols in a folder that no longer exists.
    QIcon::setThemeSearchPaths(searchPaths);
    QIcon::setThemeName(theme);
}

TEST_F(LocalizedWindowTest, SymbolsComeFromTheIconThemeWithATextFallback) {
    SystemSymbol::ensureIconTheme();
    for (const char* name :
         {"person.crop.circle.fill", "character.bubble", "circle.lefthalf.filled", "arrow.triangle.2.circlepath",
          "checkmark", "exclamationmark.triangle", "terminal", "square.and.pencil"}) {
        EXPECT_FALSE(SystemSymbol::icon(name).isNull()) << name;
        EXPECT_FALSE(SystemSymbol::fallbackText(name).isEmpty()) << name;
    }
    // The "no.such." prefix matters: watchForUnknownSymbols in the test main ignores warnings
    // about such names, while a warning about any other unknown name fails the run at its end.
    EXPECT_TRUE(SystemSymbol::icon("no.such.symbol").isNull());
    auto* label = new WorkbenchLabel("Language", "character.bubble", &window);
    // The symbol is a square as high as a line of the label's font. The image counts device pixels
    // and the size hint logical ones: with a line of 17 and a ratio of 2, the image is 34 by 34
    // and the hint stays 17 by 17.
    const int line = label->icon()->fontMetrics().height();
    EXPECT_EQ(label->icon()->image().size(), QSize(line, line) * label->icon()->devicePixelRatio());
    EXPECT_EQ(label->icon()->sizeHint(), QSize(line, line));
    EXPECT_TRUE(label->icon()->text().isEmpty());
    auto* unknown = new WorkbenchLabel("Language", "no.such.symbol", &window);
    EXPECT_FALSE(unknown->icon()->hasImage());
    EXPECT_TRUE(unknown->icon()->image().isNull());

    // The image is drawn when the label is painted, in its tint, and again in a new one.
    const auto tintedPixels = [](QWidget& widget, const QColor& tint) {
        // grab() paints the widget at once, so the window need not be shown.
        const QImage drawn = widget.grab().toImage();
        int count = 0;
        for (int y = 0; y < drawn.height(); ++y) {
            // Only exact matches count. Smoothed edge pixels blend with the background and are
            // missed, which is why the checks ask for more than zero and not for a fixed number.
            for (int x = 0; x < drawn.width(); ++x) count += drawn.pixelColor(x, y) == tint ? 1 : 0;
        }
        return count;
    };
    auto* image = new SymbolImage(&window);
    image->setSymbol("checkmark", QColor(200, 0, 0));
    image->resize(image->sizeHint());
    EXPECT_GT(tintedPixels(*image, QColor(200, 0, 0)), 0);
    image->setSymbol("checkmark", QColor(0, 0, 200));
    // No pixel of the old tint may remain, so the new colour must replace the first drawing and
    // not be laid over it.
    EXPECT_EQ(tintedPixels(*image, QColor(200, 0, 0)), 0);
    EXPECT_GT(tintedPixels(*image, QColor(0, 0, 200)), 0);
    // A shape of a scaled screen is tinted whole, not in its top left quarter.
    QPixmap square(8, 8);
    square.fill(Qt::black);
    // At a ratio of 2 the 8 by 8 pixels measure 4 by 4 in logical units, the case in which mixing
    // up the two would tint only a quarter.
    square.setDevicePixelRatio(2);
    const QPixmap tinted = SystemSymbol::tinted(square, Qt::red);
    EXPECT_EQ(tinted.devicePixelRatio(), 2);
    // Pixel (7, 7) is the last one of the bottom right quarter, so it turns red only if the tint
    // reached the whole shape.
    EXPECT_EQ(tinted.toImage().pixelColor(7, 7), QColor(Qt::red));
    EXPECT_EQ(label->title()->text(), "语言");
}

// Setting the value from the program must stay silent; otherwise a model that updates the picker
// would get its own change back as a user's choice.
TEST_F(LocalizedWindowTest, PickersShowTheModelsValueAndAnnounceOnlyTheUsersChoice) {
    auto* picker = new WorkbenchPicker("Appearance", &window);
    picker->addOption("Follow System", 0);
    picker->addOption("Light", 1);
    picker->addOption("Dark", 2);
    EXPECT_EQ(picker->label()->text(), "外观");
    EXPECT_EQ(picker->comboBox()->itemText(2), "深色");
    QSignalSpy selected(picker, &WorkbenchPicker::selected);
    picker->setCurrentValue(1);
    EXPECT_EQ(picker->currentValue(), 1);
    EXPECT_EQ(selected.count(), 0);

    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    picker->comboBox()->setFocus();
    // Down moves the focused box from "Light" to "Dark", as a user at the keyboard would, and this
    // must be announced exactly once.
    QTest::keyClick(picker->comboBox(), Qt::Key_Down);
    // An ASSERT, because front() on an empty spy is undefined.
    ASSERT_EQ(selected.count(), 1);
    EXPECT_EQ(selected.front().front(), 2);

    switchTo("en_GB");
    EXPECT_EQ(picker->label()->text(), "Appearance");
    EXPECT_EQ(picker->comboBox()->itemText(0), "Follow System");
    // Retranslating the options keeps the user's choice.
    EXPECT_EQ(picker->currentValue(), 2);
}

// A picker given less width than its label and its options side by side (a grid of fields narrower than the
// two, a Chinese label) puts the label above the options, which keep the width their longest title needs: the
// title shows whole, never cut at the picker's edge. With room it is one line as before; options that expand
// take what the label leaves, and a hidden label leaves them the whole width.
TEST_F(LocalizedWindowTest, APickerTooNarrowForItsLabelBesideItsOptionsPutsTheLabelAbove) {
    switchTo("en");
    window.resize(600, 400);
    auto* picker = new WorkbenchPicker("Provider", &window);
    picker->addOption("openRouterCompatible", 0);
    picker->addOption("openAI", 1);
    picker->setCurrentValue(0);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QComboBox* options = picker->comboBox();
    // Both widths come from the widgets themselves, since they depend on the font: `needed` is the
    // least the options take, `beside` the least at which label and options fit on one line.
    const int needed = options->minimumSizeHint().width();
    const int beside = picker->minimumSizeHint().width();
    // What remains after both widths is the gap between the two, so `beside` must be larger than
    // their sum.
    ASSERT_GT(beside, needed + picker->label()->sizeHint().width());
    const auto laidOutAt = [&](int width) {
        // The picker's height depends on its width, so it is asked for at each one. Posted layout
        // requests are then delivered and the layout activated, so that the positions read next
        // belong to the new size.
        picker->setGeometry(0, 0, width, picker->heightForWidth(width));
        QCoreApplication::sendPostedEvents();
        picker->layout()->activate();
    };

    // One pixel less than the one-line width must already stack the two, and at exactly `needed`
    // the options still get their full width.
    for (const int width : {beside - 1, needed + 20, needed}) {
        laidOutAt(width);
        EXPECT_GE(options->width(), needed) << width;
        EXPECT_LE(picker->label()->geometry().bottom(), options->y()) << "the label above, at " << width;
        // The last pixel row of the picker is height - 1, so this fails if heightForWidth left out
        // one of the stacked parts.
        EXPECT_LE(options->geometry().bottom(), picker->height() - 1) << width;
    }
    for (const int width : {beside, beside + 100}) {
        laidOutAt(width);
        // On one line the height is the taller of the two parts, not their sum.
        EXPECT_EQ(picker->height(), std::max(picker->label()->sizeHint().height(), options->sizeHint().height()));
        EXPECT_EQ(options->geometry().right(), width - 1) << "at the right, at " << width;
        EXPECT_EQ(options->width(), options->sizeHint().width()) << width;
        EXPECT_LT(picker->label()->geometry().right(), options->x()) << width;
    }
    options->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    laidOutAt(beside + 100);
    // `beside - needed` is what the label and the gap take. With needed 180 and beside 250 that is
    // 70, so a picker 350 wide leaves 280 for the options.
    EXPECT_EQ(options->width(), beside + 100 - (beside - needed)) << "the room the label leaves";
    picker->label()->hide();
    laidOutAt(needed + 10);
    // With the label hidden its gap must go too: the options start at x = 0 and take the full
    // width, although it is too narrow for both parts side by side.
    EXPECT_EQ(options->geometry(), QRect(0, 0, needed + 10, options->sizeHint().height()));
}

// Under Chinese the pattern rules would rewrite these texts, which no interface wrote yet which have the shape of
// sentences the system composes ("已变更 2 项：…", "3 条已排队", "… 需要 react@^18"): a verbatim row or option
// shows them as written, in every language, beside the interface's own texts, which stay translated.
TEST_F(LocalizedWindowTest, TextNoInterfaceWroteIsShownAsWrittenBesideTranslatedInterfaceTexts) {
    const std::string freeTexts[] = {
        "2 changed: src/app.js, src/index.js",
        "3 queued",
        "react-dom@18 requires react@^18",
    };
    auto* picker = new WorkbenchPicker("Model", &window);
    picker->addOption("running", 0);
    std::vector<StatusRow*> rows;
    for (std::size_t index = 0; index < std::size(freeTexts); ++index) {
        const std::string& text = freeTexts[index];
        // Checks the test's own premise: the ordinary translation would change each of these
        // texts. If the rules stopped matching one, showing it unchanged below would prove nothing
        // about verbatim mode.
        EXPECT_NE(translatedText(window, text).toStdString(), text) << "the routine leaves " << text << " alone";
        // The mode applies to the value alone; the label "Status" is still translated, as the loop
        // below checks.
        rows.push_back(new StatusRow("Status", "", TextMode::verbatim, &window));
        rows.back()->setValue(text);
        // Values, like places in the list, start at 1 here because "running" already holds 0.
        picker->addOption(text, static_cast<int>(index) + 1, TextMode::verbatim);
    }
    // The counterpart: a text of the same shape in the default mode, which must be translated
    // where the verbatim ones are not.
    auto* composed = new StatusRow("Status", "3 changed: a.cpp, b.cpp", &window);
    // Goes from Chinese to English and back, so a verbatim text must withstand each retranslation
    // and a translated one must be worked out again from its source.
    for (const char* locale : {"zh-Hans", "en", "zh_CN"}) {
        switchTo(locale);
        const bool chinese = std::string_view(locale) != "en";
        for (std::size_t index = 0; index < std::size(freeTexts); ++index) {
            EXPECT_EQ(rows[index]->value()->text().toStdString(), freeTexts[index]) << locale;
            EXPECT_EQ(rows[index]->label()->text(), chinese ? "状态" : "Status");
            EXPECT_EQ(picker->comboBox()->itemText(static_cast<int>(index) + 1).toStdString(), freeTexts[index]);
        }
        EXPECT_EQ(picker->comboBox()->itemText(0), chinese ? "运行中" : "running") << locale;
        EXPECT_EQ(composed->value()->text(), chinese ? "已变更 3 项：a.cpp, b.cpp" : "3 changed: a.cpp, b.cpp");
    }
    EXPECT_EQ(rows.front()->value()->mode(), TextMode::verbatim);
    EXPECT_EQ(composed->value()->mode(), TextMode::translated);
}

// A name or an output with a bidirectional override or an escape byte would read as something else, and
// reverse or recolour what follows it: every control that shows such text writes those characters out.
TEST_F(LocalizedWindowTest, TextNoInterfaceWroteShowsItsHiddenControlsVisibly) {
    struct Case {
        std::string text;
        QString shown;
    };
    const Case cases[] = {
        {"invoice\u202Egpj.md", QStringLiteral("invoice<U+202E>gpj.md")},
        {" M a.txt\n?? \u2067b.md\u2069\n?? c.md", QStringLiteral(" M a.txt\n?? <U+2067>b.md<U+2069>\n?? c.md")},
        {"\x1B[31mred\x1B[0m\tdone", QStringLiteral("<U+001B>[31mred<U+001B>[0m\tdone")},
        {"中文 café", QStringLiteral("中文 café")},
    };
    // The row, the text and the picker are reused for all cases, so each new text must fully
    // replace the one before.
    auto* row = new StatusRow("Status", "", TextMode::verbatim, &window);
    auto* text = new WorkbenchText("", TextMode::verbatim, &window);
    auto* picker = new WorkbenchPicker("Model", &window);
    for (const auto& c : cases) {
        row->setValue(c.text);
        text->setSource(c.text);
        picker->setOptions({{c.text, 1, TextMode::verbatim}});
        EXPECT_EQ(row->value()->text(), c.shown) << c.text;
        EXPECT_EQ(text->text(), c.shown) << c.text;
        EXPECT_EQ(picker->comboBox()->itemText(0), c.shown) << c.text;
        EXPECT_EQ(verbatimText(c.text), c.shown) << c.text;
        // The text itself is kept as it came.
        EXPECT_EQ(text->source(), c.text);
    }
    // With false as the second argument, line breaks and tabs are written out as well, so the
    // result stays on one line.
    EXPECT_EQ(verbatimText("two\nlines\tand a tab", false), QStringLiteral("two<U+000A>lines<U+0009>and a tab"));
}

// The current choice is tied to an option's value and not to its place in the list, so a refill
// may reorder, drop or add options around it.
TEST_F(LocalizedWindowTest, ARefilledPickerKeepsTheCurrentValueWhileOfferedAndAnnouncesNothing) {
    using Option = WorkbenchPicker::Option;
    auto* picker = new WorkbenchPicker("Model", &window);
    picker->setOptions(
        {{"Follow System", 0}, {"gpt-5.1-codex", 1, TextMode::verbatim}, {"claude-sonnet-4-5", 2, TextMode::verbatim}});
    picker->setCurrentValue(2);
    // The spies are attached after the first fill and choice, so what they count comes from the
    // refills. The box's own signal is watched too, since code connected to it directly must not
    // be told of a refill either.
    QSignalSpy selected(picker, &WorkbenchPicker::selected);
    QSignalSpy indexChanged(picker->comboBox(), &QComboBox::currentIndexChanged);

    struct Case {
        std::vector<Option> options;
        QStringList shown;
        QVariant current;
    };
    const Case cases[] = {
        // Still offered, at another place.
        {{{"claude-sonnet-4-5", 2, TextMode::verbatim}, {"Follow System", 0}}, {"claude-sonnet-4-5", "跟随系统"}, 2},
        // No longer offered: nothing is chosen, and nothing comes back when it is offered again.
        {{{"Dark", 3}, {"o4-mini", 4, TextMode::verbatim}}, {"深色", "o4-mini"}, QVariant()},
        {{{"claude-sonnet-4-5", 2, TextMode::verbatim}}, {"claude-sonnet-4-5"}, QVariant()},
        {{}, {}, QVariant()},
    };
    // The cases build on each other and their order matters: the second drops value 2, so the
    // third, which offers it again, must still find nothing chosen.
    for (const auto& c : cases) {
        picker->setOptions(c.options);
        QStringList shown;
        for (int index = 0; index < picker->comboBox()->count(); ++index) shown << picker->comboBox()->itemText(index);
        EXPECT_EQ(shown, c.shown);
        // In the first case value 2 moves from the third place to the first and stays current. An
        // invalid QVariant stands for no choice.
        EXPECT_EQ(picker->currentValue(), c.current) << shown.join(", ").toStdString();
        EXPECT_EQ(picker->options(), c.options);
    }
    EXPECT_EQ(selected.count(), 0);
    EXPECT_EQ(indexChanged.count(), 0);

    // A refill leaves an open list open; what the user picks is announced.
    picker->setOptions({{"Light", 1}, {"o4-mini", 4, TextMode::verbatim}});
    // The last case left the picker empty and without a choice, so a starting point is set for the
    // key press further down.
    picker->setCurrentValue(1);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    picker->comboBox()->showPopup();
    ASSERT_TRUE(picker->comboBox()->view()->isVisible());
    // The list is refilled while open with the same options, then with one more, then with one
    // fewer. None of these may close it under the user's pointer.
    picker->setOptions({{"Light", 1}, {"o4-mini", 4, TextMode::verbatim}});
    EXPECT_TRUE(picker->comboBox()->view()->isVisible());
    picker->setOptions({{"Light", 1}, {"o4-mini", 4, TextMode::verbatim}, {"o3", 5, TextMode::verbatim}});
    EXPECT_TRUE(picker->comboBox()->view()->isVisible());
    picker->setOptions({{"Light", 1}, {"o4-mini", 4, TextMode::verbatim}});
    EXPECT_TRUE(picker->comboBox()->view()->isVisible());
    // The list is closed first so that Down goes to the box itself and changes the choice at once.
    picker->comboBox()->hidePopup();
    picker->comboBox()->setFocus();
    QTest::keyClick(picker->comboBox(), Qt::Key_Down);
    ASSERT_EQ(selected.count(), 1);
    // The signal carries the option's value, not its place: Down went from place 0 to place 1,
    // whose value is 4.
    EXPECT_EQ(selected.front().front(), 4);
    switchTo("en");
    EXPECT_EQ(picker->comboBox()->itemText(0), "Light");
    EXPECT_EQ(picker->comboBox()->accessibleName(), "Model");
}

// The vertical axis gives a multi-line editor, where the horizontal one used earlier gives a
// QLineEdit. Text set by the program is kept with its line breaks but not reported as an edit.
TEST_F(LocalizedWindowTest, AVerticalFieldGrowsToSeveralLinesAndReportsOnlyEdits) {
    auto* field = new WorkbenchTextField("Review comment", WorkbenchTextField::Axis::vertical, &window);
    auto* editor = qobject_cast<QPlainTextEdit*>(field->editor());
    // The cast gives null for any other kind of editor, so the test stops here before using the
    // pointer.
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->placeholderText(), "审查评论");
    QSignalSpy edited(field, &WorkbenchTextField::textEdited);
    field->setText("first line\nsecond line");
    EXPECT_EQ(edited.count(), 0);
    EXPECT_EQ(field->text(), "first line\nsecond line");
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    editor->setFocus();
    QTest::keyClicks(editor, "!");
    // One typed character gives one report, and the earlier setText has added none.
    EXPECT_EQ(edited.count(), 1);
}

}  // namespace
