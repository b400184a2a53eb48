// The review comments the comment list shows, as a list model: one row per
// comment in its shown order, each with the anchor it resolved to and every
// text its row shows, composed once when the row changes.
#pragma once

#include "interface/WorkbenchStyle.hpp"
#include "review/DiffReviewAnchorResolution.hpp"
#include "review/DiffReviewComment.hpp"
#include "review/RemoteReviewComment.hpp"

#include <QAbstractListModel>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvarine {

/// What one row shows. The `...Source` texts are the untranslated originals of
/// the shown ones.
struct ReviewCommentRow {
    DiffReviewComment comment;
    DiffReviewAnchorResolution anchor;
    /// The row's language: a change of language composes the row again.
    QString language;

    std::string statusSymbol;
    Tint statusTint = Tint::secondary;
    std::string severitySource;
    QString severity;
    /// The path as it stands, the side and line, and where a moved anchor lies
    /// now.
    QString location;
    std::string badgeSource;
    std::string badgeSymbol;
    Tint badgeTint = Tint::secondary;
    QString badge;
    /// "sent N"; empty for a comment never sent.
    std::string sentSource;
    QString sent;
    /// What the comment synchronisation made of it: "published", or "not sent" when the last one held it
    /// back; empty while neither is known.
    std::string syncSource;
    std::string syncSymbol;
    Tint syncTint = Tint::secondary;
    QString sync;
    /// Where it was published (the pull request, its line as GitHub has it, GitHub's address), or why it
    /// was not sent; empty with `sync`.
    QString syncDetail;
    /// What the two were composed from.
    std::optional<RemoteReviewComment> published;
    std::optional<DiffReviewAnchorState> notSent;
    std::optional<std::int64_t> pullRequestNumber;
    std::string stateSource;
    QString state;
    std::string toggleSource;
    QString toggle;
    /// The comment's message, verbatim.
    QString message;
};

class ReviewCommentModel : public QAbstractListModel {
    Q_OBJECT

public:
    explicit ReviewCommentModel(QObject* parent = nullptr);

    /// Shows `rows`. Rows of the same comments in the same order with the same
    /// messages, buttons and synchronisation lines are updated in place (their
    /// heights stay); anything else lays the list out again.
    void setRows(std::vector<ReviewCommentRow> rows);
    const std::vector<ReviewCommentRow>& rows() const { return m_rows; }
    /// The row at `at`; null out of range.
    const ReviewCommentRow* row(int at) const;
    /// The row showing the comment `id`, or -1.
    int rowOf(const Uuid& id) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    /// The message for display, and the whole row as one line for a screen
    /// reader.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    std::vector<ReviewCommentRow> m_rows;
};

}  // namespace tolvarine
