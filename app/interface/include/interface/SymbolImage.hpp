// A system symbol at the height of its font's line, in the palette's text colour or a tint of its own; where the
// icon theme has no icon for it, its fallback text. The image is rendered when the label is painted, not when it
// is made: the titles of a long column below the visible part of a window cost no rendering at its build.
#pragma once

#include <QColor>
#include <QIcon>
#include <QLabel>

#include <optional>
#include <string_view>

namespace tolvarine {

class SymbolImage : public QLabel {
    Q_OBJECT

public:
    explicit SymbolImage(QWidget* parent = nullptr);

    /// Shows `systemImage`, in `tint` or else the palette's text colour.
    void setSymbol(std::string_view systemImage, std::optional<QColor> tint = std::nullopt);
    /// True when the icon theme has an image for the symbol (else the label shows its fallback text).
    bool hasImage() const { return !m_icon.isNull(); }
    /// The image as it is drawn; null without one.
    QPixmap image() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    int side() const;

    QIcon m_icon;
    std::optional<QColor> m_tint;
    // The last tinted image, kept: a list of tinted labels repaints them as it scrolls.
    mutable QPixmap m_tinted;
};

}  // namespace tolvarine
