#include "panels/ElidingLabel.hpp"

#include "interface/SelectionOnRequest.hpp"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QEvent>
#include <QFontMetricsF>
#include <QHash>
#include <QKeyEvent>
#include <QMenu>
#include <QRawFont>
#include <QResizeEvent>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace tolvarine {
namespace {

// A line may break after a blank or a "/" (a path's separator); a no-break space holds its words together.
bool breaksAfter(QChar character) {
    return character == QLatin1Char('/') || (character.isSpace() && character != QChar::Nbsp &&
                                             character != QChar(0x202F) && character != QChar(0x2007));
}

QStringView withoutTrailingBlanks(QStringView text) {
    while (!text.isEmpty() && text.back().isSpace()) text.chop(1);
    return text;
}

struct WrappedLine {
    QString text;
    /// Where the line starts in the text that was wrapped.
    qsizetype start = 0;
    /// The line ends at a line break of the text itself (or the text's end), not at one the wrap put in.
    bool hardEnd = false;
};

/// The advances of the words one layout measured: the middle's elision wraps nearly the same text again and again,
/// and a word measured once is not shaped again.
class WordAdvances {
public:
    explicit WordAdvances(const QFont& font) : m_metrics(font) {}

    qreal operator()(QStringView text) {
        if (text.isEmpty()) return 0;
        const QString key = text.toString();
        const auto found = m_known.constFind(key);
        if (found != m_known.cend()) return *found;
        const qreal advance = m_metrics.horizontalAdvance(key);
        m_known.insert(key, advance);
        return advance;
    }
    // Blanks one by one: a single character is measured without shaping, which costs far more than the rest
    // of the wrap.
    qreal blanks(QStringView text) const {
        qreal total = 0;
        for (const QChar blank : text) total += m_metrics.horizontalAdvance(blank);
        return total;
    }

private:
    QFontMetricsF m_metrics;
    QHash<QString, qreal> m_known;
};

class Wrapper {
public:
    Wrapper(WordAdvances& advances, qreal width, int limit) : m_advances(advances), m_width(width), m_limit(limit) {}

    /// Wraps one paragraph (no line breaks in it) starting at `offset` of the text; false once the limit of
    /// lines is passed, when wrapping stops.
    bool wrap(const QString& paragraph, qsizetype offset) {
        QString line;
        qreal lineAdvance = 0;
        qsizetype lineStart = offset;
        qsizetype position = 0;
        while (position < paragraph.size()) {
            qsizetype end = position;
            while (end < paragraph.size() && !breaksAfter(paragraph.at(end))) ++end;
            if (end < paragraph.size()) ++end;
            QString token = paragraph.mid(position, end - position);
            qsizetype tokenStart = offset + position;
            position = end;
            while (!token.isEmpty()) {
                const QStringView word = withoutTrailingBlanks(token);
                const qreal trimmed = m_advances(word);
                if (lineAdvance + trimmed <= m_width + 0.01) {
                    if (line.isEmpty()) lineStart = tokenStart;
                    line += token;
                    lineAdvance += trimmed + m_advances.blanks(QStringView(token).mid(word.size()));
                    break;
                }
                if (!line.isEmpty()) {
                    if (!push(line, lineStart, false)) return false;
                    line.clear();
                    lineAdvance = 0;
                    continue;
                }
                // A word wider than the line: as much of it as fits, whole characters only.
                const qsizetype cut = fittingPrefix(token);
                if (!push(token.left(cut), tokenStart, false)) return false;
                token.remove(0, cut);
                tokenStart += cut;
            }
        }
        return push(line, line.isEmpty() ? offset + paragraph.size() : lineStart, true);
    }

    std::vector<WrappedLine>& lines() { return m_lines; }

private:
    bool push(const QString& line, qsizetype start, bool hardEnd) {
        m_lines.push_back({line, start, hardEnd});
        return m_limit <= 0 || static_cast<int>(m_lines.size()) <= m_limit;
    }

    // The length of the longest prefix of `token` that fits the width, at a grapheme boundary; at least one
    // grapheme, so that every line takes something.
    qsizetype fittingPrefix(const QString& token) {
        std::vector<qsizetype> boundaries;
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, token);
        for (qsizetype next = finder.toNextBoundary(); next > 0; next = finder.toNextBoundary()) {
            boundaries.push_back(next);
        }
        if (boundaries.empty()) return token.size();
        std::size_t low = 0;
        std::size_t high = boundaries.size() - 1;
        while (low < high) {
            const std::size_t middle = (low + high + 1) / 2;
            if (m_advances(withoutTrailingBlanks(QStringView(token).left(boundaries[middle]))) <= m_width + 0.01) {
                low = middle;
            } else {
                high = middle - 1;
            }
        }
        return boundaries[low];
    }

    WordAdvances& m_advances;
    qreal m_width;
    int m_limit;
    std::vector<WrappedLine> m_lines;
};

/// Hands `visit` each paragraph of `text` (its line break, "\n" or "\r\n", left out) and where it starts, until
/// `visit` returns false.
template <typename Visit>
void forEachParagraph(const QString& text, Visit&& visit) {
    qsizetype start = 0;
    while (true) {
        const qsizetype newline = text.indexOf(QLatin1Char('\n'), start);
        QString paragraph = text.mid(start, newline < 0 ? -1 : newline - start);
        if (paragraph.endsWith(QLatin1Char('\r'))) paragraph.chop(1);
        if (!visit(std::move(paragraph), start) || newline < 0) return;
        start = newline + 1;
    }
}

std::vector<WrappedLine> wrapped(const QString& text, WordAdvances& advances, qreal width, int limit) {
    Wrapper wrapper(advances, width, limit);
    forEachParagraph(text, [&](const QString& paragraph, qsizetype start) { return wrapper.wrap(paragraph, start); });
    return std::move(wrapper.lines());
}

// The height of a line of the font itself as the label draws it (see linesHeight).
int plainLineHeight(const QFontMetricsF& metrics) {
    return static_cast<int>(std::ceil(std::max(metrics.lineSpacing(), metrics.height())));
}

// How much higher than a line of the font `line` is drawn: a line with characters the font lacks is laid out
// in the fonts that stand in for them, and is as high as the highest of those. Only such a line is laid out;
// `own` is the font's own face, looked up at the first character beyond ASCII.
int fallbackExtra(const QString& line, const QFont& font, const QFontMetricsF& metrics, std::optional<QRawFont>& own) {
    bool standsIn = false;
    for (qsizetype index = 0; index < line.size() && !standsIn; ++index) {
        const QChar character = line.at(index);
        if (character.unicode() < 0x80) continue;
        char32_t code = character.unicode();
        if (character.isHighSurrogate() && index + 1 < line.size() && line.at(index + 1).isLowSurrogate()) {
            code = QChar::surrogateToUcs4(character, line.at(++index));
        }
        if (!own) own = QRawFont::fromFont(font);
        standsIn = !own->supportsCharacter(code);
    }
    if (!standsIn) return 0;
    QTextLayout layout(line, font);
    layout.beginLayout();
    QTextLine laid = layout.createLine();
    laid.setLineWidth(std::numeric_limits<int>::max() / 4);
    layout.endLayout();
    return std::max(0, static_cast<int>(std::ceil(laid.height())) - plainLineHeight(metrics));
}

ElidingLabel::Layout layoutOf(const std::vector<WrappedLine>& lines, bool elided, const QFont& font) {
    ElidingLabel::Layout layout;
    layout.elided = elided;
    const QFontMetricsF metrics(font);
    std::optional<QRawFont> own;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        layout.lines.append(lines[index].text);
        layout.fallbackExtra += fallbackExtra(lines[index].text, font, metrics, own);
        if (index + 1 < lines.size()) layout.softBreaks.push_back(!lines[index].hardEnd);
    }
    return layout;
}

// The text's paragraphs as they are, as many as the limit allows: what a label shows before it has a width.
ElidingLabel::Layout unbroken(const QString& text, const QFont& font, int limit) {
    std::vector<WrappedLine> lines;
    bool cut = false;
    forEachParagraph(text, [&](QString paragraph, qsizetype start) {
        cut = limit > 0 && static_cast<int>(lines.size()) >= limit;
        if (!cut) lines.push_back({std::move(paragraph), start, true});
        return !cut;
    });
    return layoutOf(lines, cut, font);
}

QString flattened(QString text) {
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

// The start of `text` that fits `width` with an ellipsis after it, cut where a line breaks: after a blank or a "/",
// inside a word only where the word is wider than the line by itself or begins the text.
QString elidedAtWordEnd(const QString& text, const QFontMetrics& metrics, WordAdvances& advances, int width) {
    const QString cut = metrics.elidedText(text, Qt::ElideRight, width);
    const qsizetype kept = cut.size() - 1;
    if (cut == text || kept <= 0 || cut.back() != QChar(0x2026) || !text.startsWith(QStringView(cut).left(kept))) {
        return cut;
    }
    qsizetype start = kept;
    while (start > 0 && !breaksAfter(text.at(start - 1))) --start;
    qsizetype end = kept;
    while (end < text.size() && !breaksAfter(text.at(end))) ++end;
    const bool whole = end == kept;
    if (!whole && (start == 0 || advances(QStringView(text).mid(start, end - start)) > width)) return cut;
    return withoutTrailingBlanks(QStringView(text).left(whole ? kept : start)).toString() + QChar(0x2026);
}

}  // namespace

ElidingLabel::Layout ElidingLabel::layOut(const QString& text, const QFont& font, int width, int maximumLines,
                                          Elision elision) {
    const QFontMetrics metrics(font);
    width = std::max(width, metrics.averageCharWidth() * 4);
    const int limit = std::max(0, maximumLines);
    WordAdvances advances(font);
    if (limit > 0 && elision == Elision::middle) {
        // The middle goes: the text becomes one paragraph whose middle is left out until it fits the lines.
        const QString flat = flattened(text);
        auto lines = wrapped(flat, advances, width, limit);
        if (static_cast<int>(lines.size()) <= limit) return layoutOf(lines, flat != text, font);
        int low = metrics.averageCharWidth() * 2;
        int high = width * limit;
        std::optional<std::vector<WrappedLine>> best;
        while (low <= high) {
            const int budget = low + (high - low) / 2;
            auto candidate = wrapped(metrics.elidedText(flat, Qt::ElideMiddle, budget), advances, width, limit);
            if (static_cast<int>(candidate.size()) <= limit) {
                best = std::move(candidate);
                low = budget + 1;
            } else {
                high = budget - 1;
            }
        }
        if (!best) best = std::vector<WrappedLine>{{metrics.elidedText(flat, Qt::ElideMiddle, width), 0, true}};
        return layoutOf(*best, true, font);
    }
    auto lines = wrapped(text, advances, width, limit);
    if (limit == 0 || static_cast<int>(lines.size()) <= limit) return layoutOf(lines, false, font);
    // The end goes: the lines there is room for, the last one cut with an ellipsis after its last whole word.
    lines.resize(static_cast<std::size_t>(limit));
    WrappedLine& last = lines.back();
    last.text = elidedAtWordEnd(flattened(text.mid(last.start)), metrics, advances, width);
    last.hardEnd = true;
    return layoutOf(lines, true, font);
}

ElidingLabel::ElidingLabel(int maximumLines, Elision elision, QWidget* parent)
    : QLabel(parent), m_maximumLines(std::max(0, maximumLines)), m_elision(elision) {
    setTextFormat(Qt::PlainText);
    SelectionOnRequest::install(*this);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Elided by design: the checks for clipped text leave it alone.
    setProperty("elidedByDesign", true);
    relayout();
}

void ElidingLabel::setSource(std::string source, TextMode mode) {
    m_mode = mode;
    m_source = std::move(source);
    const QString shown = shownText(*this, m_source, m_mode);
    if (shown == m_fullText && !m_layout.lines.isEmpty()) return;
    m_fullText = shown;
    relayoutAfterChange();
}

void ElidingLabel::setSelectable(bool selectable) {
    if (selectable == isSelectable()) return;
    if (selectable) {
        SelectionOnRequest::install(*this);
    } else {
        SelectionOnRequest::remove(*this);
    }
}

bool ElidingLabel::isSelectable() const {
    return textInteractionFlags().testFlag(Qt::TextSelectableByMouse) || SelectionOnRequest::pending(*this);
}

void ElidingLabel::setFullText(const QString& text) {
    setSource(text.toStdString(), TextMode::verbatim);
}

void ElidingLabel::setMaximumLines(int maximumLines) {
    if (std::max(0, maximumLines) == m_maximumLines) return;
    m_maximumLines = std::max(0, maximumLines);
    relayoutAfterChange();
    // Whether it has a height for each width may have changed with the limit.
    updateGeometry();
}

QString ElidingLabel::selectedShownText() const {
    if (!hasSelectedText()) return {};
    const QString shown = text();
    const qsizetype start = std::clamp<qsizetype>(selectionStart(), 0, shown.size());
    const qsizetype end = std::min(shown.size(), start + selectedText().size());
    // The position of every line break in what is shown, in order, to tell the label's breaks apart.
    QString copied;
    qsizetype breakIndex = 0;
    for (qsizetype index = 0; index < end; ++index) {
        const QChar character = shown.at(index);
        const bool lineBreak = character == QLatin1Char('\n');
        const bool soft = lineBreak && breakIndex < static_cast<qsizetype>(m_layout.softBreaks.size()) &&
                          m_layout.softBreaks[static_cast<std::size_t>(breakIndex)];
        if (lineBreak) ++breakIndex;
        if (index >= start && !soft) copied.append(character);
    }
    return copied;
}

void ElidingLabel::copySelection() const {
    const QString copied = selectedShownText();
    if (!copied.isEmpty()) QApplication::clipboard()->setText(copied);
}

QSize ElidingLabel::sizeHint() const {
    const QMargins margins = contentsMargins();
    // Measured once for each text and font: a text's shaping costs more than the rest of the hint.
    if (!m_naturalWidth) {
        m_naturalWidth = std::min(QFontMetrics(font()).horizontalAdvance(flattened(m_fullText.left(256))), 400);
    }
    const int width = *m_naturalWidth + 2 + margins.left() + margins.right();
    if (m_maximumLines == 1) return {width, linesHeight(m_layout) + 2 + margins.top() + margins.bottom()};
    // Once a layout placed it, at its own width, whose lines it holds already: a layout asks every label's
    // hint, and each other width would break the text into lines once more.
    const int at = testAttribute(Qt::WA_Resized) ? this->width() : std::max(this->width(), width);
    return {width, heightForWidth(at)};
}

QSize ElidingLabel::minimumSizeHint() const {
    const QFontMetrics metrics(font());
    const QMargins margins = contentsMargins();
    // A label of one line is as high as the line it shows, whatever the width.
    const int lines = m_maximumLines == 1 ? linesHeight(m_layout) : linesHeight(1);
    return {metrics.averageCharWidth() * 4 + margins.left() + margins.right(),
            lines + 2 + margins.top() + margins.bottom()};
}

int ElidingLabel::heightForWidth(int width) const {
    const QMargins margins = contentsMargins();
    const int inner = width - margins.left() - margins.right();
    return linesHeight(layoutAt(inner)) + 2 + margins.top() + margins.bottom();
}

int ElidingLabel::linesHeight(int lines) const {
    // The label draws each line a whole line's height (ascent and descent) below the last, rounded up to a
    // pixel: the line spacing, rounded down and smaller where the font's leading is negative, falls short of
    // a text of many lines, whose last line would be cut.
    return plainLineHeight(QFontMetricsF(font())) * lines;
}

int ElidingLabel::linesHeight(const Layout& layout) const {
    // At least one line: an empty label is as high as one.
    return linesHeight(std::max<int>(1, static_cast<int>(layout.lines.size()))) + layout.fallbackExtra;
}

void ElidingLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    // The lines depend on the width alone; a layout that only moves the label or changes its height (as every
    // layout of a column of cards does) need not break them again. Its size hint is its height at this width.
    if ((event->size().width() != event->oldSize().width() || m_layout.lines.isEmpty() || m_unbroken) && relayout()) {
        updateGeometry();
    }
}

void ElidingLabel::showEvent(QShowEvent* event) {
    QLabel::showEvent(event);
    if (m_unbroken && relayout()) updateGeometry();
}

void ElidingLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) relayoutAfterChange();
    if (event->type() == QEvent::LocaleChange && m_mode == TextMode::translated) {
        m_fullText = shownText(*this, m_source, m_mode);
        relayoutAfterChange();
    }
}

void ElidingLabel::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy) && hasSelectedText()) {
        copySelection();
        event->accept();
        return;
    }
    QLabel::keyPressEvent(event);
}

void ElidingLabel::contextMenuEvent(QContextMenuEvent* event) {
    if (!(textInteractionFlags() & Qt::TextSelectableByMouse)) {
        QLabel::contextMenuEvent(event);
        return;
    }
    // The label's own menu would copy the line breaks it put in. Qt's own texts, in Qt's translation.
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* copy =
        menu->addAction(QCoreApplication::translate("QWidgetTextControl", "&Copy"), this, &ElidingLabel::copySelection);
    copy->setEnabled(hasSelectedText());
    menu->addAction(QCoreApplication::translate("QWidgetTextControl", "Select All"), this,
                    [this] { setSelection(0, static_cast<int>(text().size())); });
    menu->popup(event->globalPos());
    event->accept();
}

const ElidingLabel::Layout& ElidingLabel::layoutAt(int width) const {
    for (const auto& kept : m_layouts) {
        if (kept && kept->first == width) return kept->second;
    }
    auto& slot = m_layouts[m_nextLayout];
    m_nextLayout = (m_nextLayout + 1) % m_layouts.size();
    slot.emplace(width, layOut(m_fullText, font(), width, m_maximumLines, m_elision));
    return slot->second;
}

void ElidingLabel::relayoutAfterChange() {
    m_layouts.fill(std::nullopt);
    m_naturalWidth.reset();
    const bool linesChanged = relayout();
    // The layouts around the label keep its height at each width they asked about, and its width: a new text
    // changes its height at other widths than its own even where it shows alike at its own (the end elided at the
    // same place), which tells them nothing. A label of one line is as high whatever it shows, and its width
    // counts only where its policy lets the hint count: there a text shown alike costs the layouts nothing.
    if (linesChanged || hasHeightForWidth() || sizePolicy().horizontalPolicy() != QSizePolicy::Ignored) {
        updateGeometry();
    }
}

bool ElidingLabel::relayout() {
    const auto previousLines = m_layout.lines.size();
    const int previousExtra = m_layout.fallbackExtra;
    // A hidden label no layout has given a width yet (one being built, still at the size every widget starts with)
    // would break its text for a width it never has: it holds its paragraphs as they are until it has a width or
    // is shown.
    m_unbroken = !testAttribute(Qt::WA_Resized) && !isVisible();
    m_layout = m_unbroken ? unbroken(m_fullText, font(), m_maximumLines) : layoutAt(contentsRect().width());
    setToolTip(m_layout.elided ? m_fullText : QString());
    const QString shown = m_layout.shown();
    if (shown != text()) setText(shown);
    return m_layout.lines.size() != previousLines || m_layout.fallbackExtra != previousExtra;
}

}  // namespace tolvarine
