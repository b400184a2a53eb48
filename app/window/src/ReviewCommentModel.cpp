/*
 * Holds the rows and chooses the smallest announcement that fits a change. setRows resets the
 * model when ids, order, messages or buttons differ, and otherwise replaces changed rows in place
 * and reports them as one range. Lookups go through row and rowOf, which answer null and -1 when
 * there is no match.
 */
#include "window/ReviewCommentModel.hpp"

#include <QStringList>

#include <algorithm>

namespace tolvarine {

ReviewCommentModel::ReviewCommentModel(QObject* parent) : QAbstractListModel(parent) {}

void ReviewCommentModel::setRows(std::vector<ReviewCommentRow> rows) {
    const bool sameLayout =
        rows.size() == m_rows.size() &&
        std::equal(rows.begin(), rows.end(), m_rows.begin(), [](const ReviewCommentRow& a, const ReviewCommentRow& b) {
            // For syncDetail only its presence counts: going from empty to filled resets, while
            // swapping one text for another does not.
            return a.comment.id == b.comment.id && a.message == b.message && a.toggle == b.toggle &&
                   a.syncDetail.isEmpty() == b.syncDetail.isEmpty();
        });
    if (!sameLayout) {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
        return;
    }
    // Only the rows whose texts changed are drawn again; a row's height depends
    // only on its message and its button.
    int first = -1;
    int last = -1;
    // Both vectors have the same length here, so one position serves both.
    for (std::size_t at = 0; at < rows.size(); ++at) {
        auto& shown = m_rows[at];
        auto& next = rows[at];
        if (shown.comment == next.comment && shown.anchor == next.anchor && shown.language == next.language &&
            shown.published == next.published && shown.notSent == next.notSent &&
            shown.pullRequestNumber == next.pullRequestNumber) {
            continue;
        }
        shown = std::move(next);
        if (first < 0) first = static_cast<int>(at);
        last = static_cast<int>(at);
    }
    // Changes in rows 2 and 5 are sent as the range 2 to 5, with 3 and 4 included; no change sends
    // nothing.
    if (first >= 0) emit dataChanged(index(first), index(last));
}

const ReviewCommentRow* ReviewCommentModel::row(int at) const {
    if (at < 0 || static_cast<std::size_t>(at) >= m_rows.size()) return nullptr;
    // Points into m_rows, so it must not be kept across a call of setRows.
    return &m_rows[static_cast<std::size_t>(at)];
}

int ReviewCommentModel::rowOf(const Uuid& id) const {
    const auto found =
        std::find_if(m_rows.begin(), m_rows.end(), [&](const ReviewCommentRow& row) { return row.comment.id == id; });
    return found == m_rows.end() ? -1 : static_cast<int>(found - m_rows.begin());
}

int ReviewCommentModel::rowCount(const QModelIndex& parent) const {
    // Rows have no children, so a valid parent has to answer 0.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant ReviewCommentModel::data(const QModelIndex& index, int role) const {
    const ReviewCommentRow* shown = index.isValid() ? row(index.row()) : nullptr;
    if (shown == nullptr) return {};
    switch (role) {
        case Qt::DisplayRole:
            return shown->message;
        case Qt::AccessibleTextRole: {
            // With sent and sync empty the text reads "severity, location, badge, state: message";
            // a syncDetail follows in brackets.
            QStringList parts{shown->severity, shown->location, shown->badge};
            if (!shown->sent.isEmpty()) parts << shown->sent;
            if (!shown->sync.isEmpty()) parts << shown->sync;
            parts << shown->state;
            QString text = parts.join(QStringLiteral(", ")) + QStringLiteral(": ") + shown->message;
            if (!shown->syncDetail.isEmpty()) text += QStringLiteral(" (") + shown->syncDetail + QLatin1Char(')');
            return text;
        }
        case Qt::AccessibleDescriptionRole:
            // What Space or Enter does on the row.
            return shown->toggle;
        default:
            return {};
    }
}

}  // namespace tolvarine
