// The live Claude Code session panel: starts a new turn for the current task or resumes the last session,
// cancels a running turn, and shows the session's status, id, turn count and cost with its newest
// transcript entries as they stream in.
#pragma once

#include "panels/PanelView.hpp"

namespace tolvarine {

class BusyIndicator;
class StatusRow;
class TranscriptEntryList;
class WorkbenchButton;

class LiveClaudeCodeSessionView final : public PanelView {
    Q_OBJECT

public:
    explicit LiveClaudeCodeSessionView(WorkbenchViewModel& viewModel, QWidget* parent = nullptr);

    StatusRow* statusRow() const { return m_status; }
    StatusRow* sessionRow() const { return m_session; }
    StatusRow* turnsRow() const { return m_turns; }
    StatusRow* costRow() const { return m_cost; }
    WorkbenchButton* newButton() const { return m_new; }
    WorkbenchButton* resumeButton() const { return m_resume; }
    WorkbenchButton* cancelButton() const { return m_cancel; }
    BusyIndicator* progress() const { return m_progress; }
    TranscriptEntryList* transcript() const { return m_transcript; }

protected:
    void refresh(const WorkbenchFieldSet& changed) override;

private:
    StatusRow* m_status;
    StatusRow* m_session;
    StatusRow* m_turns;
    StatusRow* m_cost;
    WorkbenchButton* m_new;
    WorkbenchButton* m_resume;
    WorkbenchButton* m_cancel;
    BusyIndicator* m_progress;
    TranscriptEntryList* m_transcript;
};

}  // namespace tolvarine
