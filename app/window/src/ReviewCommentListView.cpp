/*
 * Shows review comments as a list exactly as tall as its rows, leaving the scrolling to an outer
 * scroll area. Row heights come from the delegate and are summed in heightForWidth, which keeps
 * the last sum; relayout drops it when the model is reset or when the width, font or style
 * changes. Mouse and keyboard both end in toggleRow, which passes the comment's id to the callback
 * given at construction.
 */
#include "window/ReviewCommentListView.hpp"

#include "window/ReviewCommentDelegate.hpp"
#include "window/ReviewCommentModel.hpp"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollArea>

#include <algorithm>

namespace tolvarine {

ReviewCommentListView::ReviewCommentListView(std::function<void(const Uuid&)> toggle, QWidget* parent)
    : QListView(parent),
      m_toggle(std::move(toggle)),
      m_model(new ReviewCommentModel(this)),
      m_delegate(new ReviewCommentDelegate(this)) {
    setObjectName(QStringLiteral("commentRows"));
    setModel(m_model);
    setItemDelegate(m_delegate);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // As high as its rows: the workspace's column scrolls, not the list.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    // The rows lie on the section's own background.
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    setMouseTracking(false);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Layouts ask heightForWidth only of a widget whose policy carries this flag.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // A reset alone needs new heights: the model sends dataChanged only while every message and
    // button stays the same.
    connect(m_model, &QAbstractItemModel::modelReset, this, &ReviewCommentListView::relayout);
}

QRect ReviewCommentListView::toggleRect(int row) const {
    const ReviewCommentRow* shown = m_model->row(row);
    // A row of -1, as indexAt gives beside the rows, ends here with an empty rectangle that
    // contains no point.
    if (shown == nullptr) return {};
    return ReviewCommentDelegate::geometry(*shown, visualRect(m_model->index(row)), *this).toggle;
}

int ReviewCommentListView::heightForWidth(int width) const {
    // One width is remembered with its height, since layouts tend to ask for the same one
    // repeatedly.
    if (m_heightAt.first == width) return m_heightAt.second;
    const int rowWidth = width - 2 * frameWidth();
    int total = 0;
    for (const auto& row : m_model->rows()) total += ReviewCommentDelegate::rowHeight(row, rowWidth, *this);
    // With no frame, rows of 40 and 60 at width 300 store {300, 100}.
    m_heightAt = {width, total + 2 * frameWidth()};
    return m_heightAt.second;
}

QSize ReviewCommentListView::sizeHint() const {
    const int width = std::max(this->width(), QListView::sizeHint().width());
    return {width, heightForWidth(width)};
}

QSize ReviewCommentListView::minimumSizeHint() const {
    // Replaces the larger minimum of a scroll area, so the list itself never holds a layout open.
    return {0, 0};
}

void ReviewCommentListView::toggleRow(int row) {
    if (const ReviewCommentRow* shown = m_model->row(row)) m_toggle(shown->comment.id);
}

void ReviewCommentListView::relayout() {
    // No real width equals -1, so the next question about height is summed afresh. The delegate
    // must also have dropped its heights and learned the new width before the delayed layout
    // measures the rows.
    m_heightAt = {-1, 0};
    m_delegate->forgetHeights();
    m_delegate->setRowWidth(viewport()->width());
    scheduleDelayedItemsLayout();
    updateGeometry();
}

void ReviewCommentListView::keyPressEvent(QKeyEvent* event) {
    const int row = currentIndex().row();
    if (event->matches(QKeySequence::Copy)) {
        // The message as it stands; the row offers no partial selection.
        if (const ReviewCommentRow* shown = m_model->row(row)) QApplication::clipboard()->setText(shown->message);
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        toggleRow(row);
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

void ReviewCommentListView::mousePressEvent(QMouseEvent* event) {
    QListView::mousePressEvent(event);
    const QPoint at = event->position().toPoint();
    const int row = indexAt(at).row();
    // Stays -1 for another mouse button or a press outside the toggle, and the release then does
    // nothing.
    m_pressedRow = event->button() == Qt::LeftButton && toggleRect(row).contains(at) ? row : -1;
    m_delegate->setPressedRow(m_pressedRow);
    if (m_pressedRow >= 0) viewport()->update(visualRect(m_model->index(m_pressedRow)));
}

void ReviewCommentListView::mouseReleaseEvent(QMouseEvent* event) {
    QListView::mouseReleaseEvent(event);
    // Taken and cleared before any return and before the callback runs, so no pressed state is
    // left behind.
    const int pressed = m_pressedRow;
    m_pressedRow = -1;
    m_delegate->setPressedRow(-1);
    if (pressed < 0) return;
    viewport()->update(visualRect(m_model->index(pressed)));
    // A press that slid off the button does nothing, as with any button.
    if (event->button() == Qt::LeftButton && toggleRect(pressed).contains(event->position().toPoint())) {
        toggleRow(pressed);
    }
}

void ReviewCommentListView::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    // Only width counts. A change of height, which relayout itself can cause through
    // updateGeometry, must not start another relayout.
    if (viewport()->width() != m_delegate->rowWidth()) relayout();
}

void ReviewCommentListView::changeEvent(QEvent* event) {
    QListView::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) relayout();
}

void ReviewCommentListView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QListView::currentChanged(current, previous);
    // Without focus the current row changed by other means than the keyboard, and the column
    // should stay where it is.
    if (!current.isValid() || !hasFocus()) return;
    // The list does not scroll itself: the column that holds it brings the
    // keyboard's row into view.
    for (QWidget* above = parentWidget(); above != nullptr; above = above->parentWidget()) {
        if (auto* column = qobject_cast<QScrollArea*>(above); column != nullptr && column->widget() != nullptr) {
            const QRect row = visualRect(current);
            const QPoint centre = viewport()->mapTo(column->widget(), row.center());
            // The margin reaches from the row's centre past its edge: a row 60 high gives 38,
            // which is half of it and 8 to spare.
            column->ensureVisible(centre.x(), centre.y(), 0, row.height() / 2 + 8);
            return;
        }
    }
}

}  // namespace tolvarine
