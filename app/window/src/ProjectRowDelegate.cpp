/*
 * Paints a project row: a folder symbol, the name above its sources, and a warning symbol when the
 * project is unavailable. The style draws the row's background first, then the contents are laid
 * over it from the model's roles. sizeHint and paint use the same fonts, insets and gaps, so a
 * change to one has to be made in the other.
 */
#include "window/ProjectRowDelegate.hpp"

#include "interface/WorkbenchStyle.hpp"
#include "window/ProjectListModel.hpp"
#include "window/SymbolPainter.hpp"

#include <QApplication>
#include <QPainter>

namespace tolvarine {

QSize ProjectRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QFontMetrics name(WorkbenchStyle::font(option.font, TextStyle::callout));
    const QFontMetrics sources(WorkbenchStyle::font(option.font, TextStyle::caption2));
    // Room for the trailing warning symbol is reserved in every row, so the width does not depend
    // on availability.
    const int width = horizontalInset + symbolFrame + spacing +
                      std::max(name.horizontalAdvance(index.data(Qt::DisplayRole).toString()),
                               sources.horizontalAdvance(index.data(ProjectListModel::SourcesRole).toString())) +
                      spacing + symbolFrame + horizontalInset;
    return {width, verticalInset + name.height() + 1 + sources.height() + verticalInset};
}

void ProjectRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    // initStyleOption has filled in the text and icon; clearing them leaves the style to draw the
    // background and selection without a second copy of the name.
    background.text.clear();
    background.icon = QIcon();
    const QWidget* view = option.widget;
    QStyle* style = view != nullptr ? view->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, view);

    const bool enabled = option.state.testFlag(QStyle::State_Enabled);
    // Two separate ideas of selection: this one is the model's selected project, while
    // State_Selected below is the view's highlighted row.
    const bool selectedProject = index.data(ProjectListModel::SelectedRole).toBool();
    const bool available = index.data(ProjectListModel::AvailableRole).toBool();
    const bool highlighted = option.state.testFlag(QStyle::State_Selected);
    const QPalette& colours = option.palette;
    const QPalette::ColorGroup group = enabled ? QPalette::Active : QPalette::Disabled;
    const QColor text =
        highlighted ? colours.color(group, QPalette::HighlightedText) : colours.color(group, QPalette::Text);
    QColor secondary = highlighted ? text : WorkbenchStyle::tint(colours, Tint::secondary);
    if (!enabled) secondary = colours.color(QPalette::Disabled, QPalette::Text);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect inner = option.rect.adjusted(horizontalInset, verticalInset, -horizontalInset, -verticalInset);
    const QFont nameFont = WorkbenchStyle::font(option.font, TextStyle::callout);
    const QFont sourcesFont = WorkbenchStyle::font(option.font, TextStyle::caption2);
    const QFontMetrics nameMetrics(nameFont);

    // On a highlighted row the accent colour gives way to the highlight's text colour. Otherwise
    // the selected project keeps its accent, even when the row is disabled.
    const QColor folderColour =
        selectedProject && !highlighted ? WorkbenchStyle::tint(colours, Tint::accent) : secondary;
    SymbolPainter::paint(*painter, QRect(inner.left(), inner.top(), symbolFrame, inner.height()),
                         selectedProject ? "folder.fill" : "folder", folderColour, std::min(symbolFrame, 16));

    int trailing = inner.right();
    if (!available) {
        // QRect::right() is the last pixel inside, hence the + 1: with a right edge of 199 and a
        // frame of 20, the symbol covers 180 to 199.
        const QRect warning(inner.right() - symbolFrame + 1, inner.top(), symbolFrame, inner.height());
        SymbolPainter::paint(*painter, warning, "exclamationmark.triangle", WorkbenchStyle::tint(colours, Tint::orange),
                             std::min(symbolFrame, 16));
        trailing = warning.left() - spacing;
    }
    const int textLeft = inner.left() + symbolFrame + spacing;
    // In a very narrow row the symbols can use up the space, so the width stops at zero.
    const int textWidth = std::max(0, trailing - textLeft);
    const QRect nameArea(textLeft, inner.top(), textWidth, nameMetrics.height());
    painter->setFont(nameFont);
    painter->setPen(text);
    painter->drawText(nameArea, Qt::AlignLeft | Qt::AlignVCenter,
                      nameMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, textWidth));
    const QFontMetrics sourcesMetrics(sourcesFont);
    // bottom() is also the last pixel inside, so + 2 leaves one free pixel, the 1 counted in
    // sizeHint. A name area from 4 with height 16 ends at 19, and the sources start at 21.
    const QRect sourcesArea(textLeft, nameArea.bottom() + 2, textWidth, sourcesMetrics.height());
    painter->setFont(sourcesFont);
    painter->setPen(secondary);
    painter->drawText(
        sourcesArea, Qt::AlignLeft | Qt::AlignVCenter,
        sourcesMetrics.elidedText(index.data(ProjectListModel::SourcesRole).toString(), Qt::ElideRight, textWidth));
    painter->restore();
}

}  // namespace tolvarine
