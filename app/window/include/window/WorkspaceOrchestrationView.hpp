// The orchestration workspace: four panels one below the other (the managed worktrees, the persistent
// external agents, the cross-project roster and the combined review after merges) over the hub's state.
// Committing, merging and removing a worktree each wait for the user's confirmation in a window-modal
// alert; the action awaiting it is the view's only state, captured before the alert opens and cleared by any
// answer. Removal first lists, off the GUI thread, what it would delete, and the alert shows that listing.
#pragma once

// Before the rest: moc cannot read <compare> (through the id) until a Qt header came first.
#include <QObject>

#include "foundation/Uuid.hpp"
#include "panels/KeyedRows.hpp"
#include "panels/PanelView.hpp"
#include "window/WorktreeCard.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

class QVBoxLayout;

namespace tolvarine {

class CombinedReviewSection;
class CrossProjectSection;
class ExternalAgentSection;
class SectionPanel;
class WorkbenchButton;
class WorkbenchDialogs;
class ElidingLabel;
struct WorktreeRemovalListing;

class WorkspaceOrchestrationView : public PanelView {
    Q_OBJECT

public:
    /// At most this many entries of each kind are named in the removal confirmation; the rest are counted.
    static constexpr std::size_t listedRemovalEntries = 8;

    /// `build` inTurns: the external agents, the cross-project roster and the combined review are parts
    /// (PanelView::addPart), each built in a turn of its own in its frame, and null until then.
    WorkspaceOrchestrationView(WorkbenchViewModel& viewModel, WorkbenchDialogs& dialogs, QWidget* parent = nullptr,
                               Build build = Build::whole);

    /// The four panels in order.
    SectionPanel* worktreeSection() const { return m_worktreeSection; }
    SectionPanel* externalAgentSection() const { return m_externalAgentSection; }
    SectionPanel* crossProjectSection() const { return m_crossProjectSection; }
    SectionPanel* combinedReviewSection() const { return m_combinedReviewSection; }

    ExternalAgentSection* externalAgents() const { return m_externalAgents; }
    CombinedReviewSection* combinedReview() const { return m_combinedReview; }
    CrossProjectSection* crossProject() const { return m_crossProject; }
    WorkbenchButton* planWorktreesButton() const { return m_planWorktrees; }
    ElidingLabel* worktreeHint() const { return m_worktreeHint; }
    std::vector<WorktreeCard*> worktreeCards() const { return m_worktreeCards.rows(); }
    WorktreeCard* worktreeCard(const Uuid& worktreeID) const { return m_worktreeCards.row(worktreeID.text()); }

    /// True while an action awaits confirmation (or, for a removal, its listing).
    bool hasPendingAction() const { return m_pendingAction.has_value(); }

    /// What the removal confirmation says below the fixed message: what goes, what stays and blocks, or why
    /// removal is not offered. Entries are named as git lists them, never translated.
    static std::string removalListingText(const WorktreeRemovalListing& listing,
                                          const std::function<QString(std::string_view)>& translate);
    /// Removal is offered only for a whole listing.
    static bool removalOffered(const WorktreeRemovalListing& listing);

protected:
    void refresh(const WorkbenchFieldSet& changed) override;

private:
    struct PendingWorktreeAction {
        enum class Kind { commit, merge, remove };
        Kind kind;
        Uuid worktreeID;
    };

    void buildWorktreeSection();
    void refreshWorktrees();
    /// The parts of `changed` each panel shows; `all`: everything, as at its first showing.
    void showCombinedReview(const WorkbenchFieldSet& changed, bool all);
    void showExternalAgents(const WorkbenchFieldSet& changed, bool all);
    void showCrossProject(const WorkbenchFieldSet& changed, bool all);
    void cardAction(WorktreeCard::Button button, const Uuid& worktreeID);
    /// Shows the confirmation once a removal's listing landed; forgets the removal when none came.
    void confirmRemovalWhenListed();
    void confirm(const PendingWorktreeAction& action, const WorktreeRemovalListing* listing);
    void perform(const PendingWorktreeAction& action);

    WorkbenchDialogs& m_dialogs;
    SectionPanel* m_worktreeSection;
    SectionPanel* m_externalAgentSection;
    SectionPanel* m_crossProjectSection;
    SectionPanel* m_combinedReviewSection;

    WorkbenchButton* m_planWorktrees = nullptr;
    ElidingLabel* m_worktreeHint = nullptr;
    QVBoxLayout* m_cardsLayout = nullptr;
    KeyedRows<WorktreeCard> m_worktreeCards;
    ExternalAgentSection* m_externalAgents = nullptr;
    CombinedReviewSection* m_combinedReview = nullptr;
    CrossProjectSection* m_crossProject = nullptr;

    std::optional<PendingWorktreeAction> m_pendingAction;
    bool m_awaitingRemovalListing = false;
};

}  // namespace tolvarine
