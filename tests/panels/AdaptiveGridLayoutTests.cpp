// The adaptive grid: its column rule, the cells it gives the widgets in it as the width changes, and rows filled
// evenly or a last row that takes the whole width.
#include "panels/AdaptiveGridLayout.hpp"

#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <unordered_set>
#include <vector>

namespace tolvarine {
namespace {

using Columns = AdaptiveGridLayout::Columns;

TEST(AdaptiveGridLayoutTest, ColumnsFollowTheWidthWithinTheirMinimumAndMaximum) {
    struct Case {
        int width;
        int minimum;
        std::optional<int> maximum;
        int spacing;
        Columns expected;
    };
    const Case cases[] = {
        // The task buttons: 128 to 176 wide, 8 apart.
        {300, 128, 176, 8, {2, 146}},
        {264, 128, 176, 8, {2, 128}},
        {263, 128, 176, 8, {1, 176}},
        {536, 128, 176, 8, {4, 128}},
        {535, 128, 176, 8, {3, 173}},
        {2000, 128, 176, 8, {14, 135}},
        // Narrower than one column: one column, never below its minimum.
        {100, 128, 176, 8, {1, 128}},
        {0, 128, 176, 8, {1, 128}},
        // The lenses: at least 245, no maximum, 12 apart.
        {700, 245, std::nullopt, 12, {2, 344}},
        {1000, 245, std::nullopt, 12, {3, 325}},
        {244, 245, std::nullopt, 12, {1, 245}},
        // A maximum below the minimum is the minimum.
        {1000, 230, 200, 10, {4, 230}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AdaptiveGridLayout::columns(c.width, c.minimum, c.maximum, c.spacing), c.expected)
            << c.width << " " << c.minimum;
    }
}

// Ten buttons and an eleventh cell shown only at times, as the task panel has them.
class GridTest : public testing::Test {
protected:
    GridTest() : grid(new AdaptiveGridLayout(128, 176, 8, 8, &host)) {
        for (int index = 0; index < 10; ++index) {
            buttons.push_back(new QPushButton(QStringLiteral("Button %1").arg(index)));
            grid->addWidget(buttons.back());
        }
        progress = new QProgressBar();
        progress->setRange(0, 0);
        grid->addWidget(progress);
        progress->hide();
        host.show();
    }
    void layOutAt(int width) {
        host.resize(width, grid->heightForWidth(width));
        ASSERT_TRUE(QTest::qWaitFor([&] { return host.width() == width && grid->geometry().width() == width; }, 2000))
            << width << " " << host.width() << " " << grid->geometry().width();
    }
    /// The lefts of the first `count` buttons.
    std::set<int> lefts(std::size_t count) const {
        std::set<int> found;
        for (std::size_t index = 0; index < count; ++index) found.insert(buttons[index]->geometry().left());
        return found;
    }

    QWidget host;
    AdaptiveGridLayout* grid;
    std::vector<QPushButton*> buttons;
    QProgressBar* progress;
};

TEST_F(GridTest, ItemsFillTheirColumnsRowByRowAndWrapRatherThanShrink) {
    for (const int width : {1000, 536, 535, 300, 200}) {
        layOutAt(width);
        const Columns expected = AdaptiveGridLayout::columns(width, 128, 176, 8, 10);
        EXPECT_LE(expected.count, AdaptiveGridLayout::columns(width, 128, 176, 8).count) << "only columns that fit";
        EXPECT_EQ(grid->currentColumns(), expected) << width;
        // The full rows' columns (a short last row shares the width its own way).
        const auto full = static_cast<std::size_t>(10 / expected.count * expected.count);
        EXPECT_EQ(static_cast<int>(lefts(full).size()), expected.count) << width;
        const int rows = (10 + expected.count - 1) / expected.count;
        // The last row, when it is short, shares the width among its buttons as far as their maximum lets it.
        const int inLastRow = 10 - (rows - 1) * expected.count;
        const int lastWidth = AdaptiveGridLayout::lastRowItemWidth(width, expected, 176, 8, inLastRow);
        for (int index = 0; index < 10; ++index) {
            const QRect cell = buttons[static_cast<std::size_t>(index)]->geometry();
            const int cellWidth = index / expected.count == rows - 1 ? lastWidth : expected.width;
            EXPECT_EQ(cell.width(), cellWidth) << width << " button " << index;
            EXPECT_GE(cell.width(), 128);
            EXPECT_LE(cell.width(), 176);
            EXPECT_EQ(cell.left(), (index % expected.count) * (cellWidth + 8)) << width;
            const QRect first = buttons[static_cast<std::size_t>(index - index % expected.count)]->geometry();
            EXPECT_EQ(cell.top(), first.top()) << "one row, one top";
        }
        // The rows stand 8 apart and the grid is exactly as high as they are.
        const QRect last = buttons.back()->geometry();
        EXPECT_EQ(last.bottom() + 1, grid->heightForWidth(width)) << width;
        ASSERT_GT(rows, 1);
        EXPECT_EQ(
            buttons[static_cast<std::size_t>(expected.count)]->geometry().top() - buttons[0]->geometry().bottom() - 1,
            8);
    }
    // The grid asks for one column's width at least: the window cannot squeeze a column below 128.
    EXPECT_EQ(grid->minimumSize().width(), 128);
}

TEST_F(GridTest, AHiddenItemTakesNoCellAndShowsAsTheNextCell) {
    layOutAt(536);
    const int height = grid->heightForWidth(536);
    EXPECT_EQ(grid->heightForWidth(536), height);
    progress->show();
    layOutAt(536);
    // The eleventh cell: third row, third column, in a last row of three that shares the width.
    EXPECT_EQ(progress->geometry().topLeft(), QPoint(2 * (173 + 8), buttons[8]->geometry().top()));
    EXPECT_EQ(progress->geometry().width(), 173);
    progress->hide();
    layOutAt(536);
    EXPECT_EQ(grid->heightForWidth(536), height);
}

TEST_F(GridTest, CentredColumnsShareTheRoomLeftOnBothSides) {
    auto* centred = new AdaptiveGridLayout(100, 120, 10, 10);
    QWidget other;
    other.setLayout(centred);
    std::vector<QPushButton*> ten;
    for (int index = 0; index < 10; ++index) {
        ten.push_back(new QPushButton(QStringLiteral("Button %1").arg(index)));
        centred->addWidget(ten.back());
    }
    centred->setColumnAlignment(AdaptiveGridLayout::Alignment::centred);
    other.resize(1000, 100);
    other.show();
    centred->activate();
    // Ten columns of 100, 10 apart, do not fit 1000: nine do; ten items on two rows of nine are two rows of five,
    // each min(120, (1000 - 40) / 5) wide.
    const Columns columns = centred->currentColumns();
    EXPECT_EQ(columns, (Columns{5, 120}));
    const int used = 5 * 120 + 4 * 10;
    EXPECT_EQ(ten[0]->geometry().left(), (1000 - used) / 2);
    EXPECT_EQ(ten[5]->geometry().left(), (1000 - used) / 2);
}

// A cell that counts how often the grid measures it.
class CountingItem : public QLayoutItem {
public:
    QSize sizeHint() const override { return {100, 20}; }
    QSize minimumSize() const override { return {50, 20}; }
    QSize maximumSize() const override { return {QWIDGETSIZE_MAX, QWIDGETSIZE_MAX}; }
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    void setGeometry(const QRect& rect) override {
        ++placed;
        m_rect = rect;
    }
    QRect geometry() const override { return m_rect; }
    bool isEmpty() const override { return false; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        ++measured;
        return 4000 / std::max(1, width);
    }

    mutable int measured = 0;
    int placed = 0;

private:
    QRect m_rect;
};

TEST(AdaptiveGridLayoutTest, HeightsAskedAtSeveralWidthsInTurnMeasureEachItemOnceAWidthUntilItChanges) {
    QWidget host;
    auto* grid = new AdaptiveGridLayout(100, std::nullopt, 10, 10, &host);
    std::vector<CountingItem*> items;
    for (int index = 0; index < 6; ++index) {
        items.push_back(new CountingItem);
        grid->addItem(items.back());
    }
    // What the layouts around a grid ask while they settle: its size hint, its height at the panel's width and at
    // a narrower one, again and again.
    int height = 0;
    for (int pass = 0; pass < 10; ++pass) {
        height += grid->sizeHint().height();
        height += grid->heightForWidth(700);
        height += grid->heightForWidth(480);
    }
    EXPECT_GT(height, 0);
    for (const auto* item : items) EXPECT_EQ(item->measured, 3) << "once at each of three widths";
    // A change in the grid measures again.
    grid->invalidate();
    grid->heightForWidth(700);
    for (const auto* item : items) EXPECT_EQ(item->measured, 4);
}

// A list built a slice at a time lays its grid out again at every slice: the cards already in place must not be set
// again, as Qt counts a widget set to its own geometry as changed and walks all it holds at the next paint.
TEST(AdaptiveGridLayoutTest, ALayoutSetsOnlyTheCellsThatChanged) {
    QWidget host;
    auto* grid = new AdaptiveGridLayout(100, std::nullopt, 10, 10, &host);
    std::vector<CountingItem*> items;
    const auto add = [&](int count) {
        for (int index = 0; index < count; ++index) {
            items.push_back(new CountingItem);
            grid->addItem(items.back());
        }
    };
    const auto placed = [&] {
        std::vector<int> counts;
        for (const auto* item : items) counts.push_back(item->placed);
        return counts;
    };
    // Four of eight, the rest to come: one full row of four columns at 450.
    add(4);
    grid->setPendingItems(4);
    grid->setGeometry(QRect(0, 0, 450, 0));
    EXPECT_EQ(placed(), (std::vector<int>{1, 1, 1, 1}));
    // Two more come: only they take cells.
    add(2);
    grid->setPendingItems(2);
    grid->setGeometry(QRect(0, 0, 450, 0));
    EXPECT_EQ(placed(), (std::vector<int>{1, 1, 1, 1, 1, 1}));
    // Set again where it stands while nothing in it changed, as the layout around it does whenever it is resized
    // itself, at the same height or another: not even measured.
    const auto measured = [&] {
        std::vector<int> counts;
        for (const auto* item : items) counts.push_back(item->measured);
        return counts;
    };
    const std::vector<int> before = measured();
    grid->setGeometry(QRect(0, 0, 450, 0));
    grid->setGeometry(QRect(0, 0, 450, 300));
    EXPECT_EQ(measured(), before);
    // Laid out again where nothing in it changed: nothing is set.
    grid->invalidate();
    grid->setGeometry(QRect(0, 0, 450, 0));
    EXPECT_EQ(placed(), (std::vector<int>{1, 1, 1, 1, 1, 1}));
    EXPECT_NE(measured(), before) << "measured again after a change";
    // The last two come: the grid is full, and the first row stays.
    add(2);
    grid->setPendingItems(0);
    grid->setGeometry(QRect(0, 0, 450, 0));
    EXPECT_EQ(placed(), (std::vector<int>{1, 1, 1, 1, 1, 1, 1, 1}));
    // A new width moves every cell.
    grid->setGeometry(QRect(0, 0, 300, 0));
    EXPECT_EQ(placed(), (std::vector<int>{2, 2, 2, 2, 2, 2, 2, 2}));
    EXPECT_EQ(items[1]->geometry().top(), items[0]->geometry().top());
    EXPECT_GT(items[2]->geometry().top(), items[1]->geometry().top()) << "two columns at 300";
    // Moved down, as by a list above it that grew: every cell moves with it.
    grid->setGeometry(QRect(0, 40, 300, 0));
    EXPECT_EQ(placed(), (std::vector<int>{3, 3, 3, 3, 3, 3, 3, 3}));
    EXPECT_EQ(items[0]->geometry().top(), 40);
}

// Items in a grid of `width`, laid out: the items of each row (by their top) in order.
std::vector<std::vector<QRect>> rowsOf(int items, int width, int minimum, std::optional<int> maximum, int spacing) {
    QWidget host;
    auto* grid = new AdaptiveGridLayout(minimum, maximum, spacing, 10, &host);
    std::vector<QFrame*> frames;
    for (int index = 0; index < items; ++index) {
        frames.push_back(new QFrame());
        frames.back()->setMinimumHeight(20 + index % 3);
        grid->addWidget(frames.back());
    }
    host.resize(width, grid->heightForWidth(width));
    host.show();
    grid->activate();
    std::map<int, std::vector<QRect>> byTop;
    for (const auto* frame : frames) byTop[frame->geometry().top()].push_back(frame->geometry());
    std::vector<std::vector<QRect>> rows;
    for (const auto& [top, cells] : byTop) rows.push_back(cells);
    return rows;
}

TEST(AdaptiveGridLayoutTest, RowsAreFilledEvenlyOrTheLastRowTakesTheWholeWidth) {
    struct Case {
        int items;
        int width;
        int minimum;
        std::optional<int> maximum;
        int spacing;
        std::vector<int> rows;
    };
    const Case cases[] = {
        // The six lenses of the delivery evaluation (at least 245 wide, 12 apart) where five fit: three and three.
        {6, 1300, 245, std::nullopt, 12, {3, 3}},
        {6, 1529, 245, std::nullopt, 12, {3, 3}},
        {6, 1029, 245, std::nullopt, 12, {3, 3}},
        {6, 1542, 245, std::nullopt, 12, {6}},
        {6, 700, 245, std::nullopt, 12, {2, 2, 2}},
        {6, 244, 245, std::nullopt, 12, {1, 1, 1, 1, 1, 1}},
        // Counts that no column count divides: the fewest columns for the rows needed, the last row shorter.
        {7, 1300, 245, std::nullopt, 12, {4, 3}},
        {5, 1029, 245, std::nullopt, 12, {3, 2}},
        {11, 1300, 245, std::nullopt, 12, {4, 4, 3}},
        {50, 1100, 270, std::nullopt, 10, {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 2}},
        // Fewer items than fit: one row across the width.
        {1, 1300, 245, std::nullopt, 12, {1}},
        {2, 1300, 245, std::nullopt, 12, {2}},
        // A maximum width: the rows are as even, their items no wider than it.
        {6, 1000, 128, 176, 8, {6}},
        {10, 1000, 128, 176, 8, {5, 5}},
        {3, 1000, 128, 176, 8, {3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.items) + " items at " + std::to_string(c.width));
        const auto rows = rowsOf(c.items, c.width, c.minimum, c.maximum, c.spacing);
        std::vector<int> counts;
        for (const auto& row : rows) counts.push_back(static_cast<int>(row.size()));
        EXPECT_EQ(counts, c.rows);
        for (const auto& row : rows) {
            const int count = static_cast<int>(row.size());
            EXPECT_EQ(row.front().left(), 0);
            for (const QRect& cell : row) {
                EXPECT_GE(cell.width(), std::min(c.minimum, c.width));
                if (c.maximum) {
                    EXPECT_LE(cell.width(), *c.maximum);
                }
                EXPECT_EQ(cell.width(), row.front().width()) << "one width a row";
            }
            // Each row, the last one too, reaches the grid's far edge (to within the pixels its division by the
            // count leaves), unless its items are as wide as they may be.
            const int right = row.back().right() + 1;
            if (!c.maximum || row.front().width() < *c.maximum) {
                EXPECT_GT(right, c.width - count) << "a row of " << count << " ends at " << right;
            }
            EXPECT_LE(right, std::max(c.width, c.minimum));
        }
    }
}

// The grid keeps each card's sizes until the card changes: a card whose text grows takes its new height, and the
// row below it moves down, once the events of the change are handled.
TEST(AdaptiveGridLayoutTest, ACardWhoseTextGrowsTakesItsNewHeightAndMovesTheRowsBelow) {
    QWidget host;
    auto* outer = new QVBoxLayout(&host);
    auto* grid = new AdaptiveGridLayout(200, std::nullopt, 10, 10);
    outer->addLayout(grid);
    outer->addStretch(1);
    std::vector<QLabel*> texts;
    std::vector<QFrame*> cards;
    for (int index = 0; index < 4; ++index) {
        auto* card = new QFrame(&host);
        auto* text = new QLabel(QStringLiteral("Short"), card);
        text->setWordWrap(true);
        (new QVBoxLayout(card))->addWidget(text);
        grid->insertWidget(index, card);
        cards.push_back(card);
        texts.push_back(text);
    }
    host.resize(500, 600);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    // Two columns: the first two cards in a row, the third below them.
    ASSERT_TRUE(QTest::qWaitFor([&] { return cards[2]->geometry().top() > cards[0]->geometry().bottom(); }, 2000));
    const int shortHeight = cards[0]->height();

    texts[0]->setText(QString(QStringLiteral("A longer text that wraps onto many lines in a column. ")).repeated(6));
    const auto settled = [&] {
        return cards[0]->height() == cards[0]->heightForWidth(cards[0]->width()) &&
               cards[2]->geometry().top() == cards[0]->geometry().bottom() + 1 + 10;
    };
    EXPECT_TRUE(QTest::qWaitFor(settled, 2000))
        << cards[0]->height() << " for " << cards[0]->heightForWidth(cards[0]->width()) << ", third card at "
        << cards[2]->geometry().top();
    EXPECT_GT(cards[0]->height(), 3 * shortHeight);
    EXPECT_EQ(cards[1]->height(), cards[0]->height()) << "a row is as high as its highest card";

    texts[0]->setText(QStringLiteral("Short"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return cards[0]->height() == shortHeight && settled(); }, 2000))
        << cards[0]->height();
}

// A list built a slice at a time places a slice's hidden cards in their cells before it shows them, so that showing
// one draws only where it will stand, not at the top of the list where it was made.
TEST(AdaptiveGridLayoutTest, JoiningCardsStandInTheirCellsBeforeTheyAreShown) {
    QWidget host;
    auto* grid = new AdaptiveGridLayout(200, std::nullopt, 10, 10, &host);
    const auto card = [&](int lines) {
        auto* frame = new QFrame(&host);
        auto* text = new QLabel(QString(QStringLiteral("A text of a card that wraps. ")).repeated(lines), frame);
        text->setWordWrap(true);
        (new QVBoxLayout(frame))->addWidget(text);
        return frame;
    };
    std::vector<QFrame*> cards;
    for (int index = 0; index < 2; ++index) {
        cards.push_back(card(1 + 2 * index));
        grid->addWidget(cards.back());
    }
    grid->setPendingItems(5);
    host.resize(650, 800);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    grid->activate();
    // Five cards join three columns: one beside the two shown (in a row with a taller card), three on a row of
    // their own, and the last alone on a row that, with no card to come, takes the whole width.
    std::unordered_set<const QWidget*> joining;
    std::vector<QFrame*> joined;
    for (int index = 0; index < 5; ++index) {
        QFrame* frame = card(5 - index);
        frame->setVisible(false);
        frame->resize(grid->columnWidth(), 10);
        grid->addWidget(frame);
        joined.push_back(frame);
        joining.insert(frame);
    }
    grid->setPendingItems(0);
    grid->placeJoining(joining);
    std::vector<QRect> placed;
    for (const QFrame* frame : joined) placed.push_back(frame->geometry());
    EXPECT_EQ(placed[0].top(), cards[0]->geometry().top()) << "beside the first row's cards";
    EXPECT_GT(placed[1].top(), placed[0].bottom());
    EXPECT_GT(placed[4].top(), placed[3].bottom());
    EXPECT_GT(placed[4].width(), placed[3].width());
    for (const QFrame* frame : cards) EXPECT_TRUE(frame->isVisible()) << "the shown cards are left alone";

    for (QFrame* frame : joined) frame->setVisible(true);
    grid->activate();
    for (std::size_t index = 0; index < joined.size(); ++index) {
        EXPECT_EQ(joined[index]->geometry(), placed[index]) << "card " << index << " was placed elsewhere";
    }
}

}  // namespace
}  // namespace tolvarine
