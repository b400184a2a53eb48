// Draws one project of the sidebar's list: the folder symbol (filled in the accent colour for the selected
// project), the name and the programs that know the project, and an orange warning triangle when its
// folder is missing.
#pragma once

#include <QStyledItemDelegate>

namespace tolvarine {

class ProjectRowDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    static constexpr int verticalInset = 5;
    static constexpr int horizontalInset = 6;
    static constexpr int spacing = 7;
    static constexpr int symbolFrame = 18;

    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace tolvarine
