/*
 * Shows one live Codex app-server session and offers Run Live and Cancel for it. It works like the
 * Claude Code view: buttons call the agent session controller, and results return through the
 * workbench fields into refresh(), which fills the rows and sets the buttons. There is no resume
 * here, and Run Live needs the execution approval as well as a free workbench and a prompt.
 */
#include "panels/LiveCodexSessionView.hpp"

#include "codex/CodexAppServerTranscript.hpp"
#include "interface/StatusRow.hpp"
#include "panels/BusyIndicator.hpp"
#include "panels/LiveSessionLayout.hpp"
#include "panels/PanelText.hpp"
#include "panels/SymbolButton.hpp"
#include "panels/TaskFlowGate.hpp"
#include "panels/TranscriptEntryList.hpp"
#include "state/AgentSessionController.hpp"

namespace tolvarine {

LiveCodexSessionView::LiveCodexSessionView(WorkbenchViewModel& viewModel, QWidget* parent)
    : PanelView(viewModel,
                {WorkbenchField::appServerTranscript, WorkbenchField::isAppServerRunning, WorkbenchField::isBusy},
                parent) {
    // The prompt and the approval that gate Run Live lie outside the three fields above, so more
    // fields are added here.
    showFields(TaskFlowGate::researchFields());
    m_status = new StatusRow("Status", std::string(), this);
    m_thread = new StatusRow("Thread", std::string(), TextMode::verbatim, this);
    m_turn = new StatusRow("Turn", std::string(), TextMode::verbatim, this);
    m_status->setObjectName(QStringLiteral("status"));
    m_thread->setObjectName(QStringLiteral("thread"));
    m_turn->setObjectName(QStringLiteral("turn"));
    m_run = SymbolButton::make(
        "runLive", "Run Live", "dot.radiowaves.left.and.right", WorkbenchButton::Role::normal,
        [this] { this->viewModel().agents().runLiveCodexSession(); }, this);
    m_cancel = SymbolButton::make(
        "cancel", "Cancel", "stop.fill", WorkbenchButton::Role::destructive,
        [this] { this->viewModel().agents().cancelLiveCodexSession(); }, this);
    m_progress = new BusyIndicator(this);
    m_transcript = new TranscriptEntryList(
        "Run Live to stream bounded assistant and plan output. Raw JSON-RPC frames and command output are not "
        "persisted.",
        this);
    LiveSessionLayout::build(
        *this, "Live Codex Session", "waveform.path.ecg", {m_status, m_thread, m_turn}, {m_run, m_cancel}, m_progress,
        "Runs an ephemeral Codex app-server thread in the selected project with workspace-write sandboxing and no "
        "automatic approval escalation. Interactive server requests stop the session for review.",
        m_transcript);
    // Needs the widgets above to exist, as refresh() dereferences them.
    refreshAll();
}

void LiveCodexSessionView::refresh(const WorkbenchFieldSet& changed) {
    const auto& transcript = value<WorkbenchField::appServerTranscript>();
    // Only a transcript change rewrites the rows and the list; a toggled busy or running flag
    // leaves them as they are. A missing transcript gives "not started", no thread or turn ID, and
    // an empty vector for the list.
    if (changed.contains(WorkbenchField::appServerTranscript)) {
        m_status->setValue(transcript ? std::string(enumName(transcript->status)) : "not started");
        m_thread->setValue(PanelText::shortIdentifierOrDash(transcript ? transcript->threadID : std::nullopt));
        m_turn->setValue(PanelText::shortIdentifierOrDash(transcript ? transcript->turnID : std::nullopt));
        // The predicate is true for system entries alone; the Claude Code view's is true for each
        // kind but assistant.
        const auto entries =
            transcript ? TranscriptEntryList::lastEntries(transcript->entries,
                                                          [](CodexAppServerTranscriptEntryKind kind) {
                                                              return kind == CodexAppServerTranscriptEntryKind::system;
                                                          })
                       : std::vector<TranscriptEntryList::Entry>();
        m_transcript->show(entries);
    }
    const bool running = value<WorkbenchField::isAppServerRunning>();
    // Three conditions must hold together: not busy, execution approved, and a prompt that is not
    // blank. New in the Claude Code view leaves the approval to the operation; here the button
    // itself waits for it.
    m_run->setEnabled(!value<WorkbenchField::isBusy>() && TaskFlowGate::executionApproved(viewModel()) &&
                      !TaskFlowGate::isBlank(value<WorkbenchField::taskPrompt>()));
    m_cancel->setEnabled(running);
    m_progress->setActive(running);
}

}  // namespace tolvarine
