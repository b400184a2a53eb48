// The plan section of the knowledge and plan panel: the current goal-driven plan revision with the buttons
// that reject or activate a proposed one (Activate disabled, with the refusal shown under it, while the
// activation would be refused), its revision and diff lines, goals and strategy, and its task graph
// as cards, each with the model chosen for it (and why none was, or why no runner would take it, with what
// the user can register or pin) and, while the revision is proposed, a picker that pins the task to a model
// or returns it to the automatic choice. A picker acts only on the user's pick.
#pragma once

#include "panels/SlicedRows.hpp"

#include <QWidget>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace tolvarine {

class AdaptiveGridLayout;
class ElidingLabel;
class PanelCard;
class PanelView;
class WorkbenchButton;
struct WorkbenchState;
struct PlanRevision;
struct PlannedTask;

class PlanRevisionSection : public QWidget {
    Q_OBJECT

public:
    PlanRevisionSection(PanelView& view, QWidget* parent);

    /// A revision against its parent in the history: without a parent found, only its graph's fingerprint.
    struct PlanDiff {
        bool initial = true;
        /// The first 12 characters of the task graph's fingerprint.
        std::string graph;
        std::int64_t added = 0;
        std::int64_t removed = 0;
        bool contractUnchanged = false;
    };
    static PlanDiff planDiff(const PlanRevision& revision, const std::vector<PlanRevision>& history);
    /// "Initial revision · graph " and 12 characters of the graph's fingerprint, or the tasks added and
    /// removed since the parent revision in `history` and whether the task graph's contract changed.
    static std::string planDiffLabel(const PlanRevision& revision, const std::vector<PlanRevision>& history);
    /// What the task's model picker shows: its pinned target, or the automatic tag.
    static std::string taskModelSelection(const PlannedTask& task);

    void showPlan(const WorkbenchState& state);
    /// Activate enabled only while the hub would activate the shown revision; else the refusal it would give.
    void showActivation();

    WorkbenchButton* rejectButton() const { return m_reject; }
    WorkbenchButton* activateButton() const { return m_activate; }
    ElidingLabel* activationRefusalLine() const { return m_refusal; }
    ElidingLabel* emptyText() const { return m_empty; }
    ElidingLabel* revisionLine() const { return m_revisionLine; }
    ElidingLabel* diffLine() const { return m_diffLine; }
    ElidingLabel* strategyLine() const { return m_strategy; }
    std::vector<QWidget*> goalBlocks() const { return m_goals.rows(); }
    std::vector<PanelCard*> taskCards() const { return m_tasks.rows(); }

private:
    /// The goals and the task cards, each list also by itself when its later slices come.
    void showGoals(const WorkbenchState& state);
    void showTasks(const WorkbenchState& state);

    PanelView& m_view;
    WorkbenchButton* m_reject;
    WorkbenchButton* m_activate;
    ElidingLabel* m_refusal;
    ElidingLabel* m_empty;
    QWidget* m_body;
    ElidingLabel* m_revisionLine;
    ElidingLabel* m_diffLine;
    QVBoxLayout* m_goalLayout;
    SlicedRows<QWidget> m_goals;
    ElidingLabel* m_strategy;
    ElidingLabel* m_rationale;
    AdaptiveGridLayout* m_taskGrid;
    /// Why a task's model cannot run, by the task's id: worked out for the whole plan at each showing of the plan and
    /// kept for the later slices of its cards, whose turns would otherwise each spend the time of every task on it.
    std::unordered_map<std::string, std::string> m_runnerGaps;
    SlicedRows<PanelCard, AdaptiveGridLayout> m_tasks;
};

}  // namespace tolvarine
