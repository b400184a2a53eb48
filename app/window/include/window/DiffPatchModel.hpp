// The lines of the patch under review as a list model: one row per patch line, in patch order, with its kind
// and its numbers on the old and the new side. The text is the patch's own, shown verbatim.
#pragma once

#include "review/DiffFilePatch.hpp"

#include <QAbstractListModel>

#include <optional>

namespace tolvarine {

class DiffPatchModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        /// The line's `DiffPatchLineKind` as an int.
        KindRole = Qt::UserRole + 1,
        /// The old-side number, empty text when the line has none.
        OldLineRole,
        /// The new-side number, empty text when the line has none.
        NewLineRole,
    };

    explicit DiffPatchModel(QObject* parent = nullptr);

    /// Shows `patch` (none: no rows). A patch equal to the one shown changes nothing.
    void setPatch(const std::optional<DiffFilePatch>& patch);
    const std::optional<DiffFilePatch>& patch() const { return m_patch; }
    /// The line of a row; null for a row out of range.
    const DiffPatchLine* line(int row) const;
    /// The hover help of a metadata row and of every other row, translated by the view.
    void setToolTips(QString metadata, QString line);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    std::optional<DiffFilePatch> m_patch;
    QString m_metadataToolTip;
    QString m_lineToolTip;
};

}  // namespace tolvarine
