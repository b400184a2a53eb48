/*
 * Shows managed worktrees, external agents, cross-project work and the combined diff review in
 * four framed sections, one above the other. Changes of the view model's fields arrive in refresh,
 * which hands them to the sections they concern. A press on a worktree card goes the other way:
 * cardAction starts the plain steps at once, while commit, merge and removal wait for the answer
 * to a dialog. m_pendingAction holds the one request that waits, and m_awaitingRemovalListing
 * marks a removal whose file listing has yet to come. A removal so passes through
 * prepareWorktreeRemoval, confirmRemovalWhenListed, confirm and perform, in that order.
 */
#include "window/WorkspaceOrchestrationView.hpp"

#include "interface/SectionPanel.hpp"
#include "interface/WorkbenchButton.hpp"
#include "interface/WorkbenchDialogs.hpp"
#include "interface/WorkbenchText.hpp"
#include "orchestration/WorktreeRemovalListing.hpp"
#include "panels/PanelText.hpp"
#include "panels/PanelWidgets.hpp"
#include "panels/SymbolButton.hpp"
#include "panels/TaskFlowGate.hpp"
#include "state/AgentSessionController.hpp"
#include "state/WorkbenchViewModel.hpp"
#include "state/WorkspaceController.hpp"
#include "state/WorktreeRemovalPreview.hpp"
#include "window/CombinedReviewSection.hpp"
#include "window/CrossProjectSection.hpp"
#include "window/ExternalAgentSection.hpp"
#include "window/ExternalSessionHistory.hpp"
#include "window/FixedLines.hpp"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>

namespace tolvarine {
namespace {

using Kind = WorktreeCard::Button;

constexpr std::string_view removeMessage =
    "Only the clean managed worktree directory is removed. The branch is retained and --force is never used.";

// The panel belongs to the view through its parent and goes to the end of the layout, so the order
// of the calls is the order on screen. The caller fills it later through contentLayout().
SectionPanel* section(QWidget& view, QVBoxLayout& layout, std::string title, std::string symbol, int spacing) {
    auto* panel = new SectionPanel(std::move(title), std::move(symbol), &view);
    panel->contentLayout()->setSpacing(spacing);
    layout.addWidget(panel);
    return panel;
}

// Adds to the text already there, one entry to a line, indented by two spaces. Three entries
// beyond the limit listedRemovalEntries bring one more line, which ends in the number 3, so a long
// list still tells its full extent.
void appendEntries(std::string& text, const std::vector<std::string>& entries,
                   const std::function<QString(std::string_view)>& translate) {
    const auto shown = std::min(entries.size(), WorkspaceOrchestrationView::listedRemovalEntries);
    for (std::size_t index = 0; index < shown; ++index) text += "\n  " + entries[index];
    if (entries.size() > shown) {
        text += "\n" + translate("More entries not listed here:").toStdString() + " " +
                PanelText::integer(static_cast<std::int64_t>(entries.size() - shown));
    }
}

}  // namespace

// The first case that fits decides, so the order matters: failed and cut are tested before the
// lists, whose contents count only when neither flag is set. The sentences go through translate,
// the file names do not.
std::string WorkspaceOrchestrationView::removalListingText(const WorktreeRemovalListing& listing,
                                                           const std::function<QString(std::string_view)>& translate) {
    // A listing that is not whole never reads as "nothing to lose".
    if (listing.failed) {
        return translate("The worktree's files could not be listed completely, so removal is not offered.")
            .toStdString();
    }
    if (listing.cut) {
        return translate("The listing of the worktree's files was cut short, so removal is not offered.").toStdString();
    }
    if (listing.ignored.empty() && listing.uncommitted.empty()) {
        return translate("No ignored or untracked files are in this worktree.").toStdString();
    }
    std::string text;
    if (!listing.ignored.empty()) {
        text += translate("These ignored files will be deleted:").toStdString();
        appendEntries(text, listing.ignored, translate);
    }
    if (!listing.uncommitted.empty()) {
        // With both lists filled, a blank line parts the two paragraphs; with uncommitted files
        // alone the text starts at their heading.
        if (!text.empty()) text += "\n\n";
        text += translate("These untracked or changed files stay in the worktree:").toStdString();
        appendEntries(text, listing.uncommitted, translate);
        text += "\n" + translate("Removal will be refused until they are committed or removed.").toStdString();
    }
    return text;
}

// Tests the same two flags that make removalListingText say that removal is not offered, so the
// two must change together. Uncommitted files do not count here: the button stays, and the text
// announces the refusal.
bool WorkspaceOrchestrationView::removalOffered(const WorktreeRemovalListing& listing) {
    return !listing.failed && !listing.cut;
}

WorkspaceOrchestrationView::WorkspaceOrchestrationView(WorkbenchViewModel& viewModel, WorkbenchDialogs& dialogs,
                                                       QWidget* parent, Build build)
    : PanelView(viewModel,
                {WorkbenchField::managedWorktrees, WorkbenchField::worktreeOperationIDs,
                 WorkbenchField::worktreeRemovalPreview, WorkbenchField::combinedDiffReview},
                parent),
      m_dialogs(dialogs),
      m_cardsLayout(new QVBoxLayout),
      m_worktreeCards(*m_cardsLayout) {
    showFields(TaskFlowGate::researchFields());
    showFields({WorkbenchField::externalAgentSessions, WorkbenchField::newAgentRole,
                WorkbenchField::newAgentModelTargetID, WorkbenchField::modelRoutes, WorkbenchField::customModels});
    showFields(ExternalAgentSection::cardFields());
    showFields(ExternalSessionHistory::shownFields());
    showFields(CrossProjectSection::shownFields());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    // All four frames are made before any content, so their order on screen stays fixed however
    // late the contents of the last three come.
    m_worktreeSection = section(*this, *layout, "Managed Worktree Lifecycle", "arrow.triangle.branch", 12);
    m_externalAgentSection = section(*this, *layout, "Persistent External Agents", "person.3.sequence", 12);
    m_crossProjectSection =
        section(*this, *layout, "Cross-Project Orchestration", "square.grid.3x3.topleft.filled", 12);
    m_combinedReviewSection =
        section(*this, *layout, "Post-Merge Combined Diff Review", "doc.text.magnifyingglass", 10);
    // refreshWorktrees writes to m_worktreeHint and adds cards to m_cardsLayout, so this section
    // has to be built before the first refresh.
    buildWorktreeSection();
    refreshAll();
    // The three other panels take about a turn each to build and show: built in turns, each comes in a turn of its
    // own, its frame holding its place until then, and shows the hub's state of then.
    addPart(build, [this] {
        m_externalAgents = new ExternalAgentSection(this->viewModel(), m_externalAgentSection);
        m_externalAgentSection->contentLayout()->addWidget(m_externalAgents);
        // Refreshes before this moment passed the panel by, as its pointer was null. It is
        // therefore given the whole set of shown fields, with all set to true, and not just the
        // latest change.
        showExternalAgents(shownFields(), true);
        return m_externalAgents;
    });
    addPart(build, [this] {
        m_crossProject = new CrossProjectSection(this->viewModel(), m_dialogs, m_crossProjectSection);
        m_crossProjectSection->contentLayout()->addWidget(m_crossProject);
        showCrossProject(shownFields(), true);
        return m_crossProject;
    });
    addPart(build, [this] {
        m_combinedReview = new CombinedReviewSection([this] { this->viewModel().workspace().reviewCombinedDiff(); },
                                                     m_combinedReviewSection);
        m_combinedReviewSection->contentLayout()->addWidget(m_combinedReview);
        showCombinedReview(shownFields(), true);
        return m_combinedReview;
    });
}

void WorkspaceOrchestrationView::buildWorktreeSection() {
    auto* content = m_worktreeSection->contentLayout();
    auto* header = new QHBoxLayout;
    auto* lifecycle = fixedLines("Create → inspect → review → commit → merge → combined review → remove",
                                 TextStyle::caption, m_worktreeSection);
    header->addWidget(lifecycle, 1, Qt::AlignVCenter);
    m_planWorktrees = SymbolButton::make(
        "planWorktrees", "Plan Worktrees", "plus.rectangle.on.folder", WorkbenchButton::Role::normal,
        [this] { viewModel().workspace().prepareManagedWorktrees(); }, m_worktreeSection);
    header->addWidget(m_planWorktrees, 0, Qt::AlignVCenter);
    content->addLayout(header);

    m_worktreeHint = fixedLines("Plan role-scoped worktrees. No Git mutation happens until Create is pressed.",
                                TextStyle::body, m_worktreeSection);
    m_worktreeHint->setObjectName(QStringLiteral("worktreeHint"));
    content->addWidget(m_worktreeHint);
    m_cardsLayout->setContentsMargins(0, 0, 0, 0);
    m_cardsLayout->setSpacing(12);
    // m_cardsLayout is made in the initialiser list because m_worktreeCards is constructed with
    // it. It enters the section only here, below the hint, and addLayout gives it its owner.
    content->addLayout(m_cardsLayout);
}

void WorkspaceOrchestrationView::refresh(const WorkbenchFieldSet& changed) {
    // The first refresh draws everything, whatever the set of changes says; later ones compare
    // that set with the fields a section depends on.
    const bool all = refreshCount() <= 1;
    // The gate's fields count too, because a card's buttons depend on the approval as much as on
    // the worktree: a change of approval alone must reach the cards.
    auto worktreeFields = TaskFlowGate::researchFields();
    worktreeFields |= WorkbenchFieldSet{WorkbenchField::managedWorktrees, WorkbenchField::worktreeOperationIDs};
    if (all || changed.intersects(worktreeFields)) refreshWorktrees();
    // The panels built in later turns show the hub's state when they come.
    if (m_combinedReview != nullptr) showCombinedReview(changed, all);
    if (m_externalAgents != nullptr) showExternalAgents(changed, all);
    if (m_crossProject != nullptr) showCrossProject(changed, all);
    // Asked at each refresh while the flag is set, whatever has changed: the end of the listing is
    // noticed only by looking at the busy IDs and the preview again.
    if (m_awaitingRemovalListing) confirmRemovalWhenListed();
}

// Needs m_combinedReview to be set: refresh tests the pointer, and the addPart callback sets it
// just before calling. The same holds for the pointers of the two methods below.
void WorkspaceOrchestrationView::showCombinedReview(const WorkbenchFieldSet& changed, bool all) {
    auto reviewFields = TaskFlowGate::researchFields();
    reviewFields |= WorkbenchFieldSet{WorkbenchField::combinedDiffReview};
    if (all || changed.intersects(reviewFields)) {
        m_combinedReview->show(value<WorkbenchField::combinedDiffReview>(),
                               TaskFlowGate::executionApproved(viewModel()));
    }
}

// Three updates with triggers of their own: show follows the fields for a new agent, showCards the
// sessions and their queued follow-ups, and the history gets the raw set at each call to judge for
// itself. A change of the gate's fields sets off the first two together, as both are given the
// approval.
void WorkspaceOrchestrationView::showExternalAgents(const WorkbenchFieldSet& changed, bool all) {
    auto agentFields = TaskFlowGate::researchFields();
    agentFields |= WorkbenchFieldSet{WorkbenchField::newAgentRole, WorkbenchField::newAgentModelTargetID,
                                     WorkbenchField::modelRoutes, WorkbenchField::customModels};
    if (all || changed.intersects(agentFields)) m_externalAgents->show(TaskFlowGate::executionApproved(viewModel()));
    auto cardFields = TaskFlowGate::researchFields();
    cardFields |=
        WorkbenchFieldSet{WorkbenchField::externalAgentSessions, WorkbenchField::queuedExternalAgentFollowUps};
    if (all || changed.intersects(cardFields)) {
        m_externalAgents->showCards(TaskFlowGate::executionApproved(viewModel()), true);
    } else if (changed.contains(WorkbenchField::externalAgentReplyDrafts)) {
        // Reached when reply drafts changed and none of the card fields did. The first false is a
        // fixed value, not the gate's answer; the second sets this call apart from the full one
        // above.
        m_externalAgents->showCards(false, false);
    }
    m_externalAgents->history()->show(changed, all);
}

void WorkspaceOrchestrationView::showCrossProject(const WorkbenchFieldSet& changed, bool all) {
    auto crossProjectFields = TaskFlowGate::researchFields();
    crossProjectFields |= CrossProjectSection::shownFields();
    if (all || changed.intersects(crossProjectFields)) {
        // This show takes no all flag, only the set of changes, which is why the addPart callback
        // passes the whole of shownFields() the first time.
        m_crossProject->show(changed, TaskFlowGate::executionApproved(viewModel()));
    }
}

void WorkspaceOrchestrationView::refreshWorktrees() {
    const auto& worktrees = value<WorkbenchField::managedWorktrees>();
    const auto& busy = value<WorkbenchField::worktreeOperationIDs>();
    const bool approved = TaskFlowGate::executionApproved(viewModel());
    // The hint stands in for the cards, so it shows only while there are none.
    m_worktreeHint->setVisible(worktrees.empty());
    // The three functions give a worktree its key, make a card, and fill a card. The last captures
    // busy and approved by reference, so it must not be kept beyond this call.
    m_worktreeCards.show(
        worktrees, [](const ManagedWorktree& worktree) { return worktree.id.text(); },
        [this](const ManagedWorktree& worktree) {
            auto* card = new WorktreeCard(
                [this](WorktreeCard::Button button, const Uuid& id) { cardAction(button, id); }, m_worktreeSection);
            card->setObjectName(QString::fromStdString("worktree-" + worktree.id.text()));
            return card;
        },
        [&](WorktreeCard& card, const ManagedWorktree& worktree) {
            card.show(worktree, busy.contains(worktree.id), approved);
        });
}

// Commit, merge and remove share the one m_pendingAction across all cards: while a merge of one
// worktree waits for its answer, a press on Remove of another is dropped. The other buttons
// neither look at it nor set it.
void WorkspaceOrchestrationView::cardAction(WorktreeCard::Button button, const Uuid& worktreeID) {
    auto& workspace = viewModel().workspace();
    switch (button) {
        case Kind::create:
            return workspace.createManagedWorktree(worktreeID);
        case Kind::inspect:
            return workspace.inspectManagedWorktree(worktreeID);
        case Kind::runAgent:
            return viewModel().agents().startAgentInWorktree(worktreeID);
        case Kind::review:
            return workspace.reviewManagedWorktree(worktreeID);
        case Kind::commit:
        case Kind::merge: {
            // One confirmation at a time: a second press while one is open changes nothing.
            if (m_pendingAction) return;
            const PendingWorktreeAction action{
                button == Kind::commit ? PendingWorktreeAction::Kind::commit : PendingWorktreeAction::Kind::merge,
                worktreeID};
            m_pendingAction = action;
            return confirm(action, nullptr);
        }
        case Kind::remove:
            if (m_pendingAction) return;
            // Request and flag are set before the workspace is called, so that a refresh set off
            // within the call already finds them.
            m_pendingAction = PendingWorktreeAction{PendingWorktreeAction::Kind::remove, worktreeID};
            m_awaitingRemovalListing = true;
            workspace.prepareWorktreeRemoval(worktreeID);
            // The listing may be over by the time the call returns, and then no further refresh
            // need come. If the worktree is still busy, this changes nothing and refresh asks
            // again.
            return confirmRemovalWhenListed();
    }
}

// Has three outcomes for a pending request: the worktree is busy and the wait goes on, a preview
// for it is there and the dialog opens, or no matching preview is there and the request is
// dropped.
void WorkspaceOrchestrationView::confirmRemovalWhenListed() {
    if (!m_pendingAction) {
        m_awaitingRemovalListing = false;
        return;
    }
    // A reference into m_pendingAction, so it must not be read after the reset below.
    const auto& id = m_pendingAction->worktreeID;
    // The listing runs while the worktree is marked busy.
    if (value<WorkbenchField::worktreeOperationIDs>().contains(id)) return;
    // The wait ends before the dialog opens; with the flag still set, the next refresh would open
    // a second dialog for the same removal.
    m_awaitingRemovalListing = false;
    const auto& preview = value<WorkbenchField::worktreeRemovalPreview>();
    // The preview has to be in place by the first look that finds the ID no longer busy, as one
    // that comes later is not waited for. Without the reset, commit, merge and remove would stay
    // blocked on every card.
    if (!preview || preview->worktreeID != id) {
        // No listing came (the worktree went, or another step replaced it): there is nothing to confirm.
        m_pendingAction.reset();
        return;
    }
    // This passes a reference into m_pendingAction, which the answer resets. The dialog's callback
    // holds its own copy, so perform still has the action then.
    confirm(*m_pendingAction, &preview->listing);
}

// The listing is null for commit and merge and matters only to a removal. The answer comes back as
// a button's index, so the order in which the buttons are added decides what an answer means.
void WorkspaceOrchestrationView::confirm(const PendingWorktreeAction& action, const WorktreeRemovalListing* listing) {
    using enum PendingWorktreeAction::Kind;
    const auto translate = [this](std::string_view source) { return translated(source); };
    WorkbenchAlert alert;
    std::string_view confirming;
    bool offered = true;
    switch (action.kind) {
        case commit:
            alert.title = translated("Commit reviewed worktree changes?");
            alert.message =
                translated("Tolvarine stages all files inside this managed worktree and creates one local commit.");
            confirming = "Commit Locally";
            break;
        case merge:
            alert.title = translated("Merge the reviewed local branch?");
            alert.message = translated(
                "Tolvarine checks both working trees, previews conflicts, then performs a local --no-ff merge. It does "
                "not push.");
            confirming = "Merge Locally";
            break;
        case remove:
            alert.title = translated("Remove the clean worktree?");
            alert.message = translated(removeMessage);
            if (listing != nullptr) {
                // The listing text is already translated and carries file names, so it is added
                // verbatim and not looked up as a whole.
                alert.message += QStringLiteral("\n\n") + verbatimText(removalListingText(*listing, translate));
                offered = removalOffered(*listing);
            }
            alert.icon = WorkbenchAlert::Icon::warning;
            confirming = "Remove Worktree";
            break;
    }
    // Offered, the buttons are the confirming one at 0 and Cancel at 1, so cancel is 1. Not
    // offered, Cancel stands alone at 0 and cancel is 0.
    if (offered) alert.buttons.push_back(translated(confirming));
    alert.buttons.push_back(translated("Cancel"));
    const int cancel = static_cast<int>(alert.buttons.size()) - 1;
    alert.escapeButton = cancel;
    // For a removal the default is Cancel, so accepting the default deletes nothing; commit and
    // merge default to their confirming button.
    alert.defaultButton = action.kind == remove ? cancel : 0;
    // Without the offer, index 0 is Cancel, which must not be marked as destructive.
    if (action.kind == remove && offered) alert.destructiveButton = 0;
    // The window may close, and the view go, before the answer comes.
    m_dialogs.show(window(), std::move(alert),
                   [view = QPointer<WorkspaceOrchestrationView>(this), action, offered](std::optional<int> answer) {
                       if (view.isNull()) return;
                       // Any answer ends the confirmation; only the confirming button acts, on the captured action.
                       view->m_pendingAction.reset();
                       // An answer of 0 means Cancel when removal was not offered, hence the test
                       // of offered. An empty answer never equals 0 and so acts as a cancel.
                       if (offered && answer == 0) view->perform(action);
                   });
}

// Called once the dialog has been confirmed, with m_pendingAction already cleared, so another
// request can be made while this one runs.
void WorkspaceOrchestrationView::perform(const PendingWorktreeAction& action) {
    auto& workspace = viewModel().workspace();
    switch (action.kind) {
        case PendingWorktreeAction::Kind::commit:
            return workspace.commitManagedWorktree(action.worktreeID);
        case PendingWorktreeAction::Kind::merge:
            return workspace.mergeManagedWorktree(action.worktreeID);
        case PendingWorktreeAction::Kind::remove:
            return workspace.removeManagedWorktree(action.worktreeID);
    }
}

}  // namespace tolvarine
