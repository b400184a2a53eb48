// Sending the selected file's ready review comments to a persistent agent as one new turn: the agent picker
// (only the sessions that can take a follow-up now), the send button with the number of comments that fit
// the turn, and notes on the comments that will not go. The button only asks for confirmation; the
// workspace's dialog sends.
#pragma once

#include "panels/PanelView.hpp"

#include <functional>

namespace tolvarine {

class ElidingLabel;
class WorkbenchButton;
class WorkbenchPicker;

class ReviewFeedbackDispatch : public PanelView {
    Q_OBJECT

public:
    /// `askToSend` opens the send dialog.
    ReviewFeedbackDispatch(WorkbenchViewModel& viewModel, std::function<void()> askToSend, QWidget* parent = nullptr);

    WorkbenchPicker* agentPicker() const { return m_agent; }
    WorkbenchButton* sendButton() const { return m_send; }
    ElidingLabel* staleNote() const { return m_staleNote; }
    ElidingLabel* omittedNote() const { return m_omittedNote; }
    ElidingLabel* rulesNote() const { return m_rulesNote; }
    ElidingLabel* noAgentNote() const { return m_noAgentNote; }

protected:
    void refresh(const WorkbenchFieldSet& changed) override;

private:
    WorkbenchPicker* m_agent;
    WorkbenchButton* m_send;
    ElidingLabel* m_staleNote;
    ElidingLabel* m_omittedNote;
    ElidingLabel* m_rulesNote;
    ElidingLabel* m_noAgentNote;
};

}  // namespace tolvarine
