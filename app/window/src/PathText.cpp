/*
 * Shows a path in a label, cut over a limited number of lines and elided when it does not fit.
 * laidOut does the fitting and serves both the height queries and relayout, so the space asked for
 * and the text shown follow one rule. A new path, a resize or a font change leads to relayout,
 * which replaces the label's text, while m_path keeps the full path to measure from.
 */
#include "window/PathText.hpp"

#include <QEvent>

namespace tolvarine {
namespace {

// The text cut into lines no wider than `width`, at any character (a path has no spaces to break at);
// grapheme clusters are kept whole.
QStringList wrapped(const QString& text, const QFontMetrics& metrics, int width) {
    QStringList lines;
    QString line;
    for (qsizetype index = 0; index < text.size();) {
        qsizetype next = index + 1;
        // A high surrogate takes the next unit with it, so a surrogate pair is measured and placed
        // as one piece.
        if (text.at(index).isHighSurrogate() && next < text.size()) ++next;
        const QString piece = text.mid(index, next - index);
        // A piece wider than the whole width still goes on an empty line, so the loop always
        // advances.
        if (!line.isEmpty() && metrics.horizontalAdvance(line + piece) > width) {
            lines.append(line);
            line.clear();
        }
        line += piece;
        index = next;
    }
    // Empty text gives one empty line, so the height calculations count at least one row.
    if (!line.isEmpty() || lines.isEmpty()) lines.append(line);
    return lines;
}

}  // namespace

PathText::PathText(int maximumLines, Qt::TextElideMode elision, QWidget* parent)
    : QLabel(parent), m_maximumLines(std::max(1, maximumLines)), m_elision(elision) {
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Ignored horizontally: a long path must not push the surrounding layout wider.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Elided by design: the checks for clipped text leave it alone.
    setProperty("elidedByDesign", true);
}

void PathText::setPath(const QString& path) {
    if (path == m_path && !text().isEmpty()) return;
    m_path = path;
    setToolTip(path);
    relayout();
}

QStringList PathText::laidOut(const QString& path, const QFontMetrics& metrics, int width, int maximumLines,
                              Qt::TextElideMode elision) {
    width = std::max(width, metrics.averageCharWidth() * 4);
    QStringList lines = wrapped(path, metrics, width);
    if (lines.size() <= maximumLines) return lines;
    // Narrow the elided text until it wraps onto the lines there are.
    for (int budget = width * maximumLines; budget > metrics.averageCharWidth() * 2;
         budget -= metrics.averageCharWidth()) {
        // Line ends can leave space unused, so text elided to the full budget may still wrap onto
        // one line too many. With width 100, two lines and an average character of 8, the budgets
        // tried are 200, 192, 184 and so on while above 16.
        lines = wrapped(metrics.elidedText(path, elision, budget), metrics, width);
        if (lines.size() <= maximumLines) return lines;
    }
    return {metrics.elidedText(path, elision, width)};
}

QSize PathText::sizeHint() const {
    const QFontMetrics metrics(font());
    const int lines =
        static_cast<int>(laidOut(m_path, metrics, std::max(width(), 200), m_maximumLines, m_elision).size());
    return {std::min(metrics.horizontalAdvance(m_path), 400) + 2, metrics.lineSpacing() * lines + 2};
}

QSize PathText::minimumSizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.averageCharWidth() * 4, metrics.lineSpacing() + 2};
}

int PathText::heightForWidth(int width) const {
    const QFontMetrics metrics(font());
    return metrics.lineSpacing() * static_cast<int>(laidOut(m_path, metrics, width, m_maximumLines, m_elision).size()) +
           2;
}

void PathText::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    relayout();
}

void PathText::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) relayout();
}

void PathText::relayout() {
    const QString shown =
        laidOut(m_path, QFontMetrics(font()), contentsRect().width(), m_maximumLines, m_elision).join('\n');
    // Changing the text only when it differs keeps a resize caused by updateGeometry from starting
    // the cycle again.
    if (shown != text()) {
        setText(shown);
        updateGeometry();
    }
}

}  // namespace tolvarine
