// The current cross-project plan: its status, the continue button while blocked runs can go on, its projects
// and sessions, parallelism and whether the task prompt is still the one it was made for, then one row per
// project run, keyed by the project's id and updated in place.
#pragma once

// Before the rest: moc cannot read <compare> (through the id) until a Qt header came first.
#include <QWidget>

#include "orchestration/CrossProjectOrchestrationPlan.hpp"
#include "panels/SlicedRows.hpp"
#include "window/CrossProjectRunRow.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QVBoxLayout;

namespace tolvarine {

class StatusRow;
class WorkbenchButton;
struct ExternalAgentSession;

class CrossProjectPlanBlock : public QWidget {
    Q_OBJECT

public:
    struct Actions {
        std::function<void()> continuePlan;
        CrossProjectRunRow::Action prepareFix;
        CrossProjectRunRow::Action recheck;
        std::function<std::string(const Uuid& projectID)> projectName;
    };

    /// What the block shows beside the plan.
    struct Context {
        bool approved = false;
        bool promptMatches = true;
        std::int64_t recoverable = 0;
        const std::vector<ExternalAgentSession>* sessions = nullptr;
    };

    /// `turns`: shared with the lists beside it (see TurnBudget); null for turns of its own.
    CrossProjectPlanBlock(Actions actions, TurnBudget* turns = nullptr, QWidget* parent = nullptr);

    /// "matched", "drift blocked" or "legacy / current prompt".
    static std::string promptContract(const CrossProjectOrchestrationPlan& plan, bool promptMatches);
    /// "Continue 2 Ready".
    static std::string continueTitle(std::int64_t recoverable);

    void show(const CrossProjectOrchestrationPlan& plan, const Context& context);

    StatusRow* statusRow() const { return m_status; }
    WorkbenchButton* continueButton() const { return m_continue; }
    StatusRow* projectsRow() const { return m_projects; }
    StatusRow* parallelismRow() const { return m_parallelism; }
    StatusRow* promptRow() const { return m_prompt; }
    std::vector<CrossProjectRunRow*> runRows() const { return m_runs.rows(); }
    CrossProjectRunRow* runRow(const Uuid& projectID) const { return m_runs.row(projectID.text()); }
    /// False while the rows of a long plan are still being built, a slice each turn of the event loop.
    bool runsComplete() const { return m_runs.complete(); }

    /// Its height at its own width (see OwnWidthHint).
    QSize sizeHint() const override;

private:
    void showRuns();

    Actions m_actions;
    StatusRow* m_status;
    WorkbenchButton* m_continue;
    StatusRow* m_projects;
    StatusRow* m_parallelism;
    StatusRow* m_prompt;
    QVBoxLayout* m_runLayout;
    SlicedRows<CrossProjectRunRow> m_runs;
    /// The plan and context last shown: the rows still to build are built from them.
    std::optional<CrossProjectOrchestrationPlan> m_plan;
    Context m_context;
};

}  // namespace tolvarine
