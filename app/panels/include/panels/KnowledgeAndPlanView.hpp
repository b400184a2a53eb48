// The knowledge and plan panel: what the planner may rely on for the current task. A summary row, then the
// knowledge section, the plan revision section and the checks and update proposals section; each section is
// refreshed only when a field it shows changed.
#pragma once

#include "panels/PanelView.hpp"

#include <string>

namespace tolvarine {

class KnowledgeSection;
class PlanRevisionSection;
class SectionPanel;
class StatusRow;
class TaskChecksSection;
struct PlanRevision;
struct PlannedTask;

class KnowledgeAndPlanView : public PanelView {
    Q_OBJECT

public:
    explicit KnowledgeAndPlanView(WorkbenchViewModel& viewModel, QWidget* parent = nullptr);

    /// The titles of the revision's tasks that `task` depends on, in the order of its dependencies and as
    /// stored, joined by " · "; a dependency that names no task of the revision is left out. The plan section
    /// shows it after "After: ".
    static std::string dependencySummary(const PlannedTask& task, const PlanRevision& revision);

    SectionPanel* frame() const { return m_frame; }
    StatusRow* summary(std::string_view label) const;
    KnowledgeSection* knowledge() const { return m_knowledge; }
    PlanRevisionSection* plan() const { return m_plan; }
    TaskChecksSection* checks() const { return m_checks; }

protected:
    void refresh(const WorkbenchFieldSet& changed) override;

private:
    SectionPanel* m_frame;
    std::vector<StatusRow*> m_summary;
    KnowledgeSection* m_knowledge;
    PlanRevisionSection* m_plan;
    TaskChecksSection* m_checks;
};

}  // namespace tolvarine
