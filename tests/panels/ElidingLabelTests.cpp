// The eliding label: where it breaks lines, how it elides at its end or in its middle, what a copy of its
// selection gives, and its translation.
#include "panels/ElidingLabel.hpp"

#include "interface/WorkbenchStyle.hpp"

#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QTest>

#include <gtest/gtest.h>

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
