/*
 * Serves the patch of one file as a flat list with a row per line, or no rows when there is no
 * patch. setPatch() swaps the whole patch within a model reset, and data() looks up its row
 * through line(), which does the bounds check.
 */
#include "window/DiffPatchModel.hpp"

#include "interface/WorkbenchText.hpp"

#include <QString>

namespace tolvarine {

DiffPatchModel::DiffPatchModel(QObject* parent) : QAbstractListModel(parent) {}

// An equal patch returns before the reset, which would make attached views lose their current row
// for nothing.
void DiffPatchModel::setPatch(const std::optional<DiffFilePatch>& patch) {
    if (patch == m_patch) return;
    beginResetModel();
    m_patch = patch;
    endResetModel();
}

// Gives null for a row out of range, including the -1 of an invalid index. The pointer leads into
// m_patch and must not be kept across setPatch().
const DiffPatchLine* DiffPatchModel::line(int row) const {
    if (!m_patch || row < 0 || static_cast<std::size_t>(row) >= m_patch->lines.size()) return nullptr;
    return &m_patch->lines[static_cast<std::size_t>(row)];
}

void DiffPatchModel::setToolTips(QString metadata, QString line) {
    m_metadataToolTip = std::move(metadata);
    m_lineToolTip = std::move(line);
}

// A flat list: a valid parent is a line, and lines have no children.
int DiffPatchModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() || !m_patch) return 0;
    return static_cast<int>(m_patch->lines.size());
}

QVariant DiffPatchModel::data(const QModelIndex& index, int role) const {
    const DiffPatchLine* shown = index.isValid() ? line(index.row()) : nullptr;
    if (shown == nullptr) return {};
    // An absent number becomes an empty text, not 0.
    const auto number = [](const std::optional<std::int64_t>& value) {
        return value ? QString::number(*value) : QString();
    };
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            // The patch's own text, its leading "+", "-" or space included; never through the translation.
            return verbatimText(shown->text);
        case Qt::ToolTipRole:
            return shown->kind == DiffPatchLineKind::metadata ? m_metadataToolTip : m_lineToolTip;
        case KindRole:
            return static_cast<int>(shown->kind);
        case OldLineRole:
            return number(shown->oldLine);
        case NewLineRole:
            return number(shown->newLine);
        default:
            return {};
    }
}

}  // namespace tolvarine
