/*
 * Combines a summary row, the project knowledge, the plan and its checks in one panel, and updates
 * only the parts a change touches. The field sets at the top decide this: their union is what the
 * view registers for, and refresh() compares the changed fields with each set to choose which
 * section to update. The sections hold their own widgets and receive the current state from here.
 * A field that a section starts to depend on therefore belongs in that section's set.
 */
#include "panels/KnowledgeAndPlanView.hpp"

#include "foundation/EnumNames.hpp"
#include "interface/SectionPanel.hpp"
#include "interface/StatusRow.hpp"
#include "panels/AdaptiveGridLayout.hpp"
#include "panels/KnowledgeSection.hpp"
#include "panels/PanelText.hpp"
#include "panels/PanelWidgets.hpp"
#include "panels/PlanRevisionSection.hpp"
#include "panels/TaskChecksSection.hpp"
#include "planning/PlanRevision.hpp"
#include "planning/PlannedTask.hpp"
#include "state/TaskPipelineController.hpp"

#include <QVBoxLayout>

#include <string>
#include <vector>

namespace tolvarine {
namespace {

using KF = WorkbenchField;

// The plan revision is here for the Plan entry in the summary, which shows its state.
const WorkbenchFieldSet knowledgeSummaryFields{KF::knowledgeSources, KF::knowledgeCards, KF::knowledgeSnapshot,
                                               KF::goalPlanRevision};
const WorkbenchFieldSet knowledgeSectionFields{KF::contextPack, KF::knowledgeCards};
// The model pickers' options follow the routes, the registered models and the role defaults.
const WorkbenchFieldSet planSectionFields{KF::goalPlanRevision, KF::goalPlanHistory, KF::modelSelectionRecords,
                                          KF::modelRoutes,      KF::customModels,    KF::roleModelBindings};
// Why a check failed is judged on its revision as it is now, with the models chosen for it.
const WorkbenchFieldSet checkFields{KF::planReconciliation, KF::goalPlanRevision, KF::goalPlanHistory,
                                    KF::modelSelectionRecords};
// Whether the proposed revision may be activated follows the fields its refusal is judged from.
const WorkbenchFieldSet activationFields = [] {
    WorkbenchFieldSet fields;
    for (const auto field : TaskPipelineController::activationInputs()) fields.insert(field);
    return fields;
}();
// Whether a proposal may be approved follows the plan, the models it would be given and its context; the
// revision it names and why its checks failed, the history too.
const WorkbenchFieldSet proposalFields{KF::taskUpdateProposals,   KF::goalPlanRevision, KF::goalPlanHistory,
                                       KF::modelSelectionRecords, KF::modelRoutes,      KF::customModels,
                                       KF::roleModelBindings,     KF::contextPack,      KF::knowledgeSnapshot};

// The union of all the sets refresh() tests. A new set has to be added to this loop too, or its
// fields are not registered through it.
WorkbenchFieldSet knowledgeAndPlanFields() {
    WorkbenchFieldSet fields = knowledgeSummaryFields;
    for (const auto* more :
         {&knowledgeSectionFields, &planSectionFields, &checkFields, &proposalFields, &activationFields}) {
        fields |= *more;
    }
    return fields;
}

}  // namespace

// Titles follow the order of the task's dependency ids, not of the revision's tasks: ids B, A give
// B's title, then A's. An id that matches no task in this revision is left out, and a task without
// dependencies yields an empty list to join.
std::string KnowledgeAndPlanView::dependencySummary(const PlannedTask& task, const PlanRevision& revision) {
    std::vector<std::string> titles;
    for (const auto& id : task.dependencyIDs) {
        for (const auto& other : revision.tasks) {
            if (other.id == id) {
                titles.push_back(other.title);
                // Leaves only the inner loop, so each id contributes at most one title.
                break;
            }
        }
    }
    return PanelText::joined(titles);
}

KnowledgeAndPlanView::KnowledgeAndPlanView(WorkbenchViewModel& viewModel, QWidget* parent)
    : PanelView(viewModel, knowledgeAndPlanFields(), parent),
      m_frame(PanelWidgets::frame(*this, "Knowledge & Plan", "point.3.connected.trianglepath.dotted")),
      m_knowledge(new KnowledgeSection(*this, this)),
      m_plan(new PlanRevisionSection(*this, this)),
      m_checks(new TaskChecksSection(*this, this)) {
    m_frame->contentLayout()->setSpacing(12);
    auto* summary = PanelWidgets::statusGrid(150);
    // The order is fixed: refresh() writes to these entries by index, 0 for Sources through 4 for
    // Plan. Inserting or moving a label means changing those indices too.
    for (const char* label : {"Sources", "Cards", "Conflicts", "Stale", "Plan"}) {
        // Plan shows a state name, so it gets a translated text row; the other entries are
        // numbers.
        m_summary.push_back(std::string_view(label) == "Plan"
                                ? PanelWidgets::statusRow(label, TextMode::translated, this)
                                : PanelWidgets::countRow(label, this));
        summary->addWidget(m_summary.back());
    }
    m_frame->contentLayout()->addLayout(summary);
    m_frame->contentLayout()->addWidget(m_knowledge);
    m_frame->contentLayout()->addWidget(PanelWidgets::divider(this));
    m_frame->contentLayout()->addWidget(m_plan);
    m_frame->contentLayout()->addWidget(PanelWidgets::divider(this));
    m_frame->contentLayout()->addWidget(m_checks);
    refreshAll();
}

StatusRow* KnowledgeAndPlanView::summary(std::string_view label) const {
    return PanelWidgets::rowLabelled(m_summary, label);
}

// The tests are independent, so one change can update several parts: new knowledge cards alter
// both the summary counts and the card grid.
void KnowledgeAndPlanView::refresh(const WorkbenchFieldSet& changed) {
    const auto& state = viewModel().state();
    if (changed.intersects(knowledgeSummaryFields)) {
        const auto count = [](std::size_t size) { return PanelText::integer(static_cast<std::int64_t>(size)); };
        // Adds up two kinds of entry: two sources no longer valid and one card needing review give
        // 3.
        std::size_t stale = 0;
        for (const auto& source : state.knowledgeSources) stale += source.isValid ? 0 : 1;
        for (const auto& card : state.knowledgeCards) stale += card.state == KnowledgeCardState::needsReview ? 1 : 0;
        m_summary[0]->setValue(count(state.knowledgeSources.size()));
        m_summary[1]->setValue(count(state.knowledgeCards.size()));
        // No snapshot counts as no conflicts, so the row shows zero.
        m_summary[2]->setValue(count(state.knowledgeSnapshot ? state.knowledgeSnapshot->conflicts.size() : 0));
        m_summary[3]->setValue(count(stale));
        m_summary[4]->setValue(state.goalPlanRevision ? std::string(enumName(state.goalPlanRevision->state))
                                                      : std::string("not proposed"));
    }
    if (changed.contains(KF::contextPack)) m_knowledge->showEvidence(state.contextPack);
    if (changed.contains(KF::knowledgeCards)) m_knowledge->showCards(state.knowledgeCards);
    // A field in both sets takes the first branch alone. showActivation() is the narrower update,
    // for fields that bear on activation but not on the rest of the plan.
    if (changed.intersects(planSectionFields)) {
        m_plan->showPlan(state);
    } else if (changed.intersects(activationFields)) {
        m_plan->showActivation();
    }
    if (changed.intersects(checkFields)) m_checks->showChecks(state.planReconciliation);
    // Proposals depend on more than their own list, so they are shown again when, for instance, a
    // model route changes while the proposals themselves stay the same.
    if (changed.intersects(proposalFields)) m_checks->showProposals(state.taskUpdateProposals);
}

}  // namespace tolvarine
