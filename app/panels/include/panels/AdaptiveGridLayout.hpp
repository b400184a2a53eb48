// A grid whose column count follows its width: as many columns of at least the minimum width as fit, each
// as wide as the room allows up to the maximum. Items fill the cells row by row in their order, each as
// wide as its column (or as it can grow); hidden items take no cell. Narrowing the grid moves items onto
// more rows rather than making a column narrower than its minimum.
#pragma once

#include <QLayout>

#include <optional>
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

    /// n = max(1, ⌊(W + s) / (minimum + s)⌋) columns, each min(maximum, (W − s(n − 1)) / n) wide, and never
    /// narrower than `minimum`. No maximum: as wide as the room allows.
    static Columns columns(int width, int minimum, std::optional<int> maximum, int spacing);

    AdaptiveGridLayout(int minimumColumnWidth, std::optional<int> maximumColumnWidth, int columnSpacing, int rowSpacing,
                       QWidget* parent = nullptr);
    ~AdaptiveGridLayout() override;

    int minimumColumnWidth() const { return m_minimum; }
    std::optional<int> maximumColumnWidth() const { return m_maximum; }
    /// Where the columns stand when they do not fill the width: at the leading edge (the default) or centred.
    void setColumnAlignment(Alignment alignment);
    /// The columns at the current width.
    Columns currentColumns() const;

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
    /// Lays the items out in `rect` (moving them only when `apply`) and returns the height used.
    int arrange(const QRect& rect, bool apply) const;

    int m_minimum;
    std::optional<int> m_maximum;
    int m_columnSpacing;
    int m_rowSpacing;
    Alignment m_alignment = Alignment::leading;
    std::vector<QLayoutItem*> m_items;
    mutable int m_cachedWidth = -1;
    mutable int m_cachedHeight = 0;
};

}  // namespace tolvarine
