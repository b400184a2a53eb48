/*
 * Shows one live Claude Code session: status rows, a transcript, and buttons that start, resume or
 * cancel it. The constructor makes the widgets, hands them to LiveSessionLayout for placement and
 * ends with a first full refresh. A button just calls the agent session controller, so what the
 * user sees comes back through the workbench fields and refresh(). Rows and transcript follow the
 * transcript field, while the buttons and the busy indicator are worked out again on each refresh.
 */
#include "panels/LiveClaudeCodeSessionView.hpp"

#include "claude/ClaudeCodeSessionTranscript.hpp"
#include "interface/StatusRow.hpp"
#include "panels/BusyIndicator.hpp"
#include "panels/LiveSessionLayout.hpp"
#include "panels/PanelText.hpp"
#include "panels/SymbolButton.hpp"
#include "panels/TaskFlowGate.hpp"
#include "panels/TranscriptEntryList.hpp"
#include "state/AgentSessionController.hpp"

namespace tolvarine {

LiveClaudeCodeSessionView::LiveClaudeCodeSessionView(WorkbenchViewModel& viewModel, QWidget* parent)
    : PanelView(viewModel,
                {WorkbenchField::claudeCodeTranscript, WorkbenchField::isClaudeCodeRunning, WorkbenchField::isBusy},
                parent) {
    // Adds to the three fields given to PanelView, which do not cover the task prompt and the task
    // flow gate that refresh() also reads.
    showFields(TaskFlowGate::researchFields());
    m_status = new StatusRow("Status", std::string(), this);
    m_session = new StatusRow("Session", std::string(), TextMode::verbatim, this);
    m_turns = new StatusRow("Turns", std::string(), TextMode::verbatim, this);
    m_cost = new StatusRow("Cost", std::string(), TextMode::verbatim, this);
    m_status->setObjectName(QStringLiteral("status"));
    m_session->setObjectName(QStringLiteral("session"));
    m_turns->setObjectName(QStringLiteral("turns"));
    m_cost->setObjectName(QStringLiteral("cost"));
    // New and Resume share one controller call and differ in its flag: false here, true for
    // Resume. The this-> is needed because the constructor's viewModel parameter hides the method
    // of that name.
    m_new = SymbolButton::make(
        "newClaude", "New Claude", "play.fill", WorkbenchButton::Role::normal,
        [this] { this->viewModel().agents().runLiveClaudeCodeSession(false); }, this);
    m_resume = SymbolButton::make(
        "resume", "Resume", "arrow.clockwise", WorkbenchButton::Role::normal,
        [this] { this->viewModel().agents().runLiveClaudeCodeSession(true); }, this);
    m_cancel = SymbolButton::make(
        "cancel", "Cancel", "stop.fill", WorkbenchButton::Role::destructive,
        [this] { this->viewModel().agents().cancelClaudeCodeSession(); }, this);
    m_progress = new BusyIndicator(this);
    m_transcript = new TranscriptEntryList(
        "New Claude streams a bounded, redacted assistant transcript. Synthetic tests exercise this path without "
        "making a model request.",
        this);
    LiveSessionLayout::build(
        *this, "Live Claude Code Session", "bolt.horizontal.circle", {m_status, m_session, m_turns, m_cost},
        {m_new, m_resume, m_cancel}, m_progress,
        "Streams Claude Code in the selected project with explicit acceptEdits permission mode. Resume is allowed "
        "only for the exact original project path; raw stream frames, tool input, and tool output are not "
        "persisted.",
        m_transcript);
    // Must stay last: refresh() uses the rows, buttons, indicator and transcript list without null
    // checks.
    refreshAll();
}

void LiveClaudeCodeSessionView::refresh(const WorkbenchFieldSet& changed) {
    const auto& transcript = value<WorkbenchField::claudeCodeTranscript>();
    // A change of the running or busy flag alone skips this block, so the entry list is not
    // rebuilt for it. With no transcript the rows get "not started", no session ID, 0 turns and no
    // cost, and the list gets an empty vector.
    if (changed.contains(WorkbenchField::claudeCodeTranscript)) {
        m_status->setValue(transcript ? std::string(enumName(transcript->status)) : "not started");
        m_session->setValue(PanelText::shortIdentifierOrDash(transcript ? transcript->sessionID : std::nullopt));
        m_turns->setValue(PanelText::integer(transcript ? transcript->runCount : 0));
        m_cost->setValue(PanelText::cost(transcript ? transcript->totalCostUSD : std::nullopt));
        const auto entries = transcript ? TranscriptEntryList::lastEntries(
                                              transcript->entries,
                                              [](ClaudeCodeSessionTranscriptEntryKind kind) {
                                                  return kind != ClaudeCodeSessionTranscriptEntryKind::assistant;
                                              })
                                        : std::vector<TranscriptEntryList::Entry>();
        m_transcript->show(entries);
    }
    const bool running = value<WorkbenchField::isClaudeCodeRunning>();
    // New does not ask for the approval: the operation applies the model-call gate itself.
    m_new->setEnabled(!value<WorkbenchField::isBusy>() && !TaskFlowGate::isBlank(value<WorkbenchField::taskPrompt>()));
    // The controller is asked directly whether a session can be resumed, rather than through a
    // field, so this runs on each refresh whatever changed.
    m_resume->setEnabled(TaskFlowGate::executionApproved(viewModel()) &&
                         viewModel().agents().canResumeClaudeCodeSession());
    m_cancel->setEnabled(running);
    m_progress->setActive(running);
}

}  // namespace tolvarine
