// The review comments of the current task on the selected file: open ones first, then resolved ones, each
// group newest first (comments made at the same moment keep their stored order). A row shows the severity,
// where the comment is anchored and how that anchor lies in the loaded patch, how often it was sent to an
// agent, what the pull request's comment synchronisation made of it (published, and where GitHub has it; or
// not sent, and why), its state and its message, and a button that resolves or reopens it. The rows are a
// list drawn by a delegate, so that a change of the patch under many comments redraws only the rows in view.
#pragma once

#include "interface/WorkbenchStyle.hpp"
#include "panels/PanelView.hpp"
#include "review/DiffReviewAnchorResolution.hpp"
#include "review/DiffReviewComment.hpp"
#include "review/RemoteReviewComment.hpp"
#include "state/DiffReviewAnchorCache.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarine {

class DiffReviewAnchorIndex;
class ReviewCommentListView;
struct ReviewCommentRow;
class WorkbenchText;

class ReviewCommentList : public PanelView {
    Q_OBJECT

public:
    struct Badge {
        std::string_view title;
        std::string_view symbol;
        Tint tint;
    };

    explicit ReviewCommentList(WorkbenchViewModel& viewModel, QWidget* parent = nullptr);

    /// The comments shown, in their shown order.
    std::vector<DiffReviewComment> visibleComments() const;
    /// Where a comment is anchored: "P · file" without a line, "P · new:42", "P · new:42 → new:45" when its
    /// line moved. The path as it stands; the word "file" translated.
    QString commentLocation(const DiffReviewComment& comment, const DiffReviewAnchorResolution& anchor) const;
    /// The badge of an anchor state.
    static Badge anchorBadge(DiffReviewAnchorState state);
    /// Why the synchronisation held back a comment whose anchor was in that state, in English.
    static std::string_view notSentReason(DiffReviewAnchorState state);

    WorkbenchText* emptyText() const { return m_empty; }
    ReviewCommentListView* rowsView() const { return m_view; }
    /// The rows in their shown order.
    const std::vector<ReviewCommentRow>& rows() const;

protected:
    void refresh(const WorkbenchFieldSet& changed) override;

private:
    DiffReviewAnchorResolution anchorOf(const DiffReviewComment& comment, const DiffReviewAnchorIndex* index) const;
    const QString& word(const std::string& source, const QString& language) const;
    /// `outcome` holds the row's published, notSent and pullRequestNumber, which the row's texts are made of.
    ReviewCommentRow composeRow(const DiffReviewComment& comment, const DiffReviewAnchorResolution& anchor,
                                const QString& language, ReviewCommentRow outcome) const;
    /// Where a published comment went: the pull request's number, the side and line GitHub has it at (the
    /// word "file" for one without a line), GitHub's address; each part only when known.
    QString publishedPlace(const RemoteReviewComment& published, std::optional<std::int64_t> number) const;

    WorkbenchText* m_empty;
    QWidget* m_listed;
    ReviewCommentListView* m_view;
    mutable DiffReviewAnchorCache m_anchors;
    mutable std::map<std::string, QString> m_words;
    mutable QString m_wordsLanguage;
};

}  // namespace tolvarine
