/*
 * Lays out, measures and draws the rows of the review comment list, including a toggle button that
 * is painted through the widget style and is not a widget of its own. The geometry function places
 * the parts of a row, and both the height and the drawing come from it, so the two must keep using
 * the same fonts and widths. sizeHint remembers one height per row until the row width or the row
 * count changes. paint works the geometry out again for the rectangle it is given and then fills
 * each part. Rows that are not from a ReviewCommentModel, or that come without a widget, are
 * neither measured nor drawn.
 */
#include "window/ReviewCommentDelegate.hpp"

#include "interface/WorkbenchStyle.hpp"
#include "window/ReviewCommentModel.hpp"
#include "window/SymbolPainter.hpp"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextLayout>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace tolvarine {
namespace {

// The fonts of a row, all derived from the widget's font. Measuring and painting each build this
// from the same widget, so a text takes the width that was reserved for it.
struct RowFonts {
    QFont severity;
    QFont location;
    QFont badge;
    QFont caption;

    explicit RowFonts(const QFont& base)
        : severity(WorkbenchStyle::font(base, TextStyle::body)),
          location(WorkbenchStyle::font(base, TextStyle::caption, TextDesign::monospaced)),
          badge(WorkbenchStyle::font(base, TextStyle::caption2)),
          caption(WorkbenchStyle::font(base, TextStyle::caption)) {
        // Set before anything is measured: a heavier weight can make the severity wider.
        severity.setWeight(QFont::DemiBold);
    }
    // The tallest of the four fonts sets the height, so the texts, each centred vertically in the
    // header, share one line without being cut.
    int headerHeight() const {
        return std::max({QFontMetrics(severity).height(), QFontMetrics(location).height(), QFontMetrics(badge).height(),
                         QFontMetrics(caption).height()});
    }
};

// Falls back to the application's style when the widget reports none, so callers can use the
// reference without a check.
QStyle& styleOf(const QWidget& widget) {
    return widget.style() != nullptr ? *widget.style() : *QApplication::style();
}

/// The button of a row, in the caption font: the list's buttons are small.
QStyleOptionButton buttonOption(const ReviewCommentRow& row, const QWidget& widget, const QFont& font) {
    QStyleOptionButton option;
    option.initFrom(&widget);
    // initFrom brings the widget's own font metrics; they are replaced because the button's text
    // is drawn in the caption font.
    option.fontMetrics = QFontMetrics(font);
    option.text = row.toggle;
    // Assigned, not added to: the state initFrom took from the list, such as its focus or hover,
    // must not show on every row's button. paint adds the pressed and focus states for the one row
    // they belong to.
    option.state = QStyle::State_Enabled | QStyle::State_Raised;
    option.features = QStyleOptionButton::None;
    const QSize text(option.fontMetrics.horizontalAdvance(row.toggle), option.fontMetrics.height());
    // The rectangle holds only a size, at the origin. geometry and paint move the button to its
    // place in the row.
    option.rect = QRect(QPoint(0, 0), styleOf(widget).sizeFromContents(QStyle::CT_PushButton, &option, text, &widget));
    return option;
}

/// The message wrapped at word boundaries, or anywhere for a word wider than
/// the row; its line breaks kept. Returns its height.
int layoutMessage(QTextLayout& layout, int width) {
    QTextOption wrapping;
    wrapping.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(wrapping);
    layout.beginLayout();
    qreal height = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // At least one pixel wide, since a very narrow row can leave the message a width of 0.
        line.setLineWidth(std::max(1, width));
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    // Rounded up, so that a fractional height such as 30.2 reserves 31 pixels and the last line is
    // not clipped.
    return static_cast<int>(std::ceil(height));
}

// QTextLayout does not break a line at a newline character, only at a line separator. One
// character replaces one character, so the length and positions in the text stay the same.
QString wrappable(QString message) {
    return message.replace(QLatin1Char('\n'), QChar::LineSeparator);
}

// Gives the height of the message at this width, never less than one line of the font, so an empty
// message still takes a line.
int messageHeight(const QString& message, const QFont& font, int width) {
    const QFontMetrics metrics(font);
    // Most messages are one short line: measured without laying them out.
    if (!message.contains(QLatin1Char('\n')) && metrics.horizontalAdvance(message) <= width) return metrics.height();
    QTextLayout layout(wrappable(message), font);
    return std::max(metrics.height(), layoutMessage(layout, width));
}

/// A badge: its symbol, then its title, in the badge's tint.
int badgeWidth(const QString& title, const QFont& font) {
    // Must add up to what paintBadge uses: the symbol, a gap of 3, then the title. A title 40
    // pixels wide gives symbolExtent - 4 + 3 + 40.
    return ReviewCommentDelegate::symbolExtent - 4 + 3 + QFontMetrics(font).horizontalAdvance(title);
}

void paintBadge(QPainter& painter, const QRect& area, const std::string& symbol, const QString& title,
                const QColor& colour, const QFont& font) {
    // The same symbol size and gap as in badgeWidth; changing one without the other makes badges
    // overlap or drift apart.
    const int extent = ReviewCommentDelegate::symbolExtent - 4;
    SymbolPainter::paint(painter, QRect(area.left(), area.top(), extent, area.height()), symbol, colour, extent);
    painter.setFont(font);
    painter.setPen(colour);
    painter.drawText(area.adjusted(extent + 3, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, title);
}

}  // namespace

ReviewCommentDelegate::ReviewCommentDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

// Only the left, right and top edges of the rectangle are used, never its bottom, which lets
// rowHeight call this before a height is known. The toggle is placed first from the right and the
// status symbol from the left; the header, detail and message share the column between them.
ReviewCommentDelegate::Geometry ReviewCommentDelegate::geometry(const ReviewCommentRow& row, const QRect& rect,
                                                                const QWidget& widget) {
    const RowFonts fonts(widget.font());
    const QRect inner = rect.adjusted(0, verticalPadding, 0, -verticalPadding);
    Geometry parts;
    const QStyleOptionButton button = buttonOption(row, widget, fonts.caption);
    // QRect's right() is the last pixel inside, hence the + 1 here and after each right() and
    // bottom() below. With right() at 299 and a button 60 wide, it starts at 240 and covers 240 to
    // 299.
    parts.toggle = QRect(QPoint(inner.right() - button.rect.width() + 1, inner.top()), button.rect.size());
    const int headerHeight = fonts.headerHeight();
    parts.status = QRect(inner.left(), inner.top(), symbolExtent, headerHeight);
    const int left = parts.status.right() + 1 + spacing;
    const int right = parts.toggle.left() - spacing;
    // A row too narrow for its symbol and button gets a header of width 0, not a negative one.
    parts.header = QRect(left, inner.top(), std::max(0, right - left), headerHeight);
    int messageTop = parts.header.bottom() + 1 + lineSpacing;
    // Without a detail the rectangle stays empty, which paint tests, and the message moves up into
    // its place.
    if (!row.syncDetail.isEmpty()) {
        parts.syncDetail = QRect(left, messageTop, parts.header.width(), QFontMetrics(fonts.badge).height());
        messageTop = parts.syncDetail.bottom() + 1 + lineSpacing;
    }
    parts.message =
        QRect(left, messageTop, parts.header.width(), messageHeight(row.message, fonts.caption, parts.header.width()));
    return parts;
}

int ReviewCommentDelegate::rowHeight(const ReviewCommentRow& row, int width, const QWidget& widget) {
    const Geometry parts = geometry(row, QRect(0, 0, width, 0), widget);
    // The button or the symbol can reach lower than a short message, so the lowest of the three
    // counts. The row starts at 0, so the top padding is already included. With a padding of 4, a
    // header of 16, a line spacing of 2 and a message of 14, the message covers 22 to 35, and the
    // row is 36 + 4 = 40 high.
    const int content = std::max({parts.message.bottom() + 1, parts.toggle.bottom() + 1, parts.status.bottom() + 1});
    return content + verticalPadding;
}

// Heights depend on the wrapping and so on the width: a new width drops them all, while the same
// width keeps them.
void ReviewCommentDelegate::setRowWidth(int width) {
    if (width == m_rowWidth) return;
    m_rowWidth = width;
    m_heights.clear();
}

QSize ReviewCommentDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* model = qobject_cast<const ReviewCommentModel*>(index.model());
    const ReviewCommentRow* row = model != nullptr ? model->row(index.row()) : nullptr;
    if (row == nullptr || option.widget == nullptr) return {};
    // The option's rectangle is used only until a positive row width has been set.
    const int width = m_rowWidth > 0 ? m_rowWidth : option.rect.width();
    const auto at = static_cast<std::size_t>(index.row());
    // A change in the number of rows discards all heights. -1 marks a height not measured yet, so
    // each row is measured when it is first asked for.
    if (m_heights.size() != static_cast<std::size_t>(model->rowCount())) m_heights.assign(model->rows().size(), -1);
    if (m_heights[at] < 0) m_heights[at] = rowHeight(*row, width, *option.widget);
    return {width, m_heights[at]};
}

void ReviewCommentDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    const auto* model = qobject_cast<const ReviewCommentModel*>(index.model());
    const ReviewCommentRow* row = model != nullptr ? model->row(index.row()) : nullptr;
    if (row == nullptr || option.widget == nullptr) return;
    const QWidget& widget = *option.widget;
    const QPalette& palette = option.palette;
    const RowFonts fonts(widget.font());
    const Geometry parts = geometry(*row, option.rect, widget);
    const QColor secondary = WorkbenchStyle::tint(palette, Tint::secondary);
    // Paired with restore at the end, so the fonts, pens and render hint set here do not leak into
    // what is painted next.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    SymbolPainter::paint(*painter, parts.status, row->statusSymbol, WorkbenchStyle::tint(palette, row->statusTint),
                         symbolExtent);

    // The header: severity, location, badges from the left; the state at the
    // right. The location gives way.
    QRect header = parts.header;
    const QFontMetrics stateMetrics(fonts.caption);
    const int stateWidth = stateMetrics.horizontalAdvance(row->state);
    painter->setFont(fonts.caption);
    painter->setPen(secondary);
    painter->drawText(header, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, row->state);
    // The last pixel the left-hand parts may use, short of the state text and a gap.
    const int end = header.right() - stateWidth - badgeSpacing;

    const QFontMetrics severityMetrics(fonts.severity);
    const int severityWidth = std::min(severityMetrics.horizontalAdvance(row->severity), header.width());
    painter->setFont(fonts.severity);
    painter->setPen(palette.color(QPalette::Text));
    painter->drawText(QRect(header.left(), header.top(), severityWidth, header.height()),
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, row->severity);
    int left = header.left() + severityWidth + badgeSpacing;

    const int badge = badgeWidth(row->badge, fonts.badge);
    // Counts the gap along with the badge, so an absent badge takes no room at all. The gap is
    // subtracted again when the badge is drawn.
    const int sent = row->sent.isEmpty() ? 0 : badgeSpacing + badgeWidth(row->sent, fonts.badge);
    const int sync = row->sync.isEmpty() ? 0 : badgeSpacing + badgeWidth(row->sync, fonts.badge);
    const QFontMetrics locationMetrics(fonts.location);
    // What is left for the location once everything else has its width. If badgeSpacing were 6,
    // with end at 363, left at 56, a badge of 60, nothing sent and a sync of 61, the room is 363 -
    // 56 - 60 - 0 - 61 - 6 = 180.
    const int room = std::max(0, end - left - badge - sent - sync - badgeSpacing);
    const QString location = locationMetrics.elidedText(row->location, Qt::ElideMiddle, room);
    // Even the ellipsis can be wider than a tiny room, so the width is capped and the badges after
    // it keep their places.
    const int locationWidth = std::min(locationMetrics.horizontalAdvance(location), room);
    painter->setFont(fonts.location);
    painter->setPen(secondary);
    painter->drawText(QRect(left, header.top(), locationWidth, header.height()),
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, location);
    left += locationWidth + badgeSpacing;
    paintBadge(*painter, QRect(left, header.top(), badge, header.height()), row->badgeSymbol, row->badge,
               WorkbenchStyle::tint(palette, row->badgeTint), fonts.badge);
    left += badge + badgeSpacing;
    if (!row->sent.isEmpty()) {
        paintBadge(*painter, QRect(left, header.top(), sent - badgeSpacing, header.height()), "paperplane.fill",
                   row->sent, WorkbenchStyle::tint(palette, Tint::blue), fonts.badge);
        // Steps over the badge and one gap, as sent holds both.
        left += sent;
    }
    if (!row->sync.isEmpty()) {
        paintBadge(*painter, QRect(left, header.top(), sync - badgeSpacing, header.height()), row->syncSymbol,
                   row->sync, WorkbenchStyle::tint(palette, row->syncTint), fonts.badge);
    }
    if (!parts.syncDetail.isEmpty()) {
        // GitHub's address is kept whole at both ends when the line is too narrow for it.
        painter->setFont(fonts.badge);
        painter->setPen(row->notSent ? WorkbenchStyle::tint(palette, Tint::orange) : secondary);
        painter->drawText(
            parts.syncDetail, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
            QFontMetrics(fonts.badge).elidedText(row->syncDetail, Qt::ElideMiddle, parts.syncDetail.width()));
    }

    // The whole message, wrapped; the patch's and the user's text as it stands.
    QTextLayout message(wrappable(row->message), fonts.caption);
    // Wrapped with the same font and width that geometry measured with, so the lines fill exactly
    // the height reserved for them.
    layoutMessage(message, parts.message.width());
    painter->setPen(palette.color(QPalette::Text));
    message.draw(painter, parts.message.topLeft());

    QStyleOptionButton button = buttonOption(*row, widget, fonts.caption);
    button.rect = parts.toggle;
    if (index.row() == m_pressedRow) button.state |= QStyle::State_Sunken;
    // The keyboard's row: its button is what Space presses, and shows the focus as a button does.
    if ((option.state & QStyle::State_HasFocus) != 0)
        button.state |= QStyle::State_HasFocus | (option.state & QStyle::State_KeyboardFocusChange);
    painter->setFont(fonts.caption);
    // The style draws the button from the option alone, so its rectangle, text and states must be
    // complete by now.
    styleOf(widget).drawControl(QStyle::CE_PushButton, &button, painter, &widget);
    painter->restore();
}

}  // namespace tolvarine
