// A text on at most a given number of lines: broken after a blank or "/" where it can, inside a word only
// where the word alone is wider than the line, and elided at its end or in its middle when it needs more
// lines than it has. It shows an interface text translated for its locale, or a text no interface wrote
// verbatim (a path, a title made from a prompt, an agent's summary), always as plain text. What is shown can
// be selected and copied, without the line breaks the label put in; while part of the text is left out, the
// whole text is the tooltip.
#pragma once

#include "interface/WorkbenchText.hpp"

#include <QLabel>
#include <QStringList>

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvarine {

class ElidingLabel : public QLabel {
    Q_OBJECT

public:
    enum class Elision { tail, middle };

    struct Layout {
        QStringList lines;
        /// One entry per line but the last: true where the label broke a line, false at a line break of the
        /// text itself.
        std::vector<bool> softBreaks;
        bool elided = false;
        /// How many pixels higher than lines of the font itself the lines are drawn: a line that holds
        /// characters the font lacks is drawn in the fonts that stand in for them, whose lines may be higher
        /// (Chinese in a Latin or fixed-width font).
        int fallbackExtra = 0;

        /// The lines joined as they are shown, one "\n" between two lines.
        QString shown() const { return lines.join(QLatin1Char('\n')); }
    };

    /// `maximumLines` of 0 or less: as many lines as the text needs.
    explicit ElidingLabel(int maximumLines, Elision elision = Elision::tail, QWidget* parent = nullptr);

    /// An interface text, translated for the label's locale (and again whenever the locale changes), or with
    /// `TextMode::verbatim` a text shown exactly as written.
    void setSource(std::string source, TextMode mode = TextMode::translated);
    /// A text made for display already (a folder path): shown exactly as given.
    void setFullText(const QString& text);
    /// The whole text, of which the label shows what fits.
    const QString& fullText() const { return m_fullText; }
    const std::string& source() const { return m_source; }
    TextMode mode() const { return m_mode; }

    int maximumLines() const { return m_maximumLines; }
    void setMaximumLines(int maximumLines);
    Elision elision() const { return m_elision; }
    /// True while the text shown leaves part of the text out.
    bool isElided() const { return m_layout.elided; }

    /// Whether the user can select and copy what is shown (by default they can), from the first time they reach
    /// for it (SelectionOnRequest).
    void setSelectable(bool selectable);
    bool isSelectable() const;

    /// The selected part of what is shown, as the text reads: without the line breaks the label put in.
    QString selectedShownText() const;

    /// How `text` is shown at `width` in `font` on at most `maximumLines` lines (no limit for 0 or
    /// less). Every line fits the width, blanks at a line's end aside.
    static Layout layOut(const QString& text, const QFont& font, int width, int maximumLines,
                         Elision elision = Elision::tail);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    /// A label of one line is as high at every width: the layouts around it need not ask it per width.
    bool hasHeightForWidth() const override { return m_maximumLines != 1; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    /// Lays the text out again at the label's width, from the kept layouts where one has that width; true when
    /// the height of its lines changed.
    bool relayout();
    /// Forgets the kept layouts (the text, the font or the limits changed), lays out again and tells the layouts
    /// around the label where its size hints changed.
    void relayoutAfterChange();
    const Layout& layoutAt(int width) const;
    void copySelection() const;
    /// The height `lines` lines of the label's font take as the label draws them.
    int linesHeight(int lines) const;
    /// The height the lines of `layout` take as the label draws them, the fonts that stand in for characters
    /// its font lacks included.
    int linesHeight(const Layout& layout) const;

    int m_maximumLines;
    Elision m_elision;
    std::string m_source;
    TextMode m_mode = TextMode::verbatim;
    QString m_fullText;
    Layout m_layout;
    /// The text is held unbroken: the label was hidden and no layout had given it a width yet.
    bool m_unbroken = false;
    /// Layouts at the widths the layouts around the label ask for again and again while they settle, and at
    /// which it is then resized: width and layout, the oldest replaced first; emptied when what is laid out
    /// changes, never by a resize.
    mutable std::array<std::optional<std::pair<int, Layout>>, 6> m_layouts{};
    mutable std::size_t m_nextLayout = 0;
    /// The width of the text's start on one line, which the size hint asks for at every layout; forgotten with the
    /// kept layouts.
    mutable std::optional<int> m_naturalWidth;
};

}  // namespace tolvarine
