// The live Codex session panel: runs one app-server turn for the current task, cancels it, and shows the
// transcript's status, thread and turn with its newest entries as they stream in.
#pragma once

#include "panels/PanelView.hpp"

namespace tolvarine {

class BusyIndicator;
class StatusRow;
class TranscriptEntryList;
class WorkbenchButton;

class LiveCodexSessionView final : public PanelView {
    Q_OBJECT

public:
    explicit LiveCodexSessionView(WorkbenchViewModel& viewModel, QWidget* parent = nullptr);

    StatusRow* statusRow() const { return m_status; }
    StatusRow* threadRow() const { return m_thread; }
    StatusRow* turnRow() const { return m_turn; }
    WorkbenchButton* runButton() const { return m_run; }
    WorkbenchButton* cancelButton() const { return m_cancel; }
    BusyIndicator* progress() const { return m_progress; }
    TranscriptEntryList* transcript() const { return m_transcript; }

protected:
    void refresh(const WorkbenchFieldSet& changed) override;

private:
    StatusRow* m_status;
    StatusRow* m_thread;
    StatusRow* m_turn;
    WorkbenchButton* m_run;
    WorkbenchButton* m_cancel;
    BusyIndicator* m_progress;
    TranscriptEntryList* m_transcript;
};

}  // namespace tolvarine
