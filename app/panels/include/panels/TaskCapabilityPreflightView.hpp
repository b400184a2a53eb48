// The capability research panel: the research of the current task (the local scan of installed Skills and
// plugins, the online research), whether it still matches the task, and the buttons that approve its
// findings, which unlocks execution for exactly this prompt and project, or run it again.
#pragma once

#include "capabilities/TaskCapabilityResearchStatusLayout.hpp"
#include "panels/KeyedRows.hpp"
#include "panels/PanelView.hpp"

#include <optional>
#include <vector>

class QGridLayout;
class QLabel;
class QVBoxLayout;

namespace tolvarine {

class BusyIndicator;
class ElidingLabel;
class StatusRow;

class WorkbenchButton;
class WorkbenchText;

class TaskCapabilityPreflightView final : public PanelView {
    Q_OBJECT

public:
    /// How many candidates the list shows: the first ones.
    static constexpr std::size_t shownCandidates = 8;

    explicit TaskCapabilityPreflightView(WorkbenchViewModel& viewModel, QWidget* parent = nullptr);

    /// The last measured width of the content; 0 before the first measurement.
    double availableContentWidth() const { return m_availableContentWidth; }
    /// Takes a measured content width and lays the status rows out for it.
    void setAvailableContentWidth(double width);
    TaskCapabilityResearchStatusLayout statusLayout() const {
        return TaskCapabilityResearchStatusLayout::forWidth(m_availableContentWidth);
    }

    QWidget* runningState() const { return m_running; }
    QWidget* resultState() const { return m_result; }
    ElidingLabel* emptyState() const { return m_empty; }
    StatusRow* onlineRow() const { return m_online; }
    StatusRow* localScanRow() const { return m_localScan; }
    StatusRow* matchesRow() const { return m_matches; }
    StatusRow* currentTaskRow() const { return m_currentTask; }
    ElidingLabel* incompleteWarning() const { return m_incomplete; }
    QWidget* candidateList() const { return m_candidateList; }
    std::vector<QWidget*> candidateRows() const { return m_candidates.rows(); }
    ElidingLabel* noCandidatesText() const { return m_noCandidates; }
    QLabel* onlineSummary() const { return m_onlineSummary; }
    WorkbenchButton* approveButton() const { return m_approve; }
    WorkbenchButton* researchAgainButton() const { return m_researchAgain; }

protected:
    void refresh(const WorkbenchFieldSet& changed) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void arrangeStatusRows();

    double m_availableContentWidth = 0;
    /// The columns the status rows stand in now; 0 before they were first placed.
    int m_arrangedColumns = 0;
    QWidget* m_running;
    ElidingLabel* m_empty;
    QWidget* m_result;
    QGridLayout* m_statusGrid;
    StatusRow* m_online;
    StatusRow* m_localScan;
    StatusRow* m_matches;
    StatusRow* m_currentTask;
    ElidingLabel* m_incomplete;
    QWidget* m_candidateList;
    QVBoxLayout* m_candidateLayout;
    KeyedRows<QWidget> m_candidates;
    ElidingLabel* m_noCandidates;
    QLabel* m_onlineSummary;
    WorkbenchButton* m_approve;
    WorkbenchButton* m_researchAgain;
};

}  // namespace tolvarine
