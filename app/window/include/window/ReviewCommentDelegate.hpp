// Draws one review comment: its status symbol; a header line with the severity,
// the location, the anchor badge, how often it was sent, what the pull
// request's synchronisation made of it and its state; below it, once the
// synchronisation published it or held it back, one line saying where or why;
// its whole message, wrapped, below that; and the button that resolves or
// reopens it on the right. A row is as high as its wrapped message needs.
#pragma once

#include <QRect>
#include <QStyledItemDelegate>

#include <vector>

class QStyle;

namespace tolvarine {

struct ReviewCommentRow;

class ReviewCommentDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    static constexpr int verticalPadding = 3;
    static constexpr int spacing = 8;
    static constexpr int lineSpacing = 3;
    static constexpr int badgeSpacing = 6;
    static constexpr int symbolExtent = 16;

    explicit ReviewCommentDelegate(QObject* parent = nullptr);

    /// Where the row's parts lie in a row drawn at `rect` with the widget's font
    /// and style.
    struct Geometry {
        QRect status;
        QRect header;
        /// Empty when the row has no synchronisation line.
        QRect syncDetail;
        QRect message;
        QRect toggle;
    };
    static Geometry geometry(const ReviewCommentRow& row, const QRect& rect, const QWidget& widget);
    /// The height of the row at `width`.
    static int rowHeight(const ReviewCommentRow& row, int width, const QWidget& widget);

    /// The width rows are laid out at (the list's); the heights known so far are
    /// forgotten when it changes.
    void setRowWidth(int width);
    int rowWidth() const { return m_rowWidth; }
    /// Forgets the heights known so far (new rows, another font).
    void forgetHeights() { m_heights.clear(); }
    /// The row whose button is held down, or -1.
    void setPressedRow(int row) { m_pressedRow = row; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    int m_rowWidth = 0;
    int m_pressedRow = -1;
    mutable std::vector<int> m_heights;
};

}  // namespace tolvarine
