// Draws one line of a patch: its old and new numbers in two narrow columns, then its text unwrapped, on a
// tint of its kind (grey for metadata, green for an addition, red for a removal, none for context).
#pragma once

#include "review/DiffPatchLineKind.hpp"

#include <QStyledItemDelegate>

#include <optional>

namespace tolvarine {

class DiffPatchLineDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    static constexpr int numberWidth = 34;
    static constexpr int columnSpacing = 8;
    static constexpr int horizontalPadding = 6;
    static constexpr int verticalPadding = 2;

    explicit DiffPatchLineDelegate(QObject* parent = nullptr);

    /// The width of the widest text: every row is as wide as the widest, so the list scrolls sideways.
    void setTextWidth(int width) { m_textWidth = width; }
    /// Where a row's text starts, from the row's left edge.
    static int textOffset() { return horizontalPadding + 2 * (numberWidth + columnSpacing); }
    /// The row's background for `kind` in `palette`: none for context.
    static std::optional<QColor> background(DiffPatchLineKind kind, const QPalette& palette);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    int m_textWidth = 0;
};

}  // namespace tolvarine
