// A grid whose column count follows its width and its items: of the columns of at least the minimum width that fit,
// as few as hold the items on the same number of rows, so that the rows are filled evenly (six items where five
// fit: two rows of three), each as wide as the room allows up to the maximum. Items fill the cells row by row in
// their order, each as wide as its column (or as it can grow); a last row that is still short shares the whole
// width among its items. Hidden items take no cell. Narrowing the grid moves items onto more rows rather than
// making a column narrower than its minimum.
#pragma once

#include <QLayout>
#include <QRect>

#include <array>
#include <cstddef>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tolvarine {

class AdaptiveGridLayout : public QLayout {
    Q_OBJECT

public:
    enum class Alignment { leading, centred };

    struct Columns {
        int count = 1;
        int width = 0;

        friend bool operator==(const Columns&, const Columns&) = default;
    };

    /// The most columns that fit: n = max(1, ⌊(W + s) / (minimum + s)⌋), each min(maximum, (W − s(n − 1)) / n)
    /// wide, and never narrower than `minimum`. No maximum: as wide as the room allows.
    static Columns columns(int width, int minimum, std::optional<int> maximum, int spacing);
    /// The columns for `items` items: of the n that fit, the fewest that hold them on ⌈items / n⌉ rows, as wide
    /// as their count allows.
    static Columns columns(int width, int minimum, std::optional<int> maximum, int spacing, int items);
    /// How wide each item of a last row of `items` items that is not full is: `width` shared among them, within
    /// the maximum and never narrower than a column.
    static int lastRowItemWidth(int width, const Columns& columns, std::optional<int> maximum, int spacing, int items);

    AdaptiveGridLayout(int minimumColumnWidth, std::optional<int> maximumColumnWidth, int columnSpacing, int rowSpacing,
                       QWidget* parent = nullptr);
    ~AdaptiveGridLayout() override;

    int minimumColumnWidth() const { return m_minimum; }
    std::optional<int> maximumColumnWidth() const { return m_maximum; }
    /// Where the columns stand when they do not fill the width: at the leading edge (the default) or centred.
    void setColumnAlignment(Alignment alignment);
    /// The columns at the current width for the items shown and those still to come.
    Columns currentColumns() const;
    /// How wide an item of a full row is now (before the grid was first laid out: at its widget's width).
    int columnWidth() const;

    /// Items still to come (a list built a slice at a time): the columns are chosen for them too, so that they stay
    /// as the items come, and the last row keeps its columns until they came.
    void setPendingItems(int count);
    /// Moves the hidden `joining` widgets, items of the grid, to the cells they will take once shown with the items
    /// shown now, at the grid's present geometry, and touches nothing else: showing them then draws only where they
    /// will stand.
    void placeJoining(const std::unordered_set<const QWidget*>& joining);

    /// Puts `widget` at `index` of the items (at the end for an index out of range).
    void insertWidget(int index, QWidget* widget);

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;
    void invalidate() override;

private:
    /// Lays the items out in `rect` (moving them only when `apply`) and returns the height used. With `joining`,
    /// those hidden widgets count as shown, and only they are moved.
    int arrange(const QRect& rect, bool apply, const std::unordered_set<const QWidget*>* joining = nullptr) const;
    int shownItems() const;
    /// Keeps `height` as the height at `width` until something in the grid changes.
    void keepHeight(int width, int height) const;

    int m_minimum;
    std::optional<int> m_maximum;
    int m_columnSpacing;
    int m_rowSpacing;
    Alignment m_alignment = Alignment::leading;
    std::vector<QLayoutItem*> m_items;
    int m_pending = 0;
    /// Where the grid was last laid out, which its geometry forgets whenever something in it changes.
    QRect m_placed;
    /// Heights at the widths the layouts around the grid ask for (the panel's width, its size hint's, a cell's in
    /// a grid around it) until something in it changes: width and height, the oldest replaced first.
    mutable std::array<std::optional<std::pair<int, int>>, 4> m_heights{};
    mutable std::size_t m_nextHeight = 0;
};

}  // namespace tolvarine
