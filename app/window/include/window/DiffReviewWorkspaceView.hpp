// The interactive diff review of the current task: the changed file and its patch, a new comment anchored to
// a picked line, the file's comments, sending them to a persistent agent, and the approval-gated pull
// request. Its own state is only whether each of its four confirmation dialogs is open; everything else is
// the hub's. Each time it comes on screen it selects the first changed file when none is, and a feedback
// agent when the chosen one is gone; each time its window is activated again, the review is read again if
// the project changed meanwhile (a commit made in a terminal, an edit of the file).
#pragma once

#include "panels/PanelView.hpp"

#include <array>
#include <cstddef>
#include <functional>
#include <string_view>

namespace tolvarine {

class DiffPatchSection;
class PullRequestSection;
class ReviewCommentEditor;
class ReviewCommentList;
class ReviewFeedbackDispatch;
class SectionPanel;
class StatusRow;
class WorkbenchButton;
class WorkbenchDialogs;
class WorkbenchPicker;

class DiffReviewWorkspaceView : public PanelView {
    Q_OBJECT

public:
    /// The four dialogs, in the order they are attached.
    enum class Confirmation : std::size_t { send, pullRequest, commentSync, checks };

    /// Built `inTurns`: the frame and its header at once, each section below them a part of its own (addPart), null
    /// until built.
    DiffReviewWorkspaceView(WorkbenchViewModel& viewModel, WorkbenchDialogs& dialogs, QWidget* parent = nullptr,
                            Build build = Build::whole);

    /// The title of a confirmation dialog, in English.
    static std::string_view confirmationTitle(Confirmation confirmation);

    /// While true, that dialog is open.
    bool isConfirming(Confirmation confirmation) const { return m_confirming[static_cast<std::size_t>(confirmation)]; }
    bool showSendConfirmation() const { return isConfirming(Confirmation::send); }
    bool showPullRequestConfirmation() const { return isConfirming(Confirmation::pullRequest); }
    bool showCommentSyncConfirmation() const { return isConfirming(Confirmation::commentSync); }
    bool showChecksConfirmation() const { return isConfirming(Confirmation::checks); }

    SectionPanel* frame() const { return m_frame; }
    WorkbenchPicker* filePicker() const { return m_filePicker; }
    WorkbenchButton* refreshPatchButton() const { return m_refreshPatch; }
    StatusRow* openCount() const { return m_open; }
    StatusRow* blockingCount() const { return m_blocking; }
    StatusRow* staleCount() const { return m_stale; }
    DiffPatchSection* patchContent() const { return m_patch; }
    ReviewCommentEditor* commentEditor() const { return m_editor; }
    ReviewCommentList* commentList() const { return m_list; }
    ReviewFeedbackDispatch* feedbackDispatch() const { return m_feedback; }
    PullRequestSection* pullRequestClosure() const { return m_pullRequest; }

protected:
    void refresh(const WorkbenchFieldSet& changed) override;
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

private:
    /// Opens the dialog unless it is open already: for the comment synchronisation and the check refresh only
    /// once the working copy is still where the pull request was pushed from, since no approval of either
    /// could be used otherwise (the status line says why, and what to do).
    void confirm(Confirmation confirmation);
    /// Opens the dialog unless it is open already. What its confirming button does, and what that button
    /// says, are fixed now, before it opens.
    void ask(Confirmation confirmation);

    WorkbenchDialogs& m_dialogs;
    std::array<bool, 4> m_confirming{};
    SectionPanel* m_frame;
    WorkbenchPicker* m_filePicker;
    WorkbenchButton* m_refreshPatch;
    StatusRow* m_open;
    StatusRow* m_blocking;
    StatusRow* m_stale;
    DiffPatchSection* m_patch = nullptr;
    ReviewCommentEditor* m_editor = nullptr;
    ReviewCommentList* m_list = nullptr;
    ReviewFeedbackDispatch* m_feedback = nullptr;
    PullRequestSection* m_pullRequest = nullptr;
};

}  // namespace tolvarine
