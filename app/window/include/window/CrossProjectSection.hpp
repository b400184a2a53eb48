// The cross-project orchestration panel's content: the header with "Add Project" (a folder chooser) and
// "Run Across Projects", one row per roster project keyed by its id, then, while the roster is not empty, the
// dependency schedule the roster would run in, and, while a plan exists, the plan with its runs. It keeps no
// state of the hub's: the one value it edits is each project's artifact-path draft, written as the user types
// and shown again only where it differs. The schedule is worked out again only when the roster changed.
#pragma once

// Before the rest: moc cannot read <compare> (through the id) until a Qt header came first.
#include <QWidget>

#include "foundation/Uuid.hpp"
#include "orchestration/CrossProjectDependencySchedule.hpp"
#include "orchestration/OrchestrationProject.hpp"
#include "panels/SlicedRows.hpp"
#include "state/WorkbenchField.hpp"
#include "window/CrossProjectRosterRow.hpp"

#include <cstdint>
#include <string>
#include <vector>

class QFrame;
class QVBoxLayout;

namespace tolvarine {

class CrossProjectPlanBlock;
class CrossProjectSchedulePreview;
class WorkbenchButton;
class WorkbenchDialogs;
class WorkbenchViewModel;

class CrossProjectSection : public QWidget {
    Q_OBJECT

public:
    CrossProjectSection(WorkbenchViewModel& viewModel, WorkbenchDialogs& dialogs, QWidget* parent = nullptr);

    /// The hub's fields the panel shows (approval aside).
    static WorkbenchFieldSet shownFields();

    /// The roster name of the project, or the first 8 characters of its upper-case id when it left the roster.
    static std::string projectName(const std::vector<OrchestrationProject>& roster, const Uuid& projectID);
    /// The names of the ids, in their order, joined by ", ".
    static std::string projectNames(const std::vector<OrchestrationProject>& roster, const std::vector<Uuid>& ids);

    /// Shows what `changed` touched (everything the first time), with whether the task's execution is approved.
    void show(const WorkbenchFieldSet& changed, bool approved);

    WorkbenchButton* addButton() const { return m_add; }
    WorkbenchButton* runButton() const { return m_run; }
    std::vector<CrossProjectRosterRow*> rosterRows() const { return m_rows.rows(); }
    CrossProjectRosterRow* rosterRow(const Uuid& projectID) const { return m_rows.row(projectID.text()); }
    /// False while rows of a long roster are still being built, a slice each turn of the event loop.
    bool rosterComplete() const { return m_rows.complete(); }
    QFrame* scheduleDivider() const { return m_scheduleDivider; }
    CrossProjectSchedulePreview* schedulePreview() const { return m_schedule; }
    QFrame* planDivider() const { return m_planDivider; }
    CrossProjectPlanBlock* planBlock() const { return m_plan; }
    /// The schedule shown, and how often it was worked out.
    const CrossProjectDependencySchedule& schedule() const { return m_scheduled; }
    int scheduleComputations() const { return m_scheduleComputations; }
    /// True while rows, lines or runs wait to be built in later turns.
    bool buildingRows() const { return m_turns.pending(); }

    /// Its height at its own width (see OwnWidthHint).
    QSize sizeHint() const override;

protected:
    void changeEvent(QEvent* event) override;

private:
    void chooseProject();
    bool planRunning() const;
    /// The roster's rows as the hub has them now, with their drafts.
    void showRows();
    void showDrafts();
    CrossProjectRosterRow::Actions rowActions();

    WorkbenchViewModel& m_viewModel;
    WorkbenchDialogs& m_dialogs;
    WorkbenchButton* m_add;
    WorkbenchButton* m_run;
    /// One budget a turn for the roster's rows, the schedule's lines and the plan's runs: one change of the hub
    /// can leave all of them to be built, and their slices then share the turns, top to bottom.
    TurnBudget m_turns;
    QVBoxLayout* m_rowsLayout;
    SlicedRows<CrossProjectRosterRow> m_rows;
    QFrame* m_scheduleDivider;
    CrossProjectSchedulePreview* m_schedule;
    QFrame* m_planDivider;
    CrossProjectPlanBlock* m_plan;
    CrossProjectDependencySchedule m_scheduled;
    std::uint64_t m_scheduleStamp = 0;
    int m_scheduleComputations = 0;
};

}  // namespace tolvarine
