/*
 * Draws read-only, wrapped text that the user can select with the mouse and copy. Painting, hit
 * testing, word selection and height-for-width share one QTextLayout, which layoutAt builds on
 * demand for a width. The selection is a pair of offsets into m_text, and they hold in the layout
 * too because laidOutText swaps characters one for one. A change of text, font, style or direction
 * must go through invalidate before the next layout, while a change of selection only repaints.
 * Screen readers reach the widget through an accessibility factory that the first instance
 * installs.
 */
#include "panels/SelectableText.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLine>
#include <QTextOption>

#include <algorithm>
#include <cmath>

namespace tolvarine {
namespace {

// Read by screen readers as a label's text is: static text named by what it shows.
class SelectableTextAccessible final : public QAccessibleWidget {
public:
    explicit SelectableTextAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::StaticText) {}

    // An accessible name set on the widget wins; without one the name is the whole text, so
    // setText has to announce a name change.
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name) {
            const QString name = widget()->accessibleName();
            return name.isEmpty() ? static_cast<const SelectableText*>(widget())->text() : name;
        }
        return QAccessibleWidget::text(kind);
    }
};

// Returning null leaves the object to other factories. The widget check comes before the cast,
// which would be invalid for a plain QObject.
QAccessibleInterface* selectableTextAccessible(const QString& className, QObject* object) {
    if (className == QLatin1String(SelectableText::staticMetaObject.className()) && object->isWidgetType()) {
        return new SelectableTextAccessible(static_cast<QWidget*>(object));
    }
    return nullptr;
}

// The text as the layout takes it, position for position: a line feed is a line break of its own.
QString laidOutText(QString text) {
    for (QChar& character : text) {
        // One code unit replaces one: "a\r\nb" stays four long, and offset 3 is "b" in both
        // strings. Dropping the carriage return instead would shift every selection after it.
        if (character == QLatin1Char('\n')) character = QChar::LineSeparator;
        // The carriage return of a "\r\n" pair: nothing to show.
        if (character == QLatin1Char('\r')) character = QChar(0x200B);
    }
    return text;
}

}  // namespace

SelectableText::SelectableText(QWidget* parent) : QWidget(parent) {
    // A function-local static runs its initializer once in the process, so the factory is
    // installed once however many widgets are made.
    static const bool accessible = [] {
        QAccessible::installFactory(selectableTextAccessible);
        return true;
    }();
    (void)accessible;
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Without this flag a parent layout would not ask heightForWidth, and wrapped text would get
    // the height of the size hint at every width.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // The copy and select-all keys reach the widget only while it has the focus; a click gives it,
    // the Tab key does not.
    setFocusPolicy(Qt::ClickFocus);
    setCursor(Qt::IBeamCursor);
    // A width of -1 marks an empty slot: heightForWidth looks up widths of at least 1, so it can
    // never match.
    m_heights.fill({-1, 0});
}

SelectableText::~SelectableText() = default;

// Setting the same text again keeps the selection and the layout. For a new text the offsets go
// back to zero, as the old ones could lie past its end.
void SelectableText::setText(const QString& text) {
    if (text == m_text) return;
    m_text = text;
    m_selectionStart = m_selectionEnd = m_anchor = 0;
    invalidate();
    updateGeometry();
    update();
    if (QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
}

QString SelectableText::selectedText() const {
    return m_text.mid(m_selectionStart, m_selectionEnd - m_selectionStart);
}

// Out-of-range input is clamped, not refused: in a text of ten characters, start 8 with length 5
// selects 8 to 10, and a negative length selects nothing.
void SelectableText::setSelection(qsizetype start, qsizetype length) {
    start = std::clamp<qsizetype>(start, 0, m_text.size());
    select(start, std::clamp<qsizetype>(start + length, start, m_text.size()));
}

QSize SelectableText::sizeHint() const {
    const QMargins margins = contentsMargins();
    const QString firstLine = m_text.left(256).section(QLatin1Char('\n'), 0, 0);
    const int natural = std::min(fontMetrics().horizontalAdvance(firstLine), 400) + 1;
    const int hintWidth = natural + margins.left() + margins.right();
    // At the width it was last laid out at, which the layout will most likely ask for again; before any,
    // one line per line feed, so that a hint never lays the text out at a width it will not have.
    if (m_lastWidth < 0) {
        const auto lines = static_cast<int>(m_text.count(QLatin1Char('\n'))) + 1;
        return {hintWidth, lines * fontMetrics().lineSpacing() + margins.top() + margins.bottom()};
    }
    // m_lastWidth is the width inside the margins, and heightForWidth takes them off again, so
    // they are added here.
    return {hintWidth, heightForWidth(m_lastWidth + margins.left() + margins.right())};
}

QSize SelectableText::minimumSizeHint() const {
    const QMargins margins = contentsMargins();
    return {fontMetrics().averageCharWidth() * 4 + margins.left() + margins.right(),
            fontMetrics().lineSpacing() + margins.top() + margins.bottom()};
}

int SelectableText::heightForWidth(int width) const {
    const QMargins margins = contentsMargins();
    const int inner = std::max(1, width - margins.left() - margins.right());
    // A height remembered from an earlier width answers without replacing the current layout, so a
    // parent trying several widths does not force a new layout each time.
    if (inner != m_layoutWidth) {
        for (const auto& [measured, height] : m_heights) {
            if (measured == inner) return height + margins.top() + margins.bottom();
        }
    }
    layoutAt(inner);
    return m_layoutHeight + margins.top() + margins.bottom();
}

// Returns the layout for this width, building it when the kept one has another. The reference
// holds until a call with a different width or until invalidate, so callers use it at once.
QTextLayout& SelectableText::layoutAt(int width) const {
    width = std::max(1, width);
    if (m_layout && m_layoutWidth == width) return *m_layout;
    if (m_layout) {
        // The outgoing layout's height is kept in a ring, where the oldest entry is overwritten
        // once all slots are used.
        m_heights[m_nextHeight] = {m_layoutWidth, m_layoutHeight};
        m_nextHeight = (m_nextHeight + 1) % m_heights.size();
    }
    m_layout = std::make_unique<QTextLayout>(laidOutText(m_text), font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(layoutDirection());
    m_layout->setTextOption(option);
    m_layout->setCacheEnabled(true);
    const qreal leading = std::max<qreal>(0, QFontMetricsF(font()).leading());
    qreal y = 0;
    m_layout->beginLayout();
    // createLine returns an invalid line once the text is used up, which ends the loop.
    for (QTextLine line = m_layout->createLine(); line.isValid(); line = m_layout->createLine()) {
        line.setLineWidth(width);
        if (y > 0) y += leading;
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    m_layout->endLayout();
    m_layoutWidth = m_lastWidth = width;
    // Rounded up, so that a height of 48.2 becomes 49 and the last line is not cut.
    m_layoutHeight = static_cast<int>(std::ceil(y));
    ++m_layoutCount;
    return *m_layout;
}

// The remembered heights go with the layout, since they were measured from the old text or font.
// m_lastWidth stays, so sizeHint can measure the new content at the width in use.
void SelectableText::invalidate() {
    m_layout.reset();
    m_layoutWidth = -1;
    m_heights.fill({-1, 0});
}

void SelectableText::paintEvent(QPaintEvent*) {
    const QRect content = contentsRect();
    QTextLayout& layout = layoutAt(content.width());
    QList<QTextLayout::FormatRange> selections;
    if (hasSelectedText()) {
        QTextLayout::FormatRange range;
        range.start = static_cast<int>(m_selectionStart);
        range.length = static_cast<int>(m_selectionEnd - m_selectionStart);
        // The selection stays visible without the focus, in the palette's inactive colours.
        const auto group = hasFocus() ? QPalette::Active : QPalette::Inactive;
        range.format.setBackground(palette().brush(group, QPalette::Highlight));
        range.format.setForeground(palette().brush(group, QPalette::HighlightedText));
        selections.append(range);
    }
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    layout.draw(&painter, content.topLeft(), selections, QRectF(content));
}

void SelectableText::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    switch (event->type()) {
        // Only changes that alter the shape of the text are listed; colours are read from the
        // palette at each paint and need no new layout.
        case QEvent::FontChange:
        case QEvent::StyleChange:
        case QEvent::LayoutDirectionChange:
            invalidate();
            updateGeometry();
            update();
            break;
        default:
            break;
    }
}

// Turns a point in the widget into an offset in the text. Above the first line it is 0 and below
// the last it is the end, so a drag out of the widget selects up to that end.
qsizetype SelectableText::positionAt(const QPoint& point) const {
    const QRect content = contentsRect();
    const QTextLayout& layout = layoutAt(content.width());
    const QPointF inside = point - content.topLeft();
    if (inside.y() < 0 || layout.lineCount() == 0) return 0;
    for (int index = 0; index < layout.lineCount(); ++index) {
        const QTextLine line = layout.lineAt(index);
        // Lines are met from the top, so the first one ending below the point is taken; a point in
        // the leading between two lines counts for the lower one.
        if (inside.y() < line.rect().bottom()) return line.xToCursor(inside.x());
    }
    return m_text.size();
}

void SelectableText::select(qsizetype anchor, qsizetype position) {
    const auto start = std::min(anchor, position);
    const auto end = std::max(anchor, position);
    // Stored before the early return: select(5, 2) and select(2, 5) cover the same range but
    // extend from different ends.
    m_anchor = anchor;
    if (start == m_selectionStart && end == m_selectionEnd) return;
    m_selectionStart = start;
    m_selectionEnd = end;
    update();
}

void SelectableText::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    const qsizetype position = positionAt(event->position().toPoint());
    // Shift keeps the earlier anchor and extends from it; a plain click starts an empty selection
    // where it lands.
    select(event->modifiers().testFlag(Qt::ShiftModifier) ? m_anchor : position, position);
    event->accept();
}

void SelectableText::mouseMoveEvent(QMouseEvent* event) {
    // A move event carries no button of its own, so the held buttons are asked.
    if (!event->buttons().testFlag(Qt::LeftButton)) return QWidget::mouseMoveEvent(event);
    select(m_anchor, positionAt(event->position().toPoint()));
    event->accept();
}

void SelectableText::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
    // The word under the pointer.
    const QTextLayout& layout = layoutAt(contentsRect().width());
    // positionAt asks for the same width, so the reference taken above stays good.
    const int position = static_cast<int>(positionAt(event->position().toPoint()));
    const int end = layout.nextCursorPosition(position, QTextLayout::SkipWords);
    // One step forward before going back, or a click at a word's start would take the word before
    // it. In "one two", position 4 gives end 7, then back from 5 gives start 4: "two". The minimum
    // keeps the step within the end found.
    const int start = layout.previousCursorPosition(std::min(end, position + 1), QTextLayout::SkipWords);
    select(start, end);
    event->accept();
}

void SelectableText::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        copySelection();
    } else if (event->matches(QKeySequence::SelectAll)) {
        select(0, m_text.size());
    } else {
        // Other keys go to the base class, which leaves them for the parent widget.
        return QWidget::keyPressEvent(event);
    }
    event->accept();
}

void SelectableText::contextMenuEvent(QContextMenuEvent* event) {
    auto* menu = new QMenu(this);
    // popup returns at once, so the menu cannot live on the stack; it deletes itself when closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Qt's own words, in Qt's translation.
    menu->addAction(QCoreApplication::translate("QWidgetTextControl", "&Copy"), this, &SelectableText::copySelection)
        ->setEnabled(hasSelectedText());
    menu->addAction(QCoreApplication::translate("QWidgetTextControl", "Select All"), this,
                    [this] { select(0, m_text.size()); });
    menu->popup(event->globalPos());
    event->accept();
}

void SelectableText::copySelection() const {
    // With nothing selected the clipboard keeps what it holds.
    if (hasSelectedText()) QApplication::clipboard()->setText(selectedText());
}

}  // namespace tolvarine
