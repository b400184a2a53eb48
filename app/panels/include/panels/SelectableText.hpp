// A plain text shown whole, wrapped to the widget's width, that the user can select with the mouse and copy
// with the platform's copy keys. It lays its text out once per width and keeps that layout until its text,
// font or width changes, so a column of many such texts settles at the cost of one layout each; a selectable
// label lays its text out anew for every size it is asked. The text is never read as rich text or a link,
// and screen readers read it as static text.
#pragma once

#include <QString>
#include <QTextLayout>
#include <QWidget>

#include <array>
#include <memory>
#include <utility>

namespace tolvarine {

class SelectableText : public QWidget {
    Q_OBJECT

public:
    explicit SelectableText(QWidget* parent = nullptr);
    ~SelectableText() override;

    /// Shows `text` as written; a line feed starts a new line. Clears the selection when the text changes.
    void setText(const QString& text);
    const QString& text() const { return m_text; }

    /// The selected part of the text, line feeds included, or nothing.
    QString selectedText() const;
    bool hasSelectedText() const { return m_selectionStart != m_selectionEnd; }
    /// Selects `length` characters from `start`, within the text.
    void setSelection(qsizetype start, qsizetype length);
    /// How many times the text was laid out (at a new width, in a new font or for a new text).
    int layoutCount() const { return m_layoutCount; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    /// The layout at `width` (content width), made when the text, font or width changed since the last.
    QTextLayout& layoutAt(int width) const;
    void invalidate();
    qsizetype positionAt(const QPoint& point) const;
    void select(qsizetype anchor, qsizetype position);
    void copySelection() const;

    QString m_text;
    qsizetype m_selectionStart = 0;
    qsizetype m_selectionEnd = 0;
    qsizetype m_anchor = 0;
    mutable std::unique_ptr<QTextLayout> m_layout;
    mutable int m_layoutWidth = -1;
    /// The width of the last layout, kept across a new text: the size hint asks for the height there.
    mutable int m_lastWidth = -1;
    mutable int m_layoutHeight = 0;
    /// Heights at other widths than the one laid out, asked for while the layouts around settle: width and
    /// height, the oldest replaced first; emptied with the layout.
    mutable std::array<std::pair<int, int>, 4> m_heights{};
    mutable std::size_t m_nextHeight = 0;
    mutable int m_layoutCount = 0;
};

}  // namespace tolvarine
