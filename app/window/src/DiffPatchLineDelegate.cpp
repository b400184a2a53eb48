/*
 * Paints one row of a patch list: a wash for the kind of line, the old and new line numbers in two
 * right-aligned columns, then the text. The values come from DiffPatchModel through its roles.
 * paint() and sizeHint() share the paddings and textOffset(), so a change to the columns has to
 * reach both, and the row's width depends on a text width set from outside beforehand.
 */
#include "window/DiffPatchLineDelegate.hpp"

#include "interface/WorkbenchStyle.hpp"
#include "window/DiffPatchModel.hpp"

#include <QPainter>

namespace tolvarine {
namespace {

// Tabs are expanded and the line never wraps: what is drawn is the patch's line as it stands.
constexpr int lineFlags = Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextExpandTabs;

}  // namespace

DiffPatchLineDelegate::DiffPatchLineDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

// An empty result means no fill, so a context line keeps the background behind it.
std::optional<QColor> DiffPatchLineDelegate::background(DiffPatchLineKind kind, const QPalette& palette) {
    const auto washed = [&](Tint tint, qreal opacity) {
        QColor colour = WorkbenchStyle::tint(palette, tint);
        colour.setAlphaF(static_cast<float>(opacity));
        return colour;
    };
    switch (kind) {
        case DiffPatchLineKind::addition:
            return washed(Tint::green, 0.10);
        case DiffPatchLineKind::removal:
            return washed(Tint::red, 0.10);
        case DiffPatchLineKind::metadata:
            return washed(Tint::secondary, 0.08);
        case DiffPatchLineKind::context:
            break;
    }
    return std::nullopt;
}

void DiffPatchLineDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    // The rows are drawn with a painter the view passes in, so the font, pen and brush set below
    // must be undone by restore(). A return in between would carry them into later drawing.
    painter->save();
    const QRect row = option.rect;
    // Counterpart of the cast to int in DiffPatchModel::data().
    const auto kind = static_cast<DiffPatchLineKind>(index.data(DiffPatchModel::KindRole).toInt());
    if (const auto fill = background(kind, option.palette)) painter->fillRect(row, *fill);
    painter->setFont(option.font);

    const QRect content = row.adjusted(horizontalPadding, verticalPadding, -horizontalPadding, -verticalPadding);
    QRect number(content.left(), content.top(), numberWidth, content.height());
    painter->setPen(WorkbenchStyle::tint(option.palette, Tint::secondary));
    painter->drawText(number, Qt::AlignRight | Qt::AlignVCenter, index.data(DiffPatchModel::OldLineRole).toString());
    // A line that has no number on one side yields an empty string, so that column stays blank and
    // the text keeps its place.
    number.translate(numberWidth + columnSpacing, 0);
    painter->drawText(number, Qt::AlignRight | Qt::AlignVCenter, index.data(DiffPatchModel::NewLineRole).toString());

    QRect text = content;
    // Measured from the row's edge, not from the padded content, because sizeHint() counts
    // textOffset() from there too.
    text.setLeft(row.left() + textOffset());
    painter->setPen(option.palette.color(QPalette::Text));
    painter->drawText(text, lineFlags, index.data(Qt::DisplayRole).toString());

    // The keyboard's place in the list; a pick itself is shown only in the comment editor.
    if ((option.state & QStyle::State_HasFocus) != 0) {
        // The keyboard focus's mark, as the style draws it on every control, in the row's padding.
        painter->setPen(QPen(WorkbenchStyle::focusMark(option.palette), 2));
        painter->setBrush(Qt::NoBrush);
        // A pen of width 2 reaches 1 to either side of its path, so an inset of 1 keeps the mark
        // inside the row.
        painter->drawRect(QRectF(row).adjusted(1, 1, -1, -1));
    }
    painter->restore();
}

// The same for all rows: the index is ignored and the width is based on m_textWidth, which fits
// the uniform item sizes the view asks for.
QSize DiffPatchLineDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return {textOffset() + m_textWidth + horizontalPadding, option.fontMetrics.height() + 2 * verticalPadding};
}

}  // namespace tolvarine
