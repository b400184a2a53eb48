// The wrapping row: where its items stand as the width changes (side by side while they fit, an item that does not
// on a line of its own), what its stretches take, how items stand in a line, and the heights it answers for a width.
#include "panels/FlowLayout.hpp"

#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

namespace tolvarine {
namespace {

class FlowLayoutTest : public testing::Test {
protected:
    /// A widget of a fixed size in the row.
    QWidget* fixed(int width, int height, Qt::Alignment alignment = {}) {
        auto* widget = new QWidget(&top);
        widget->setFixedSize(width, height);
        row->addWidget(widget, 0, alignment);
        return widget;
    }
    /// A widget of 50 to 250 across that grows, added with the stretch `stretch`.
    QWidget* growing(int stretch) {
        auto* widget = new QWidget(&top);
        widget->setMinimumSize(50, 20);
        widget->setMaximumSize(250, 20);
        widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        row->addWidget(widget, stretch);
        return widget;
    }
    /// Lays the row out at `width` and gives the height it took.
    int layOut(int width) {
        const int height = row->heightForWidth(width);
        row->setGeometry(QRect(0, 0, width, height));
        return height;
    }

    QWidget top;
    FlowLayout* row = new FlowLayout(10, 6, &top);
};

// Three buttons 100, 80 and 120 wide, 10 apart: side by side while they fit, each that does not on the next line, at
// the line's start; a line as high as its highest item, the others centred in it, lines 6 apart.
TEST_F(FlowLayoutTest, ItemsWrapOntoTheNextLineWhenTheyDoNotFit) {
    QWidget* first = fixed(100, 20);
    QWidget* second = fixed(80, 30);
    QWidget* third = fixed(120, 20);
    top.show();
    struct Case {
        int width;
        std::vector<QRect> cells;
        int height;
    };
    const Case cases[] = {
        {400, {{0, 5, 100, 20}, {110, 0, 80, 30}, {200, 5, 120, 20}}, 30},
        {320, {{0, 5, 100, 20}, {110, 0, 80, 30}, {200, 5, 120, 20}}, 30},
        {319, {{0, 5, 100, 20}, {110, 0, 80, 30}, {0, 36, 120, 20}}, 56},
        {189, {{0, 0, 100, 20}, {0, 26, 80, 30}, {0, 62, 120, 20}}, 82},
        // Narrower than the widest: each on a line of its own, none made narrower than it can be.
        {90, {{0, 0, 100, 20}, {0, 26, 80, 30}, {0, 62, 120, 20}}, 82},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        EXPECT_EQ(layOut(c.width), c.height);
        EXPECT_EQ(first->geometry(), c.cells[0]);
        EXPECT_EQ(second->geometry(), c.cells[1]);
        EXPECT_EQ(third->geometry(), c.cells[2]);
    }
    EXPECT_EQ(row->minimumSize().width(), 120) << "the widest item";
    EXPECT_EQ(row->sizeHint().width(), 320) << "every item on one line";
    EXPECT_EQ(row->sizeHint().height(), 30);

    // A hidden item takes no place; shown again, it takes its own.
    second->hide();
    EXPECT_EQ(layOut(230), 20);
    EXPECT_EQ(third->geometry(), QRect(110, 0, 120, 20));
    second->show();
    EXPECT_EQ(layOut(230), 56);
}

// What a line leaves free goes to its stretches in proportion: an item added with a stretch grows (within its maximum),
// and a stretch before the last item stands it at the line's end; a stretch that ends a line pushes nothing on the
// next.
TEST_F(FlowLayoutTest, StretchesShareWhatTheLineLeavesFree) {
    QWidget* label = fixed(100, 20);
    QWidget* field = growing(1);
    row->addStretch(3);
    QWidget* button = fixed(80, 20);
    top.show();
    // Free: 400 − (100 + 50 + 80 + 2 × 10) = 150, a quarter to the field and three to the stretch.
    layOut(400);
    EXPECT_EQ(label->geometry(), QRect(0, 0, 100, 20));
    EXPECT_EQ(field->geometry(), QRect(110, 0, 87, 20));
    EXPECT_EQ(button->geometry(), QRect(320, 0, 80, 20)) << "at the line's end";
    // The button on a line of its own: the field and the stretch share the first line's rest, 80.
    layOut(240);
    EXPECT_EQ(field->geometry(), QRect(110, 0, 70, 20));
    EXPECT_EQ(button->geometry(), QRect(0, 26, 80, 20)) << "at the next line's start";
    // Free 1750: the field's quarter is more than its maximum lets it take; the stretch takes the rest.
    layOut(2000);
    EXPECT_EQ(field->geometry(), QRect(110, 0, 250, 20)) << "no wider than its maximum";
    EXPECT_EQ(button->geometry(), QRect(1920, 0, 80, 20));
}

// An item that grows takes no more than its maximum: what is left of the line stays free after it, and the next item
// stands beside it.
TEST_F(FlowLayoutTest, AnItemGrowsNoWiderThanItsMaximum) {
    QWidget* field = growing(1);
    QWidget* button = fixed(80, 20);
    top.show();
    layOut(1000);
    EXPECT_EQ(field->geometry(), QRect(0, 0, 250, 20));
    EXPECT_EQ(button->geometry(), QRect(260, 0, 80, 20));
}

// An item aligned to its line's top or bottom stands there; right to left, the lines start at the right edge.
TEST_F(FlowLayoutTest, ItemsStandAsAlignedAndRightToLeftFromTheRight) {
    QWidget* tall = fixed(40, 40);
    QWidget* up = fixed(40, 10, Qt::AlignTop);
    QWidget* down = fixed(40, 10, Qt::AlignBottom);
    QWidget* middle = fixed(40, 10);
    top.show();
    EXPECT_EQ(layOut(300), 40);
    EXPECT_EQ(tall->geometry(), QRect(0, 0, 40, 40));
    EXPECT_EQ(up->geometry(), QRect(50, 0, 40, 10));
    EXPECT_EQ(down->geometry(), QRect(100, 30, 40, 10));
    EXPECT_EQ(middle->geometry(), QRect(150, 15, 40, 10));
    top.setLayoutDirection(Qt::RightToLeft);
    layOut(300);
    EXPECT_EQ(tall->geometry(), QRect(260, 0, 40, 40));
    EXPECT_EQ(middle->geometry(), QRect(110, 15, 40, 10));
}

}  // namespace
}  // namespace tolvarine
