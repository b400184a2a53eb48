// The selectable text of the transcripts: laid out once per width however often the layouts around it ask,
// wrapped to its width, selected by the mouse over what it shows, copied with its line feeds, and read by a
// screen reader as its text.
#include "panels/SelectableText.hpp"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tolvarine {
namespace {

const QString paragraph = QStringLiteral(
    "The retry loop now waits 100, 200 and 400 ms between attempts; the progress bar keeps the highest value it "
    "reached.\nnpm test: 48 passed");

TEST(SelectableTextTest, ItIsLaidOutOncePerWidthAndWrapsToIt) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* text = new SelectableText(&window);
    layout->addWidget(text);
    text->setText(paragraph);
    window.resize(300, 400);
    window.show();
    QCoreApplication::processEvents();
    const int width = text->width();
    const int height = text->heightForWidth(width);
    for (int ask = 0; ask < 5; ++ask) EXPECT_EQ(text->heightForWidth(width), height);
    (void)text->sizeHint();
    (void)text->grab();
    EXPECT_EQ(text->layoutCount(), 1) << "one layout for its one width";
    EXPECT_GE(text->height(), height) << "the layout gives it the height its lines need";

    // Narrower: more lines; asked again at the first width, its height is kept.
    const int narrow = text->heightForWidth(width / 2);
    EXPECT_GT(narrow, height);
    EXPECT_EQ(text->heightForWidth(width), height);
    EXPECT_EQ(text->layoutCount(), 2);
    EXPECT_GE(height, 3 * text->fontMetrics().lineSpacing()) << "two lines of the first paragraph and the second";

    // A new text is laid out again; the same text is not.
    text->setText(paragraph);
    EXPECT_EQ(text->heightForWidth(width), height);
    text->setText(paragraph + QStringLiteral(" more"));
    (void)text->heightForWidth(width);
    EXPECT_EQ(text->layoutCount(), 3);
}

TEST(SelectableTextTest, TheMouseSelectsWhatIsShownAndACopyKeepsTheLineFeeds) {
    QWidget window;
    auto* text = new SelectableText(&window);
    text->setText(paragraph);
    text->setGeometry(0, 0, 280, text->heightForWidth(280));
    window.resize(300, 300);
    window.show();
    QCoreApplication::processEvents();

    QTest::mousePress(text, Qt::LeftButton, Qt::NoModifier, QPoint(1, 2));
    QMouseEvent move(QEvent::MouseMove, QPointF(text->width() - 1, text->height() - 1),
                     text->mapToGlobal(QPointF(text->width() - 1, text->height() - 1)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(text, &move);
    QTest::mouseRelease(text, Qt::LeftButton, Qt::NoModifier, QPoint(text->width() - 1, text->height() - 1));
    EXPECT_EQ(text->selectedText(), paragraph);

    text->setSelection(paragraph.indexOf(QStringLiteral("reached.")), 21);
    EXPECT_EQ(text->selectedText(), "reached.\nnpm test: 48");
    text->setFocus();
    QTest::keyClick(text, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "reached.\nnpm test: 48");
    QTest::keyClick(text, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(text->selectedText(), paragraph);

    text->setText(QStringLiteral("another text"));
    EXPECT_FALSE(text->hasSelectedText()) << "a new text starts unselected";
}

TEST(SelectableTextTest, AScreenReaderReadsItsText) {
    SelectableText text;
    text.setText(paragraph);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&text);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::StaticText);
    EXPECT_EQ(accessible->text(QAccessible::Name), paragraph);
}

}  // namespace
}  // namespace tolvarine
