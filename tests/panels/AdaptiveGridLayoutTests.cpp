// The adaptive grid: its column rule, and the cells it gives the widgets in it as the width changes.
#include "panels/AdaptiveGridLayout.hpp"

#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <set>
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
    std::set<int> lefts() const {
        std::set<int> found;
        for (auto* button : buttons) found.insert(button->geometry().left());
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
        const Columns expected = AdaptiveGridLayout::columns(width, 128, 176, 8);
        EXPECT_EQ(grid->currentColumns(), expected) << width;
        EXPECT_EQ(static_cast<int>(lefts().size()), expected.count) << width;
        const int rows = (10 + expected.count - 1) / expected.count;
        for (int index = 0; index < 10; ++index) {
            const QRect cell = buttons[static_cast<std::size_t>(index)]->geometry();
            EXPECT_EQ(cell.width(), expected.width) << width << " button " << index;
            EXPECT_GE(cell.width(), 128);
            EXPECT_EQ(cell.left(), (index % expected.count) * (expected.width + 8)) << width;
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
    // The eleventh cell: third row, third column.
    EXPECT_EQ(progress->geometry().topLeft(), QPoint(2 * (128 + 8), buttons[8]->geometry().top()));
    EXPECT_EQ(progress->geometry().width(), 128);
    progress->hide();
    layOutAt(536);
    EXPECT_EQ(grid->heightForWidth(536), height);
}

TEST_F(GridTest, CentredColumnsShareTheRoomLeftOnBothSides) {
    auto* centred = new AdaptiveGridLayout(100, 120, 10, 10);
    QWidget other;
    other.setLayout(centred);
    auto* only = new QPushButton(QStringLiteral("One"));
    centred->addWidget(only);
    centred->setColumnAlignment(AdaptiveGridLayout::Alignment::centred);
    other.resize(1000, 100);
    other.show();
    centred->activate();
    // Ten columns of 100, 10 apart, do not fit 1000: nine of min(120, (1000 - 80) / 9) = 102.
    const Columns columns = centred->currentColumns();
    EXPECT_EQ(columns, (Columns{9, 102}));
    const int used = 9 * 102 + 8 * 10;
    EXPECT_EQ(only->geometry().left(), (1000 - used) / 2);
}

}  // namespace
}  // namespace tolvarine
