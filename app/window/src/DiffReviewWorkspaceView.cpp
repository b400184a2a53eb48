/*
 * Assembles the diff review panel: a file picker and three counts on top, and beneath them
 * sections for the patch, the comment editor, the comment list, feedback to an agent and the pull
 * request. The sections follow the shared view model themselves, while refresh() here fills the
 * header alone. Four actions need the user's consent: a section calls confirm(), which leads to
 * ask(), and the workspace acts once the first button is the answer. m_confirming remembers per
 * kind of question whether its dialog is open.
 */
#include "window/DiffReviewWorkspaceView.hpp"

#include "foundation/Text.hpp"
#include "interface/SectionPanel.hpp"
#include "interface/StatusRow.hpp"
#include "interface/WorkbenchButton.hpp"
#include "interface/WorkbenchDialogs.hpp"
#include "interface/WorkbenchPicker.hpp"
#include "panels/FlowLayout.hpp"
#include "panels/PanelText.hpp"
#include "panels/PanelWidgets.hpp"
#include "state/WorkspaceController.hpp"
#include "window/DiffPatchSection.hpp"
#include "window/PullRequestSection.hpp"
#include "window/ReviewCommentEditor.hpp"
#include "window/ReviewCommentList.hpp"
#include "window/ReviewFeedbackDispatch.hpp"

#include <QComboBox>
#include <QEvent>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>

namespace tolvarine {
namespace {

// The views refer to string literals, so nothing has to keep the text alive. An empty confirm
// means that the button's text is worked out when the question is asked.
struct ConfirmationText {
    std::string_view title;
    std::string_view message;
    std::string_view confirm;
};

// The text for checks follows the switch, so a kind added to the enum without a case here would be
// shown with that text.
ConfirmationText confirmationText(DiffReviewWorkspaceView::Confirmation confirmation) {
    using Confirmation = DiffReviewWorkspaceView::Confirmation;
    switch (confirmation) {
        case Confirmation::send:
            return {
                "Send open review comments to the selected agent?",
                "This starts a new explicit turn. It does not approve a prior request, and the comments remain open "
                "until you resolve them.",
                {}};
        case Confirmation::pullRequest:
            return {"Push this exact branch and create the pull request?",
                    "This one-time approval is bound to the repository, branch, HEAD, title, body digest, and current "
                    "policy hash. It does not approve later comment or check operations.",
                    "Approve Push + Create PR"};
        case Confirmation::commentSync:
            return {
                "Synchronize pull request comments once?",
                "Eligible local comments may be published and GitHub comments will be imported as untrusted, bounded "
                "local review data. Nothing is sent to an agent automatically.",
                "Approve Comment Sync"};
        case Confirmation::checks:
            break;
    }
    return {"Refresh pull request checks once?",
            "Only normalized check names, states, links, and timestamps are retained. Raw check logs are excluded.",
            "Approve Check Refresh"};
}

}  // namespace

// The sections are handed to addPart() as functions, so when each is built is not settled here.
// m_patch, m_editor and the other section pointers are assigned inside those functions and must
// not be relied on before their part has run.
DiffReviewWorkspaceView::DiffReviewWorkspaceView(WorkbenchViewModel& viewModel, WorkbenchDialogs& dialogs,
                                                 QWidget* parent, Build build)
    : PanelView(viewModel,
                {WorkbenchField::diffReviewReport, WorkbenchField::selectedDiffFile, WorkbenchField::isDiffPatchLoading,
                 WorkbenchField::diffReviewComments, WorkbenchField::taskRun, WorkbenchField::diffFilePatch},
                parent),
      m_dialogs(dialogs),
      m_frame(PanelWidgets::frame(*this, "Interactive Diff Review", "text.magnifyingglass")),
      m_filePicker(new WorkbenchPicker("Changed file", m_frame)),
      m_refreshPatch(PanelWidgets::symbolButton(
          "Refresh Patch", "arrow.clockwise", "refreshPatch",
          [this] {
              auto& hub = this->viewModel();
              // Picks the selected file once more, which loads its patch again.
              hub.workspace().selectDiffReviewFile(hub.state().selectedDiffFile);
          },
          m_frame)),
      m_open(PanelWidgets::countRow("Open", m_frame)),
      m_blocking(PanelWidgets::countRow("Blocking", m_frame)),
      m_stale(PanelWidgets::countRow("Stale", m_frame)) {
    m_filePicker->setObjectName(QStringLiteral("changedFile"));
    m_filePicker->label()->hide();
    m_filePicker->comboBox()->setMinimumWidth(280);
    // With its title hidden, the list takes the picker's whole width.
    m_filePicker->comboBox()->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_filePicker->comboBox()->setAccessibleName(translated("Changed file"));
    // A long path is cut in its middle rather than widening the column.
    m_filePicker->comboBox()->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_filePicker->comboBox()->setMinimumContentsLength(24);
    m_open->setObjectName(QStringLiteral("openComments"));
    m_blocking->setObjectName(QStringLiteral("blockingComments"));
    m_stale->setObjectName(QStringLiteral("staleComments"));

    auto* content = m_frame->contentLayout();
    content->setSpacing(12);
    auto* header = new FlowLayout(10, 8);
    header->addWidget(m_filePicker, 1);
    header->addWidget(m_refreshPatch);
    header->addStretch(0);
    for (StatusRow* count : {m_open, m_blocking, m_stale}) header->addWidget(count);
    content->addLayout(header);
    // The sections refresh themselves from the hub; each of them costs a few milliseconds to build and show.
    const auto add = [content](auto* section) {
        content->addWidget(section);
        return section;
    };
    // add is captured by copy and holds just the pointer to the content layout, so these functions
    // do not depend on the constructor's locals. Each one appends to the layout, which means the
    // sections stand in the order in which their parts are run.
    addPart(build, [this, add] { return m_patch = add(new DiffPatchSection(this->viewModel(), m_frame)); });
    addPart(build, [this, add] { return m_editor = add(new ReviewCommentEditor(this->viewModel(), m_frame)); });
    addPart(build, [this, add] { return m_list = add(new ReviewCommentList(this->viewModel(), m_frame)); });
    addPart(build, [this, add] {
        return m_feedback = add(new ReviewFeedbackDispatch(
                   this->viewModel(), [this] { confirm(Confirmation::send); }, m_frame));
    });
    addPart(build, [this, add] {
        return m_pullRequest = add(new PullRequestSection(
                   this->viewModel(),
                   {[this] { confirm(Confirmation::pullRequest); }, [this] { confirm(Confirmation::commentSync); },
                    [this] { confirm(Confirmation::checks); }},
                   m_frame));
    });

    connect(m_filePicker, &WorkbenchPicker::selected, this, [this](const QVariant& chosen) {
        this->viewModel().workspace().selectDiffReviewFile(chosen.toString().toStdString());
    });
    refreshAll();
}

// Gives out the title ask() uses, from the same table, so the two cannot drift apart.
std::string_view DiffReviewWorkspaceView::confirmationTitle(Confirmation confirmation) {
    return confirmationText(confirmation).title;
}

// Fills the picker and the counts anew, whichever field changed. Without changed files the picker
// gets a single option with an empty value, which matches the empty selectedDiffFile of a state
// with nothing chosen.
void DiffReviewWorkspaceView::refresh(const WorkbenchFieldSet&) {
    const auto& state = viewModel().state();
    std::vector<WorkbenchPicker::Option> options;
    if (state.diffReviewReport && !state.diffReviewReport->changedFiles.empty()) {
        // The label may be altered for display, while the option's value keeps the path itself,
        // since that is what a pick sends to the workspace.
        for (const auto& file : state.diffReviewReport->changedFiles) {
            // A path is shown as it stands, a line break in it written out as the other controls are.
            options.push_back({withVisibleControls(file, false), QString::fromStdString(file), TextMode::verbatim});
        }
    } else {
        // A verification that found nothing says so; until one has run, the picker says how to fill it.
        options.push_back(
            {state.diffReviewReport ? "Verify found no changed files" : "Run Verify to collect changed files",
             QStringLiteral(""), TextMode::translated});
    }
    // Without a signal: a pick would select the file again, emptying the line and reloading the patch.
    m_filePicker->setOptions(std::move(options));
    // Follows setOptions(), as the value is meant to be one of the options just given.
    m_filePicker->setCurrentValue(QString::fromStdString(state.selectedDiffFile));
    m_refreshPatch->setEnabled(!state.selectedDiffFile.empty() && !state.isDiffPatchLoading);

    std::int64_t open = 0;
    std::int64_t blocking = 0;
    for (const auto& comment : state.diffReviewComments) {
        // Comments of other task runs and those no longer open are left out of both counts.
        // Blocking comments are part of the open ones: three open comments, one of them blocking,
        // show as 3 and 1, not as 2 and 1.
        if (comment.taskID != state.taskRun.id || comment.state != DiffReviewCommentState::open) continue;
        ++open;
        if (comment.severity == DiffReviewCommentSeverity::blocking) ++blocking;
    }
    m_open->setValue(PanelText::integer(open));
    m_blocking->setValue(PanelText::integer(blocking));
    // Comes from the workspace, so the filter in the loop above has no bearing on it.
    m_stale->setValue(PanelText::integer(viewModel().workspace().staleReviewFeedbackCount()));
}

// The workspace is asked to settle the file and the feedback session each time the panel is shown,
// not in the constructor, so building the panel while it is hidden changes neither selection.
void DiffReviewWorkspaceView::showEvent(QShowEvent* event) {
    PanelView::showEvent(event);
    auto& workspace = viewModel().workspace();
    workspace.ensureDiffReviewSelection();
    workspace.ensureDiffFeedbackSessionSelection();
}

bool DiffReviewWorkspaceView::event(QEvent* event) {
    // The user comes back from a terminal or an editor: a commit or an edit made there shows here without
    // Refresh Patch. The window passes its activation on to every widget shown in it.
    if (event->type() == QEvent::WindowActivate) viewModel().workspace().refreshDiffReviewIfChanged();
    // The activation is not consumed: the base class handles it as well and decides the result.
    return PanelView::event(event);
}

// Sending and creating the pull request ask at once. Comment sync and checks hand their question
// to whenPullRequestHeadHolds(), so whether and when the dialog opens is up to the workspace. The
// panel may be gone by then, hence the guarded pointer.
void DiffReviewWorkspaceView::confirm(Confirmation confirmation) {
    if (confirmation != Confirmation::commentSync && confirmation != Confirmation::checks) {
        ask(confirmation);
        return;
    }
    viewModel().workspace().whenPullRequestHeadHolds([self = QPointer<DiffReviewWorkspaceView>(this), confirmation] {
        if (!self.isNull()) self->ask(confirmation);
    });
}

// Opens the dialog for one kind of question and keeps the matching action until the answer comes.
// The enum's value serves as index into m_confirming, so a new kind needs an entry there, a case
// in the switch below and a text in confirmationText().
void DiffReviewWorkspaceView::ask(Confirmation confirmation) {
    const auto slot = static_cast<std::size_t>(confirmation);
    // A second request while the same question is open is dropped; a question of another kind is
    // not held back by it.
    if (m_confirming[slot]) return;
    const ConfirmationText text = confirmationText(confirmation);
    WorkbenchAlert alert;
    alert.title = translated(text.title);
    alert.message = translated(text.message);
    std::function<void()> action;
    auto& workspace = viewModel().workspace();
    switch (confirmation) {
        case Confirmation::send: {
            // The count the user confirms is the one of this moment.
            const auto included = workspace.diffReviewFeedbackBundle().includedCommentIDs.size();
            // With three comments in the bundle the first button reads "Send 3 Comment(s)" before
            // translation.
            alert.buttons = {
                translated("Send " + PanelText::integer(static_cast<std::int64_t>(included)) + " Comment(s)"),
                translated("Cancel")};
            // Like the other actions, captures the workspace and not the panel.
            action = [&workspace] { workspace.sendOpenDiffReviewComments(); };
            break;
        }
        case Confirmation::pullRequest:
            action = [&workspace] { workspace.approveAndCreatePullRequest(); };
            break;
        case Confirmation::commentSync:
            action = [&workspace] { workspace.approveAndSynchronizePullRequestComments(); };
            break;
        case Confirmation::checks:
            action = [&workspace] { workspace.approveAndRefreshPullRequestChecks(); };
            break;
    }
    // Sending is left out because its buttons, with the count, are already set and its confirm
    // text is empty.
    if (confirmation != Confirmation::send) {
        alert.buttons = {translated(text.confirm), translated("Cancel")};
        // A remote step is never the answer to a stray Return.
        alert.defaultButton = 1;
    }
    // Button 0 confirms and button 1 cancels in both button lists. The escape button, the default
    // button above and the test for 0 below all rely on that order.
    alert.escapeButton = 1;
    // Set before the dialog is shown, so that an answer given during the call itself can clear it;
    // set afterwards, it would stay true and block this question from then on.
    m_confirming[slot] = true;
    m_dialogs.show(window(), std::move(alert),
                   [self = QPointer<DiffReviewWorkspaceView>(this), slot, action](std::optional<int> answer) {
                       // Without the panel the action is dropped too, even if the user agreed.
                       if (self.isNull()) return;
                       // Cleared before the action runs, so the action may lead to the same
                       // question again.
                       self->m_confirming[slot] = false;
                       // An empty optional does not equal 0, so a dialog closed without an answer
                       // runs nothing.
                       if (answer == 0) action();
                   });
}

}  // namespace tolvarine
