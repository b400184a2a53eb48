/*
 * Lists the lines of a patch and reports the one the user picks, by click, Return or a cursor key,
 * through the callback given at construction. The model holds the patch and the delegate draws it,
 * while this view measures the text and sets the delegate's width and its own height. That
 * measurement depends on patch and font, so setPatch() and changeEvent() repeat it when either
 * changes. Selection is off: the current index alone marks the user's place.
 */
#include "window/DiffPatchView.hpp"

#include "interface/WorkbenchStyle.hpp"
#include "interface/WorkbenchText.hpp"
#include "window/DiffPatchLineDelegate.hpp"
#include "window/DiffPatchModel.hpp"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QFontInfo>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

namespace tolvarine {

// The style is applied before fitToPatch(), which measures with the view's font. A FontChange
// arriving in this body already leads to fitToPatch(), so the model and the delegate have to exist
// by then, as the initialiser list ensures.
DiffPatchView::DiffPatchView(std::function<void(const DiffPatchLine&)> pick, QWidget* parent)
    : QListView(parent),
      m_pick(std::move(pick)),
      m_model(new DiffPatchModel(this)),
      m_delegate(new DiffPatchLineDelegate(this)) {
    setObjectName(QStringLiteral("patchLines"));
    WorkbenchStyle::apply(*this, TextStyle::caption, TextDesign::monospaced);
    setModel(m_model);
    setItemDelegate(m_delegate);
    // One row height for all: the list lays out only the rows in view.
    setUniformItemSizes(true);
    setWordWrap(false);
    setTextElideMode(Qt::ElideNone);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // A bar that is always there keeps the viewport's width the same for short and long patches.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFrameShape(QFrame::NoFrame);
    setBackgroundRole(QPalette::Base);
    connect(this, &QListView::clicked, this, [this](const QModelIndex& index) { pickRow(index.row()); });
    retranslate();
    fitToPatch();
}

// Keeps the user's place when the new patch is for the same file. Another file, or a patch after
// none, starts afresh.
void DiffPatchView::setPatch(const std::optional<DiffFilePatch>& patch) {
    if (patch == m_model->patch()) return;
    const auto& shown = m_model->patch();
    const bool sameFile = shown && patch && shown->file == patch->file;
    // These positions are read before the model takes the patch: its reset drops the current
    // index, and the new contents may move the scroll bars.
    const int vertical = verticalScrollBar()->value();
    const int horizontal = horizontalScrollBar()->value();
    const int current = currentIndex().row();
    m_model->setPatch(patch);
    fitToPatch();
    if (!sameFile) return;
    // Read again under the user's eyes (the project changed meanwhile): the list stays where it was.
    if (current >= 0) {
        // The new patch may be shorter: with row 40 current and 30 lines left, row 29 becomes
        // current. With no lines left the row is -1, which gives an invalid index.
        const QModelIndex row = m_model->index(std::min(current, m_model->rowCount() - 1));
        selectionModel()->setCurrentIndex(row, QItemSelectionModel::NoUpdate);
    }
    // Restored last, since changing the current row can scroll the list by itself.
    verticalScrollBar()->setValue(vertical);
    horizontalScrollBar()->setValue(horizontal);
}

// Clicks, Return and cursor keys all end here. Metadata lines and a row of -1, when nothing is
// current, are passed over without a call to m_pick.
void DiffPatchView::pickRow(int row) {
    const DiffPatchLine* line = m_model->line(row);
    if (line == nullptr || line->kind == DiffPatchLineKind::metadata) return;
    m_pick(*line);
}

void DiffPatchView::fitToPatch() {
    const QFontMetrics metrics(font());
    // In a fixed-pitch font a line of printable ASCII is as wide as its length in characters; only the other
    // lines (tabs, wide or combining characters) are shaped to be measured.
    const int advance = QFontInfo(font()).fixedPitch() ? metrics.horizontalAdvance(QLatin1Char('M')) : 0;
    int widest = 0;
    if (const auto& patch = m_model->patch()) {
        for (const auto& line : patch->lines) {
            // The byte count stands for the number of characters just because the text was checked
            // to be ASCII: 80 characters with an advance of 7 make 560. An advance of 0 marks a
            // proportional font and sends each line to the slower measurement.
            const bool plain = advance > 0 && std::all_of(line.text.begin(), line.text.end(),
                                                          [](char c) { return c >= ' ' && c <= '~'; });
            const int width =
                plain ? advance * static_cast<int>(line.text.size())
                      : metrics.size(Qt::TextSingleLine | Qt::TextExpandTabs, verbatimText(line.text)).width();
            widest = std::max(widest, width);
        }
    }
    m_delegate->setTextWidth(widest);
    const int rowHeight = metrics.height() + 2 * DiffPatchLineDelegate::verticalPadding;
    const int rows = m_model->rowCount();
    const int scrollBar = horizontalScrollBar()->sizeHint().height();
    // The list grows with its rows between the two limits and scrolls beyond them. Ten rows of 16
    // and a scroll bar of 14 ask for 10 * 16 + 14 + 2 = 176. The bar's height is counted even when
    // it is hidden, so its appearance takes no room from the rows.
    setFixedHeight(std::clamp(rows * rowHeight + scrollBar + 2, minimumListHeight, maximumListHeight));
    // Laid out at once, because setPatch() restores the scroll values next and a scroll bar cuts a
    // value down to its current range.
    doItemsLayout();
}

void DiffPatchView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        if (const DiffPatchLine* line = m_model->line(currentIndex().row())) {
            // Copies the patch's own text, not the display text that went through verbatimText().
            QApplication::clipboard()->setText(QString::fromStdString(line->text));
        }
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        pickRow(currentIndex().row());
        event->accept();
        return;
    }
    // The base class moves the current row, so the row is compared before and after: Down on the
    // last line changes nothing and picks nothing again.
    const int before = currentIndex().row();
    QListView::keyPressEvent(event);
    const bool moves = event->key() == Qt::Key_Up || event->key() == Qt::Key_Down || event->key() == Qt::Key_PageUp ||
                       event->key() == Qt::Key_PageDown || event->key() == Qt::Key_Home || event->key() == Qt::Key_End;
    if (moves && currentIndex().row() != before) pickRow(currentIndex().row());
}

void DiffPatchView::changeEvent(QEvent* event) {
    QListView::changeEvent(event);
    if (event->type() == QEvent::LocaleChange) retranslate();
    if (event->type() == QEvent::FontChange) fitToPatch();
}

void DiffPatchView::paintEvent(QPaintEvent* event) {
    QListView::paintEvent(event);
    // The list's outline: a thin rounded line in the secondary colour.
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    QColor outline = WorkbenchStyle::tint(palette(), Tint::secondary);
    outline.setAlphaF(0.2F);
    painter.setPen(QPen(outline, 1));
    painter.setBrush(Qt::NoBrush);
    // Drawn after the rows and on the viewport, so it lies over them. The inset of half a pixel
    // keeps the one-pixel pen inside the edge.
    painter.drawRoundedRect(QRectF(viewport()->rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
}

// The model keeps finished strings, so a change of language has to hand them over again.
void DiffPatchView::retranslate() {
    m_model->setToolTips(translatedText(*this, "Diff metadata"),
                         translatedText(*this, "Select this line for a review comment"));
    setAccessibleName(translatedText(*this, "Patch lines"));
}

}  // namespace tolvarine
