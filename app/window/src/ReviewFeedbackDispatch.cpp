/*
 * Lets the user pick an agent session and send it the review comments that are ready. The
 * constructor builds the controls and hands PanelView the state fields the panel depends on;
 * refresh then derives the picker's options, the button's count and the notes from the workspace.
 * A choice in the picker is written to the view model's diffFeedbackSessionID, and the button only
 * calls askToSend, so the panel does no sending itself.
 */
#include "window/ReviewFeedbackDispatch.hpp"

#include "foundation/EnumNames.hpp"
#include "interface/WorkbenchButton.hpp"
#include "interface/WorkbenchLabel.hpp"
#include "interface/WorkbenchPicker.hpp"
#include "panels/ElidingLabel.hpp"
#include "panels/FlowLayout.hpp"
#include "panels/PanelText.hpp"
#include "panels/PanelWidgets.hpp"
#include "state/WorkspaceController.hpp"

#include <QComboBox>
#include <QVBoxLayout>

namespace tolvarine {

// Something new that refresh reads needs its field in this list too, or the panel has no cause to
// update when it changes.
ReviewFeedbackDispatch::ReviewFeedbackDispatch(WorkbenchViewModel& viewModel, std::function<void()> askToSend,
                                               QWidget* parent)
    : PanelView(viewModel,
                {WorkbenchField::diffFeedbackSessionID, WorkbenchField::externalAgentSessions, WorkbenchField::taskRun,
                 WorkbenchField::selectedProjectPath, WorkbenchField::diffReviewComments,
                 WorkbenchField::selectedDiffFile, WorkbenchField::diffFilePatch},
                parent),
      m_agent(new WorkbenchPicker("Persistent agent", this)),
      m_send(PanelWidgets::symbolButton("Send 0", "paperplane", "sendFeedback", std::move(askToSend), this)),
      m_staleNote(PanelWidgets::lines(0, TextStyle::caption2, this)),
      m_omittedNote(PanelWidgets::lines(0, TextStyle::caption2, this)),
      m_rulesNote(PanelWidgets::lines(0, TextStyle::caption2, this)),
      m_noAgentNote(PanelWidgets::lines(0, TextStyle::caption2, this)) {
    setObjectName(QStringLiteral("feedbackDispatch"));
    m_agent->setObjectName(QStringLiteral("feedbackAgent"));
    m_agent->label()->hide();
    m_agent->comboBox()->setMinimumWidth(260);
    m_agent->comboBox()->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The visible label is hidden above, so the combo box carries the name for screen readers.
    m_agent->comboBox()->setAccessibleName(translated("Persistent agent"));
    m_staleNote->setObjectName(QStringLiteral("staleNote"));
    m_omittedNote->setObjectName(QStringLiteral("omittedNote"));
    m_rulesNote->setObjectName(QStringLiteral("rulesNote"));
    m_noAgentNote->setObjectName(QStringLiteral("noAgentNote"));
    WorkbenchStyle::setForeground(*m_staleNote, Tint::orange);
    WorkbenchStyle::setForeground(*m_omittedNote, Tint::orange);
    WorkbenchStyle::setForeground(*m_rulesNote, Tint::secondary);
    WorkbenchStyle::setForeground(*m_noAgentNote, Tint::orange);
    // This text and the next never change and are set once. The stale and omitted notes carry
    // counts, so refresh writes them.
    m_rulesNote->setSource(
        "Only complete open comments with current, moved, or file-level anchors are sent. Legacy "
        "and stale anchors must be recreated or resolved. Dispatch starts a new explicit turn and "
        "never auto-resolves comments.");
    m_noAgentNote->setSource(
        "Complete a persistent agent turn first. Running and needs-input sessions cannot "
        "receive review feedback.");

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(PanelWidgets::divider(this));
    auto* row = new FlowLayout(8, 8);
    auto* title = new WorkbenchLabel("Send Review Feedback", "paperplane.circle", this);
    PanelWidgets::setWeight(*title->title(), QFont::DemiBold);
    row->addWidget(title);
    row->addWidget(m_agent);
    row->addWidget(m_send);
    row->addStretch(1);
    layout->addLayout(row);
    for (QWidget* note : {m_staleNote, m_omittedNote, m_rulesNote, m_noAgentNote}) layout->addWidget(note);

    // The chosen value is a session id as text, just as refresh put it into the options, and is
    // parsed back into an id here.
    connect(m_agent, &WorkbenchPicker::selected, this, [this](const QVariant& chosen) {
        // The first option stands for no agent.
        this->viewModel().set<WorkbenchField::diffFeedbackSessionID>(Uuid::parse(chosen.toString().toStdString()));
    });
    // Comes last because refresh touches every control made above. The base constructor could not
    // do it, as a virtual call there does not yet reach this class.
    refreshAll();
}

// The changed fields are ignored: the counts and the choice depend on one another, so everything
// is worked out again each time.
void ReviewFeedbackDispatch::refresh(const WorkbenchFieldSet&) {
    auto& workspace = viewModel().workspace();
    const auto& state = viewModel().state();
    const auto sessions = workspace.diffFeedbackEligibleSessions();
    // The empty value stands first, so the picker has an entry to show even with no session at
    // all.
    std::vector<WorkbenchPicker::Option> options{{"Choose a resumable agent", QString(), TextMode::translated}};
    for (const auto& session : sessions) {
        // The agent's name as it stands; its status is a case name, shown so.
        options.push_back({session.name + std::string(PanelText::separator) + std::string(enumName(session.status())),
                           QString::fromStdString(session.id.text()), TextMode::verbatim});
    }
    // Options go in before the value, so that the value finds its entry among them.
    m_agent->setOptions(std::move(options));
    m_agent->setCurrentValue(state.diffFeedbackSessionID ? QString::fromStdString(state.diffFeedbackSessionID->text())
                                                         : QString());

    // Asked once, so that the count on the button, its enabled state and the omitted note all
    // describe the same bundle.
    const auto bundle = workspace.diffReviewFeedbackBundle();
    m_send->setSource("Send " + PanelText::integer(static_cast<std::int64_t>(bundle.includedCommentIDs.size())));
    // Needs both a chosen session and at least one included comment: three comments without a
    // session show "Send 3" on a disabled button.
    m_send->setEnabled(state.diffFeedbackSessionID.has_value() && !bundle.includedCommentIDs.empty());

    const bool eligible = !sessions.empty();
    const std::int64_t stale = workspace.staleReviewFeedbackCount();
    // Notes about single comments appear only when some session could receive them. With 2 stale
    // anchors and no eligible session, the text is set but stays hidden.
    m_staleNote->setVisible(eligible && stale >= 1);
    if (stale >= 1) {
        m_staleNote->setSource(PanelText::integer(stale) +
                               " stale anchor(s) will not be sent. Refresh the patch, then resolve or recreate those "
                               "comments.");
    }
    m_omittedNote->setVisible(eligible && bundle.omittedCommentCount >= 1);
    // At zero the old text is left as it is, since the note is hidden then.
    if (bundle.omittedCommentCount >= 1) {
        m_omittedNote->setSource(PanelText::integer(bundle.omittedCommentCount) +
                                 " additional ready comment(s) exceed this turn's 4,000-character limit and remain "
                                 "open for a later send.");
    }
    // Exactly one of these two shows: the rules when a session is eligible, otherwise the advice
    // on getting one.
    m_rulesNote->setVisible(eligible);
    m_noAgentNote->setVisible(!eligible);
}

}  // namespace tolvarine
