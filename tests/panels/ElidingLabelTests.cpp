// The eliding label: where it breaks lines, how it elides at its end or in its middle, what the layouts around
// it hear of a new text, what a copy of its selection gives, and its translation.
#include "panels/ElidingLabel.hpp"

#include "EventCount.hpp"

#include "interface/WorkbenchStyle.hpp"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QFontMetricsF>
#include <QImage>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace tolvarine {
namespace {

using Elision = ElidingLabel::Elision;

class ElidingLabelTest : public testing::Test {
protected:
    /// The width of a text in the application's font, and a little more.
    int widthOf(const QString& text) const { return static_cast<int>(QFontMetricsF(font).horizontalAdvance(text)) + 2; }
    void expectFits(const ElidingLabel::Layout& layout, int width, const std::string& name) const {
        const QFontMetricsF metrics(font);
        for (const QString& line : layout.lines) {
            EXPECT_LE(metrics.horizontalAdvance(line.trimmed()), width + 0.5) << name << ": " << line.toStdString();
        }
    }

    QFont font = QApplication::font();
};

TEST_F(ElidingLabelTest, LinesBreakAfterABlankOrASlashAndInsideAWordOnlyWhenItIsWiderThanTheLine) {
    struct Case {
        const char* name;
        QString text;
        QString widest;
        QStringList lines;
    };
    const Case cases[] = {
        {"a path, at its separators",
         "/home/someone/projects/alpha",
         "/home/someone/",
         {"/home/someone/", "projects/alpha"}},
        {"words, after their blanks (kept at the line's end)",
         "Checking installed capabilities now",
         "Checking installed ",
         {"Checking installed ", "capabilities now"}},
        {"a word wider than the line",
         "abcdefghijklmnopqrstuvwxyz",
         "abcdefghijklmnopq",
         {"abcdefghijklmnopq", "rstuvwxyz"}},
        {"the text's own line breaks stay",
         "first\n\nsecond line",
         "first and second line",
         {"first", "", "second line"}},
        {"a no-break space holds",
         QString::fromUtf8("ab\u00A0cd ef"),
         QString::fromUtf8("ab\u00A0cd "),
         {QString::fromUtf8("ab\u00A0cd "), "ef"}},
    };
    for (const auto& c : cases) {
        const int width = widthOf(c.widest);
        const auto layout = ElidingLabel::layOut(c.text, font, width, 0);
        EXPECT_EQ(layout.lines, c.lines) << c.name;
        EXPECT_FALSE(layout.elided) << c.name;
        expectFits(layout, width, c.name);
    }
    // Chinese has no blanks: it breaks between characters, never inside one.
    const QString chinese = QString::fromUtf8("检查当前项目并只输出建议，不修改文件。");
    const auto layout = ElidingLabel::layOut(chinese, font, widthOf(chinese.left(5)), 0);
    EXPECT_EQ(layout.lines.join(QString()), chinese);
    EXPECT_GE(layout.lines.size(), 3);
    // A letter with a combining accent is one character.
    const QString accents = QString::fromUtf8("e\u0301").repeated(40);
    for (const QString& line : ElidingLabel::layOut(accents, font, widthOf(QStringLiteral("eeeee")), 0).lines) {
        EXPECT_FALSE(line.startsWith(QChar(0x0301)));
        EXPECT_TRUE(line.endsWith(QChar(0x0301)));
    }
}

TEST_F(ElidingLabelTest, ATextLongerThanItsLinesIsElidedAtItsEndOrInItsMiddle) {
    const QString path = QStringLiteral("/home/someone/projects/") + QString(120, QLatin1Char('x')) +
                         QStringLiteral("/the-end-of-the-path");
    const int width = widthOf(QString(30, QLatin1Char('m')));
    for (const int lines : {1, 3}) {
        const auto middle = ElidingLabel::layOut(path, font, width, lines, Elision::middle);
        EXPECT_TRUE(middle.elided);
        EXPECT_LE(middle.lines.size(), lines);
        const QString joined = middle.lines.join(QString());
        EXPECT_TRUE(joined.startsWith(QStringLiteral("/home/"))) << joined.toStdString();
        EXPECT_TRUE(joined.contains(QChar(0x2026)));
        EXPECT_TRUE(joined.endsWith(QStringLiteral("the-end-of-the-path"))) << joined.toStdString();
        expectFits(middle, width, "middle");
    }
    // At the end: the lines there are, the last one cut with an ellipsis.
    const QString sentence = QStringLiteral(
        "Local capability scan reached its entry limit. Installed matches may "
        "be incomplete, so execution remains locked.");
    const int narrow = widthOf(QStringLiteral("Local capability scan"));
    const auto tail = ElidingLabel::layOut(sentence, font, narrow, 2);
    ASSERT_EQ(tail.lines.size(), 2);
    EXPECT_TRUE(tail.elided);
    EXPECT_EQ(tail.lines[0], "Local capability scan ");
    EXPECT_TRUE(tail.lines[1].startsWith(QStringLiteral("reached")));
    EXPECT_TRUE(tail.lines[1].endsWith(QChar(0x2026)));
    expectFits(tail, narrow, "tail");
    // What fits is not elided.
    EXPECT_EQ(ElidingLabel::layOut(QStringLiteral("/short"), font, width, 3, Elision::middle).lines,
              QStringList{"/short"});
    EXPECT_FALSE(ElidingLabel::layOut(sentence, font, narrow, 0).elided);
}

// The elided end keeps whole words: the last line is cut after its last word that fits with the ellipsis (after a
// blank or a "/", where the lines break), at every width and limit; inside a word only where that word is wider than
// a line by itself, or starts the last line and does not fit with the ellipsis.
TEST_F(ElidingLabelTest, AnElidedEndKeepsWholeWords) {
    const QString sentence = QStringLiteral(
        "JSON-RPC initialize/thread/turn execution supports streaming, cancellation, bounded local replay, and "
        "explicit interactive-request stops.");
    const QChar ellipsis(0x2026);
    const auto breaksAt = [&](qsizetype position) {
        if (position >= sentence.size()) return true;
        const QChar before = sentence.at(position - 1);
        return sentence.at(position) == QLatin1Char(' ') || sentence.at(position) == QLatin1Char('/') ||
               before == QLatin1Char('/');
    };
    int elided = 0;
    for (int width = widthOf(QStringLiteral("interactive-request stops\u2026")); width < widthOf(sentence);
         width += 5) {
        for (const int lines : {1, 2, 3}) {
            const auto layout = ElidingLabel::layOut(sentence, font, width, lines);
            if (!layout.elided) continue;
            ++elided;
            const std::string name = std::to_string(width) + " px, " + std::to_string(lines) + " line(s)";
            expectFits(layout, width, name);
            ASSERT_TRUE(layout.lines.back().endsWith(ellipsis)) << name;
            QString kept = layout.lines.join(QString());
            kept.chop(1);
            kept = kept.trimmed();
            ASSERT_TRUE(sentence.startsWith(kept)) << name << ": " << kept.toStdString();
            EXPECT_TRUE(breaksAt(kept.size())) << name << ": cut inside a word: " << layout.lines.back().toStdString();
        }
    }
    EXPECT_GT(elided, 20);

    // A word wider than a line, or the last line's only word, is cut inside.
    const QString long_word = QStringLiteral("see ") + QString(200, QLatin1Char('x'));
    const auto wide = ElidingLabel::layOut(long_word, font, widthOf(QString(30, QLatin1Char('m'))), 2);
    ASSERT_TRUE(wide.elided);
    EXPECT_TRUE(wide.lines.back().startsWith(QStringLiteral("xx")));
    EXPECT_TRUE(wide.lines.back().endsWith(QStringLiteral("x") + ellipsis)) << wide.lines.back().toStdString();
    const auto first = ElidingLabel::layOut(QStringLiteral("interactive-request stops"), font,
                                            widthOf(QStringLiteral("interactive-request")), 1);
    ASSERT_TRUE(first.elided);
    EXPECT_TRUE(first.lines.back().startsWith(QStringLiteral("interactive"))) << first.lines.back().toStdString();
    EXPECT_NE(first.lines.back(), QString(ellipsis));
}

// However many lines, and in every text size, the label asks for at least the height its lines are drawn in:
// whole line spacings, each rounded down, cut the last line of a long text.
TEST_F(ElidingLabelTest, ALabelOfManyLinesAsksForTheHeightItsLinesAreDrawnIn) {
    for (const TextStyle style : {TextStyle::body, TextStyle::callout, TextStyle::caption, TextStyle::caption2}) {
        for (const int lines : {1, 3, 6, 12}) {
            ElidingLabel label(0);
            WorkbenchStyle::apply(label, style);
            QStringList text;
            for (int line = 1; line <= lines; ++line) text.append(line == 2 ? QString() : QStringLiteral("line"));
            label.setFullText(text.join(QLatin1Char('\n')));
            label.resize(400, 400);
            EXPECT_GE(label.heightForWidth(400), label.QLabel::heightForWidth(400))
                << static_cast<int>(style) << " with " << lines << " lines";
        }
    }
}

// The width a label asks for is its text's on one line: measured once, it follows every new text and font, and a
// label asked before it had a text asks for the new text's width once it has one.
TEST_F(ElidingLabelTest, ItsWidthHintFollowsItsTextAndItsFont) {
    ElidingLabel label(2);
    const auto expected = [&](const QString& text) {
        const QMargins margins = label.contentsMargins();
        return std::min(QFontMetrics(label.font()).horizontalAdvance(text), 400) + 2 + margins.left() + margins.right();
    };
    const QString shortText = QStringLiteral("Plan");
    const QString longText = QStringLiteral("The advanced sync endpoint and client ID");
    EXPECT_EQ(label.sizeHint().width(), expected(QString()));
    label.setFullText(shortText);
    EXPECT_EQ(label.sizeHint().width(), expected(shortText));
    label.setFullText(longText);
    EXPECT_EQ(label.sizeHint().width(), expected(longText));
    QFont larger = label.font();
    larger.setPointSizeF(larger.pointSizeF() * 2);
    label.setFont(larger);
    EXPECT_EQ(label.sizeHint().width(), expected(longText));
    EXPECT_GT(label.sizeHint().width(), expected(shortText));
    WorkbenchStyle::apply(label, TextStyle::caption2);
    EXPECT_EQ(label.sizeHint().width(), expected(longText));
    label.setContentsMargins(5, 0, 7, 0);
    EXPECT_EQ(label.sizeHint().width(), expected(longText));
}

// A line with characters the label's font lacks (Chinese in a fixed-width font: a plan card's "模型：" before a
// model's route) is drawn in the fonts that stand in for them, whose lines are higher than the font's own: the
// label asks for the height its lines are drawn in, on one line and on several, or its last line is cut.
TEST_F(ElidingLabelTest, LinesInTheFontsThatStandInForItsFontAreAsHighAsTheyAreDrawn) {
    const QString mixed = QStringLiteral("模型：anthropicClaude:claude-sonnet:chief:implementer-primary-route · 就绪");
    for (const TextDesign design : {TextDesign::standard, TextDesign::monospaced}) {
        for (const int maximum : {1, 2, 0}) {
            ElidingLabel label(maximum);
            WorkbenchStyle::apply(label, TextStyle::caption2, design);
            label.setFullText(mixed);
            label.resize(220, 400);
            label.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&label));
            const std::string name = "design " + std::to_string(static_cast<int>(design)) + ", at most " +
                                     std::to_string(maximum) + " lines";
            EXPECT_GE(label.heightForWidth(220), label.QLabel::heightForWidth(220)) << name;
            if (maximum == 1) {
                EXPECT_GE(label.sizeHint().height(), label.QLabel::heightForWidth(220)) << name;
                EXPECT_GE(label.minimumSizeHint().height(), label.QLabel::heightForWidth(220)) << name;
            }
        }
    }
    // A text the font has every character of is as high as before: whole lines of the font.
    ElidingLabel plain(2);
    WorkbenchStyle::apply(plain, TextStyle::caption2, TextDesign::monospaced);
    plain.setFullText(QStringLiteral("Model: anthropicClaude:claude-sonnet:chief:implementer-primary-route"));
    const QFontMetricsF metrics(plain.font());
    EXPECT_EQ(plain.heightForWidth(220),
              2 * static_cast<int>(std::ceil(std::max(metrics.lineSpacing(), metrics.height()))) + 2);
}

// The layouts around a label keep its height at each width they asked about. A new text that the label shows
// alike at its own width (the end elided at the same place) changes its height at another: resized there, it is
// as high as its new lines at once, none cut until a second pass. A one-line label whose width its layout ignores (the
// agent cards' names and paths) makes its layout do nothing again for such a text.
TEST_F(ElidingLabelTest, TheLayoutsAroundTheLabelHearOfEveryNewText) {
    const QString before = QStringLiteral("The advanced sync endpoint and client ID are a local draft;");
    const QString after = before + QStringLiteral(" save them before relying on a later app launch.");
    const int wide = widthOf(before) + 20;
    const int narrow = widthOf(QStringLiteral("The advanced sync endpoint "));
    const auto settle = [] {
        for (int turn = 0; turn < 4; ++turn) QCoreApplication::processEvents();
    };
    QWidget top;
    auto* column = new QVBoxLayout(&top);
    column->setContentsMargins(0, 0, 0, 0);
    auto* label = new ElidingLabel(2, Elision::tail, &top);
    auto* path = new ElidingLabel(1, Elision::tail, &top);
    for (ElidingLabel* shown : {label, path}) {
        shown->setFullText(before);
        column->addWidget(shown);
    }
    column->addStretch(1);
    top.resize(wide, 400);
    top.show();
    settle();
    EXPECT_EQ(label->heightForWidth(wide), label->heightForWidth(narrow) / 2 + 1) << "one line of two";
    top.resize(narrow, 400);
    settle();
    // Asked at another width, as a scroll area asks its column's height at the width it would give it.
    EXPECT_GT(top.heightForWidth(wide), 0);
    const QString shown = label->text();
    label->setFullText(after);
    ASSERT_EQ(label->text(), shown);
    settle();
    // Laid out at once from what the layout kept, with no second pass.
    top.resize(wide, 400);
    EXPECT_EQ(label->height(), label->heightForWidth(wide));
    EXPECT_EQ(label->heightForWidth(wide), label->heightForWidth(narrow)) << "two lines";

    top.resize(narrow, 400);
    settle();
    test::EventCount requests(QEvent::LayoutRequest);
    top.installEventFilter(&requests);
    path->setFullText(after);
    settle();
    EXPECT_EQ(requests.count, 0);
}

// A label filled while hidden, before a layout gave it a width (as the column's views are built), does not break
// its text for the width every widget starts with: shown, in a layout or on its own, it shows the lines and the
// tooltip of a label filled once shown.
TEST_F(ElidingLabelTest, ALabelFilledBeforeItHasAWidthShowsWhatOneFilledOnceShownShows) {
    const QString text = QStringLiteral(
        "The advanced sync endpoint and client ID are a local draft;\nsave them before relying on a later app launch.");
    const int width = widthOf(QStringLiteral("The advanced sync endpoint "));
    for (const int maximum : {1, 2, 0}) {
        SCOPED_TRACE("at most " + std::to_string(maximum) + " lines");
        QWidget top;
        auto* column = new QVBoxLayout(&top);
        column->setContentsMargins(0, 0, 0, 0);
        auto* early = new ElidingLabel(maximum, Elision::tail, &top);
        early->setFullText(text);
        auto* late = new ElidingLabel(maximum, Elision::tail, &top);
        column->addWidget(early);
        column->addWidget(late);
        column->addStretch(1);
        top.resize(width, 600);
        top.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&top));
        late->setFullText(text);
        QCoreApplication::processEvents();
        EXPECT_EQ(early->text(), late->text());
        EXPECT_EQ(early->toolTip(), late->toolTip());
        EXPECT_EQ(early->height(), late->height());
        if (maximum == 0) {
            EXPECT_GT(early->text().count(QLatin1Char('\n')), 2) << "broken at the layout's width";
        }
    }
    ElidingLabel alone(0);
    alone.setFullText(text);
    alone.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&alone));
    EXPECT_EQ(alone.text(), ElidingLabel::layOut(text, alone.font(), alone.contentsRect().width(), 0).shown());
}

TEST_F(ElidingLabelTest, ACopyOfTheSelectionHasTheTextsLineBreaksButNotTheLabels) {
    QWidget window;
    auto* label = new ElidingLabel(0, Elision::tail, &window);
    label->setFullText(QStringLiteral("/home/someone/projects/alpha/beta\nsecond line"));
    label->setFixedWidth(widthOf(QStringLiteral("/home/someone/projects/")) + label->contentsMargins().left() +
                         label->contentsMargins().right());
    window.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(label->text(), "/home/someone/projects/\nalpha/beta\nsecond line");
    EXPECT_FALSE(label->isElided());
    EXPECT_TRUE(label->toolTip().isEmpty()) << "nothing left out, nothing to show in a tooltip";
    EXPECT_GE(label->heightForWidth(label->width()), 3 * label->fontMetrics().lineSpacing() + 2);

    QTest::mouseClick(label, Qt::LeftButton, Qt::NoModifier, QPoint(1, 1));
    label->setSelection(0, static_cast<int>(label->text().size()));
    EXPECT_EQ(label->selectedShownText(), "/home/someone/projects/alpha/beta\nsecond line");
    // Across the label's own line break.
    label->setSelection(6, 24);
    EXPECT_EQ(label->selectedShownText(), "someone/projects/alpha/");
    label->setFocus();
    QTest::keyClick(label, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "someone/projects/alpha/");

    // Elided, the whole text is the tooltip and the selection covers what is shown.
    label->setMaximumLines(1);
    EXPECT_TRUE(label->isElided());
    EXPECT_EQ(label->toolTip(), label->fullText());
    label->setSelection(0, static_cast<int>(label->text().size()));
    EXPECT_EQ(label->selectedShownText(), label->text());
    EXPECT_TRUE(label->text().endsWith(QChar(0x2026)));
}

TEST_F(ElidingLabelTest, ItBecomesSelectableWhenThePointerReachesItAndIsDrawnAlike) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* hovered = new ElidingLabel(0, Elision::tail, &window);
    auto* pressed = new ElidingLabel(1, Elision::tail, &window);
    auto* fixed = new ElidingLabel(1, Elision::tail, &window);
    fixed->setSelectable(false);
    for (ElidingLabel* label : {hovered, pressed, fixed}) {
        label->setFullText(QStringLiteral("Implement a Spanish greeting\n\u6d4b\u8bd5 it and keep the retry loop"));
        layout->addWidget(label);
    }
    // Each at its own height, as the panels' layouts give it.
    layout->addStretch(1);
    window.resize(220, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    for (ElidingLabel* label : {hovered, pressed, fixed}) {
        EXPECT_EQ(label->textInteractionFlags(), Qt::NoTextInteraction);
        EXPECT_EQ(label->focusPolicy(), Qt::NoFocus) << "out of the Tab order, as a selectable label is";
    }
    EXPECT_TRUE(hovered->isSelectable());
    EXPECT_FALSE(fixed->isSelectable());

    const QImage before = hovered->grab().toImage();
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(hovered, &enter);
    EXPECT_TRUE(hovered->textInteractionFlags().testFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard));
    EXPECT_EQ(hovered->grab().toImage(), before) << "the selectable label draws its lines where they were";

    // A press that reaches a label first makes it selectable and focuses it, so that a copy takes what it selects.
    QTest::mouseClick(pressed, Qt::LeftButton, Qt::NoModifier, QPoint(1, 1));
    EXPECT_TRUE(pressed->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
    EXPECT_TRUE(pressed->hasFocus());
    pressed->setSelection(0, 9);
    QTest::keyClick(pressed, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "Implement");

    QTest::mouseClick(fixed, Qt::LeftButton, Qt::NoModifier, QPoint(1, 1));
    EXPECT_EQ(fixed->textInteractionFlags(), Qt::NoTextInteraction);
    EXPECT_FALSE(fixed->hasFocus());
}

TEST_F(ElidingLabelTest, AnInterfaceTextIsTranslatedAndAnyOtherShownAsWritten) {
    QWidget window;
    window.setLocale(QLocale(QStringLiteral("zh-Hans")));
    auto* composed = new ElidingLabel(1, Elision::tail, &window);
    auto* written = new ElidingLabel(1, Elision::tail, &window);
    composed->setSource("workbench local execution loop");
    written->setSource("Speed up the local execution loop", TextMode::verbatim);
    EXPECT_EQ(composed->fullText(), "workbench 本地执行循环");
    EXPECT_EQ(written->fullText(), "Speed up the local execution loop");
    EXPECT_EQ(composed->textFormat(), Qt::PlainText);
    window.setLocale(QLocale(QStringLiteral("en")));
    EXPECT_EQ(composed->fullText(), "workbench local execution loop");
    EXPECT_EQ(written->fullText(), "Speed up the local execution loop");
}

}  // namespace
}  // namespace tolvarine
