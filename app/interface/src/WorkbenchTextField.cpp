#include "interface/WorkbenchTextField.hpp"

#include "interface/WorkbenchText.hpp"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tolvarine {

WorkbenchTextField::WorkbenchTextField(std::string source, Axis axis, QWidget* parent)
    : QWidget(parent), m_source(std::move(source)), m_axis(axis) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (axis == Axis::horizontal) {
        m_line = new QLineEdit(this);
        connect(m_line, &QLineEdit::textEdited, this, &WorkbenchTextField::textEdited);
        layout->addWidget(m_line);
    } else {
        m_lines = new QPlainTextEdit(this);
        m_lines->setTabChangesFocus(true);
        connect(m_lines, &QPlainTextEdit::textChanged, this, [this] {
            if (!m_lines->signalsBlocked()) emit textEdited(m_lines->toPlainText());
        });
        layout->addWidget(m_lines);
    }
    editor()->setObjectName(QStringLiteral("editor"));
    retranslate();
}

QString WorkbenchTextField::text() const {
    return m_line != nullptr ? m_line->text() : m_lines->toPlainText();
}

void WorkbenchTextField::setText(const QString& text) {
    if (m_line != nullptr) {
        m_line->setText(text);  // textEdited fires for the user's edits only
        return;
    }
    const QSignalBlocker blocker(m_lines);
    m_lines->setPlainText(text);
}

QWidget* WorkbenchTextField::editor() const {
    return m_line != nullptr ? static_cast<QWidget*>(m_line) : m_lines;
}

void WorkbenchTextField::setLineRange(int minimum, int maximum) {
    if (m_lines == nullptr) return;
    const bool first = m_maximumLines == 0;
    m_minimumLines = std::max(1, minimum);
    m_maximumLines = std::max(m_minimumLines, maximum);
    if (first) {
        // The plain-text layout measures the document in lines, wrapped at the editor's width.
        connect(m_lines->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
                &WorkbenchTextField::fitLines);
        // The editor's frame is as wide as the style makes it for a text editor only once the editor has heard of
        // the style, after it was made: a frame that changes its width changes the editor's contents margins.
        m_lines->installEventFilter(this);
    }
    fitLines();
}

void WorkbenchTextField::fitLines() {
    if (m_lines == nullptr || m_maximumLines == 0) return;
    const double lines = m_lines->document()->documentLayout()->documentSize().height();
    m_shownLines = std::clamp(static_cast<int>(std::ceil(lines)), m_minimumLines, m_maximumLines);
    // A line as the editor lays it out, leading included: a pixel more than the font's line spacing in some fonts
    // (the Chinese interface's among them).
    QTextLayout probe(QStringLiteral("X"), m_lines->font());
    probe.beginLayout();
    QTextLine line = probe.createLine();
    line.setLeadingIncluded(true);
    probe.endLayout();
    const int lineHeight = static_cast<int>(std::ceil(line.height()));
    // The editor's contents margins are its frame. It scrolls once its last line reaches into the bottom margin's
    // last pixel: one more for it.
    const int margins = 2 * static_cast<int>(std::ceil(m_lines->document()->documentMargin())) + 1 +
                        m_lines->contentsMargins().top() + m_lines->contentsMargins().bottom();
    m_lines->setFixedHeight(m_shownLines * lineHeight + margins);
}

bool WorkbenchTextField::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_lines && event->type() == QEvent::ContentsRectChange) fitLines();
    return QWidget::eventFilter(watched, event);
}

void WorkbenchTextField::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LocaleChange) retranslate();
    if (event->type() == QEvent::FontChange) fitLines();
    // A style gives the editor's frame its width, once the editor too has heard of the change.
    if (event->type() == QEvent::StyleChange)
        QMetaObject::invokeMethod(this, &WorkbenchTextField::fitLines, Qt::QueuedConnection);
    QWidget::changeEvent(event);
}

void WorkbenchTextField::retranslate() {
    const QString title = translatedText(*this, m_source);
    if (m_line != nullptr) {
        m_line->setPlaceholderText(title);
    } else {
        m_lines->setPlaceholderText(title);
    }
    // A screen reader names the field by its title, also once the placeholder is hidden by a text.
    editor()->setAccessibleName(title);
}

}  // namespace tolvarine
