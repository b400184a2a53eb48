/*
 * Shows a plan revision: its buttons, its difference from the parent revision, its goals, its
 * strategy and a grid of task cards. The constructor builds the fixed widgets once; showPlan then
 * fills them from the state and goes on to showActivation, showGoals and showTasks. Goals and
 * tasks are shown through two lists, each holding a callback that runs showGoals or showTasks
 * again on the view model's current state. Such a run does not pass through showPlan, so it finds
 * in m_runnerGaps what the last showPlan stored there. Button presses and model picks go straight
 * to the pipeline.
 */
#include "panels/PlanRevisionSection.hpp"

#include "foundation/EnumNames.hpp"
#include "interface/WorkbenchButton.hpp"
#include "interface/WorkbenchPicker.hpp"
#include "models/ModelBindingResolver.hpp"
#include "panels/AdaptiveGridLayout.hpp"
#include "panels/KnowledgeAndPlanView.hpp"
#include "panels/ModelPickerOptions.hpp"
#include "panels/PanelCard.hpp"
#include "panels/PanelText.hpp"
#include "panels/PanelView.hpp"
#include "panels/PanelWidgets.hpp"
#include "planning/ModelSelectionRecord.hpp"
#include "planning/ModelShortfall.hpp"
#include "planning/PlanRevision.hpp"
#include "state/TaskPipelineController.hpp"
#include "state/WorkbenchState.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <map>
#include <set>

namespace tolvarine {
namespace {

// One card of the task graph; its parts are kept so that a refresh of fifty cards finds them at once.
class PlanTaskCard : public PanelCard {
public:
    // A card serves one task for its whole life, since the picker's handler keeps a copy of the
    // task's id; showTasks keys its cards by that id for the same reason. The view is held by
    // reference and has to outlive the card. Texts that depend on the task are left empty here and
    // set by showTasks.
    PlanTaskCard(const Uuid& taskID, PanelView& view, QWidget* parent)
        : PanelCard(8, 7, 4, parent),
          title(PanelWidgets::cardTitle(QFont::Medium, this)),
          state(PanelWidgets::fixedText(std::string(), TextStyle::caption2, this)),
          detail(PanelWidgets::lines(1, TextStyle::caption2, this)),
          after(PanelWidgets::lines(2, TextStyle::caption2, this)),
          model(PanelWidgets::lines(2, TextStyle::caption2, this, TextDesign::monospaced)),
          modelReason(PanelWidgets::lines(0, TextStyle::caption2, this)),
          runner(PanelWidgets::lines(0, TextStyle::caption2, this)),
          locked(PanelWidgets::lines(0, TextStyle::caption2, this)),
          picker(new WorkbenchPicker("Task model", this)) {
        state->setObjectName(QStringLiteral("state"));
        detail->setObjectName(QStringLiteral("detail"));
        after->setObjectName(QStringLiteral("after"));
        model->setObjectName(QStringLiteral("model"));
        modelReason->setObjectName(QStringLiteral("modelReason"));
        runner->setObjectName(QStringLiteral("runner"));
        locked->setObjectName(QStringLiteral("locked"));
        picker->setObjectName(QStringLiteral("taskModel"));
        // The colours set here hold for any task. Those of state and model depend on the task, so
        // showTasks sets them at each fill.
        for (QWidget* part : std::initializer_list<QWidget*>{detail, after, locked}) {
            WorkbenchStyle::setForeground(*part, Tint::secondary);
        }
        // What keeps the task from a model or a runner, and what the user can do about it.
        for (QWidget* part : std::initializer_list<QWidget*>{modelReason, runner}) {
            WorkbenchStyle::setForeground(*part, Tint::orange);
        }
        locked->setSource("Model locked: deterministic local gate");
        // The picker's title stays hidden: the card says what it is for; screen readers still read it.
        picker->label()->hide();
        picker->comboBox()->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        auto* header = new QHBoxLayout();
        header->addWidget(title, 1);
        // The title takes the spare width and may run to two lines; aligned to the top, the state
        // stays level with the first of them.
        header->addWidget(state, 0, Qt::AlignTop);
        contentLayout()->addLayout(header);
        for (QWidget* part :
             std::initializer_list<QWidget*>{detail, after, model, modelReason, runner, locked, picker}) {
            contentLayout()->addWidget(part);
        }
        // Takes the spare height when the card is made taller than its content, so that the parts
        // stay together at the top.
        contentLayout()->addStretch(1);
        // Only the user's pick reaches the hub: a refill or a refresh says nothing.
        connect(picker, &WorkbenchPicker::selected, this, [&view, taskID](const QVariant& chosen) {
            view.viewModel().pipeline().setTaskModelTarget(taskID, ModelPickerOptions::targetID(chosen));
        });
    }

    ElidingLabel* title;
    WorkbenchText* state;
    ElidingLabel* detail;
    ElidingLabel* after;
    ElidingLabel* model;
    ElidingLabel* modelReason;
    ElidingLabel* runner;
    ElidingLabel* locked;
    WorkbenchPicker* picker;
};

// Makes a goal's three labels without their text. showGoals finds them again by object name and
// uses the result without a null check, so a name changed here must be changed there too.
QWidget* makeGoalBlock(QWidget* parent) {
    auto* block = new QWidget(parent);
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto* statement = PanelWidgets::lines(0, TextStyle::body, block);
    statement->setObjectName(QStringLiteral("statement"));
    PanelWidgets::setWeight(*statement, QFont::Medium);
    auto* success = PanelWidgets::lines(0, TextStyle::caption, block);
    success->setObjectName(QStringLiteral("success"));
    WorkbenchStyle::setForeground(*success, Tint::secondary);
    auto* nonGoals = PanelWidgets::lines(0, TextStyle::caption2, block);
    nonGoals->setObjectName(QStringLiteral("nonGoals"));
    WorkbenchStyle::setForeground(*nonGoals, Tint::secondary);
    for (QWidget* part : std::initializer_list<QWidget*>{statement, success, nonGoals}) layout->addWidget(part);
    return block;
}

}  // namespace

// Members are initialised in the order the header declares them, whatever the order written here.
// So m_body has to be declared before the labels that take it as parent, and m_goalLayout and
// m_taskGrid before the lists that dereference them. The two list callbacks fetch the state each
// time they run instead of keeping a reference to one that showPlan was given.
PlanRevisionSection::PlanRevisionSection(PanelView& view, QWidget* parent)
    : QWidget(parent),
      m_view(view),
      m_reject(new WorkbenchButton(
          "Reject", [&view] { view.viewModel().pipeline().rejectGoalPlan(); }, this)),
      m_activate(new WorkbenchButton(
          "Activate", [&view] { view.viewModel().pipeline().activateGoalPlan(); }, this)),
      m_refusal(PanelWidgets::lines(0, TextStyle::caption, this)),
      m_empty(PanelWidgets::lines(0, TextStyle::body, this)),
      m_body(new QWidget(this)),
      m_revisionLine(PanelWidgets::lines(0, TextStyle::caption, m_body)),
      m_diffLine(PanelWidgets::lines(0, TextStyle::caption2, m_body, TextDesign::monospaced)),
      m_goalLayout(new QVBoxLayout()),
      m_goals(
          *m_goalLayout, *this, [this] { showGoals(m_view.viewModel().state()); }, RowPace::panelCards()),
      m_strategy(PanelWidgets::lines(0, TextStyle::callout, m_body)),
      m_rationale(PanelWidgets::lines(0, TextStyle::caption, m_body)),
      m_taskGrid(new AdaptiveGridLayout(270, std::nullopt, 10, 8)),
      m_tasks(
          *m_taskGrid, *this, [this] { showTasks(m_view.viewModel().state()); }, RowPace::panelCards()) {
    setObjectName(QStringLiteral("planRevision"));
    m_reject->setObjectName(QStringLiteral("rejectPlan"));
    m_activate->setObjectName(QStringLiteral("activatePlan"));
    m_activate->setDefault(true);
    m_refusal->setObjectName(QStringLiteral("activationRefusal"));
    // Why Activate is disabled, in the words the activation would use.
    WorkbenchStyle::setForeground(*m_refusal, Tint::orange);
    m_refusal->hide();
    m_empty->setObjectName(QStringLiteral("noPlan"));
    m_revisionLine->setObjectName(QStringLiteral("revision"));
    m_diffLine->setObjectName(QStringLiteral("diff"));
    m_strategy->setObjectName(QStringLiteral("strategy"));
    m_rationale->setObjectName(QStringLiteral("rationale"));
    m_empty->setSource(
        "Collect context, then create a proposed goal-driven plan. Implementation starts only after explicit "
        "activation.");
    for (QWidget* part : std::initializer_list<QWidget*>{m_empty, m_revisionLine, m_diffLine, m_rationale}) {
        WorkbenchStyle::setForeground(*part, Tint::secondary);
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* header = new QHBoxLayout();
    auto* title = PanelWidgets::fixedText("Goal, Strategy & Task DAG", TextStyle::subheadline, this);
    PanelWidgets::setWeight(*title, QFont::DemiBold);
    header->addWidget(title);
    header->addStretch(1);
    header->addWidget(m_reject);
    header->addWidget(m_activate);
    layout->addLayout(header);
    layout->addWidget(m_refusal);
    layout->addWidget(m_empty);
    layout->addWidget(m_body);

    auto* body = new QVBoxLayout(m_body);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(8);
    body->addWidget(m_revisionLine);
    body->addWidget(m_diffLine);
    m_goalLayout->setSpacing(8);
    // The goal layout and the task grid were created without a parent; adding them to this layout
    // hands over their ownership. The goal blocks and task cards are made with m_body as parent,
    // the widget this layout belongs to.
    body->addLayout(m_goalLayout);
    body->addWidget(m_strategy);
    body->addWidget(m_rationale);
    body->addLayout(m_taskGrid);
}

// Compares the revision with its parent, which it looks up by id in the history. The counts rest
// on task ids alone: a parent with tasks A, B and C and a revision with B, C, D and E give 2 added
// and 1 removed. A task that keeps its id but changes otherwise is in neither count.
// contractUnchanged is independent of them and compares the fingerprints of the two task graphs.
PlanRevisionSection::PlanDiff PlanRevisionSection::planDiff(const PlanRevision& revision,
                                                            const std::vector<PlanRevision>& history) {
    const PlanRevision* parent = nullptr;
    if (revision.parentRevisionID) {
        for (const auto& entry : history) {
            if (entry.id == *revision.parentRevisionID) {
                parent = &entry;
                break;
            }
        }
    }
    const std::string graph = revision.taskGraphFingerprint();
    // A parent that the history does not hold is treated like no parent, as there is nothing to
    // compare with. The result is then marked initial and carries the shortened fingerprint;
    // callers read the counts only when it is not initial.
    if (parent == nullptr) return {true, PanelText::shortIdentifier(graph, PanelText::longIdentifierLength)};
    // Sets make each id count once, even if a revision listed it twice.
    std::set<Uuid> before;
    for (const auto& task : parent->tasks) before.insert(task.id);
    std::set<Uuid> after;
    for (const auto& task : revision.tasks) after.insert(task.id);
    // The graph text stays empty here, because the label prints it for an initial revision only.
    PlanDiff diff{false, {}, 0, 0, parent->taskGraphFingerprint() == graph};
    for (const auto& id : after) diff.added += before.count(id) == 0 ? 1 : 0;
    for (const auto& id : before) diff.removed += after.count(id) == 0 ? 1 : 0;
    return diff;
}

// Two tasks added, one removed and a different graph give "Diff +2 / -1 · contract changed". The
// words stay untranslated; showPlan composes its own line from the same PlanDiff, so a change of
// wording has to be made in both places.
std::string PlanRevisionSection::planDiffLabel(const PlanRevision& revision, const std::vector<PlanRevision>& history) {
    const PlanDiff diff = planDiff(revision, history);
    if (diff.initial) return "Initial revision · graph " + diff.graph;
    return "Diff +" + PanelText::integer(diff.added) + " / -" + PanelText::integer(diff.removed) + " · contract " +
           (diff.contractUnchanged ? "unchanged" : "changed");
}

// A task without a target of its own maps to the automatic tag, so the result names a choice in
// that case too.
std::string PlanRevisionSection::taskModelSelection(const PlannedTask& task) {
    return task.modelTargetID ? *task.modelTargetID : std::string(ModelPickerOptions::automaticTag);
}

// Visibility is settled before the early return. When the plan is gone, the goal and task lists
// are not emptied, and only hiding m_body keeps the old cards from view. The state passed in
// should be the view model's own, since showActivation and the list callbacks read it from there.
void PlanRevisionSection::showPlan(const WorkbenchState& state) {
    const auto& revision = state.goalPlanRevision;
    const bool proposed = revision && revision->state == PlanRevisionState::proposed;
    m_reject->setVisible(proposed);
    m_activate->setVisible(proposed);
    showActivation();
    m_empty->setVisible(!revision);
    m_body->setVisible(revision.has_value());
    if (!revision) return;

    const QString separator = PanelText::qt(PanelText::separator);
    m_revisionLine->setFullText(m_view.translated("Revision") + QStringLiteral(" ") +
                                QString::fromStdString(PanelText::integer(revision->version)) + separator +
                                m_view.translated("parent") + QStringLiteral(" ") +
                                (revision->parentRevisionID
                                     ? QString::fromStdString(PanelText::shortIdentifier(*revision->parentRevisionID))
                                     : m_view.translated("none")) +
                                separator + m_view.translated("parallel cap") + QStringLiteral(" ") +
                                QString::fromStdString(PanelText::integer(revision->maximumParallelism)));
    // The same line as planDiffLabel, its words in the panel's language.
    const PlanDiff diff = planDiff(*revision, state.goalPlanHistory);
    m_diffLine->setFullText(diff.initial
                                ? m_view.translated("Initial revision") + separator + m_view.translated("graph") +
                                      QStringLiteral(" ") + QString::fromStdString(diff.graph)
                                : m_view.translated("Diff") + QStringLiteral(" +") +
                                      QString::fromStdString(PanelText::integer(diff.added)) + QStringLiteral(" / -") +
                                      QString::fromStdString(PanelText::integer(diff.removed)) + separator +
                                      m_view.translated("contract") + QStringLiteral(" ") +
                                      m_view.translated(diff.contractUnchanged ? "unchanged" : "changed"));

    showGoals(state);
    // Has to be filled before showTasks runs. It is a member and not a local because the task
    // list's callback can run showTasks later, without this method. Clearing it first drops the
    // gaps of tasks that have a runner by now or belong to an earlier revision. Should a task come
    // twice, emplace keeps its first gap.
    m_runnerGaps.clear();
    for (auto& [task, gap] : m_view.viewModel().pipeline().plannedTaskRunnerGaps(*revision)) {
        m_runnerGaps.emplace(task.text(), std::move(gap));
    }
    m_strategy->setFullText(m_view.translated("Strategy: ") +
                            QString::fromStdString(revision->strategy.preferredApproach));
    m_rationale->setSource(revision->strategy.rationale, TextMode::verbatim);
    showTasks(state);
}

// Takes the state from the view model, so it can run without showPlan. No refusal means an enabled
// button, and that includes the case where nothing is proposed; it is showPlan that keeps the
// button hidden then.
void PlanRevisionSection::showActivation() {
    const auto& revision = m_view.viewModel().state().goalPlanRevision;
    // Without a proposed revision there is nothing to activate, and the button is hidden.
    const auto refusal = revision && revision->state == PlanRevisionState::proposed
                             ? m_view.viewModel().pipeline().activationRefusal()
                             : std::nullopt;
    m_activate->setEnabled(!refusal);
    m_refusal->setVisible(refusal.has_value());
    if (refusal) m_refusal->setSource(*refusal);
}

void PlanRevisionSection::showGoals(const WorkbenchState& state) {
    const auto& revision = state.goalPlanRevision;
    // Checked here again, although showPlan has done so: the goal list's callback comes here
    // directly, and the plan may be gone by then.
    if (!revision) return;
    // The list is given the goals, a key for each, a function that makes a block and one that
    // fills it. The maker sets no text, so whatever depends on the goal belongs in the filler.
    m_goals.show(
        revision->goals, [](const PlanGoal& goal) { return goal.id.text(); },
        [this](const PlanGoal&) { return makeGoalBlock(m_body); },
        [this](QWidget& block, const PlanGoal& goal) {
            block.findChild<ElidingLabel*>(QStringLiteral("statement"))->setSource(goal.statement, TextMode::verbatim);
            block.findChild<ElidingLabel*>(QStringLiteral("success"))
                ->setFullText(m_view.translated("Success: ") +
                              QString::fromStdString(PanelText::joined(goal.successCriteria)));
            auto* nonGoals = block.findChild<ElidingLabel*>(QStringLiteral("nonGoals"));
            // Set either way at each fill: a block kept from an earlier refresh may have been
            // hidden, or may still show non-goals that the goal no longer has.
            nonGoals->setVisible(!goal.nonGoals.empty());
            nonGoals->setFullText(m_view.translated("Non-goals: ") +
                                  QString::fromStdString(PanelText::joined(goal.nonGoals)));
        });
}

void PlanRevisionSection::showTasks(const WorkbenchState& state) {
    const auto& revision = state.goalPlanRevision;
    if (!revision) return;
    const bool proposed = revision->state == PlanRevisionState::proposed;
    const QString separator = PanelText::qt(PanelText::separator);
    // The targets of each owner role, asked once per refresh however many tasks a role owns.
    std::map<AgentRole, std::vector<WorkbenchPicker::Option>> options;
    // The filling function captures locals of this call by reference, among them the options map
    // and the separator, so it is valid only until show returns. A later pass needs a new call of
    // showTasks, which is what the list's callback makes.
    m_tasks.show(
        revision->tasks, [](const PlannedTask& task) { return task.id.text(); },
        [this](const PlannedTask& task) { return new PlanTaskCard(task.id, m_view, m_body); },
        [&](PanelCard& cell, const PlannedTask& task) {
            // The maker above creates nothing but PlanTaskCard, which is what the cast relies on.
            // Another kind of cell in this list would break it without a compile error.
            auto& card = static_cast<PlanTaskCard&>(cell);
            card.title->setSource(task.title, TextMode::verbatim);
            card.state->setSource(std::string(enumName(task.state)));
            WorkbenchStyle::setForeground(*card.state,
                                          task.state == PlannedTaskState::failed ? Tint::red : Tint::secondary);
            card.detail->setFullText(
                m_view.translated(enumName(task.kind)) + separator + m_view.translated(enumName(task.owner)) +
                separator + m_view.translated("after") + QStringLiteral(" ") +
                QString::fromStdString(PanelText::integer(static_cast<std::int64_t>(task.dependencyIDs.size()))));
            // A task with two dependencies has "after 2" at the end of its detail line and this
            // line below it. With none, the detail line still says "after 0" and this one is
            // hidden.
            card.after->setVisible(!task.dependencyIDs.empty());
            if (!task.dependencyIDs.empty()) {
                card.after->setFullText(
                    m_view.translated("After: ") +
                    QString::fromStdString(KnowledgeAndPlanView::dependencySummary(task, *revision)));
            }
            // The first record with the task's id counts, and later ones are passed over. The
            // search runs once per card filled, so 50 tasks and 50 records cost at most 2,500
            // comparisons. The pointer leads into the state's own records and is not kept beyond
            // this fill.
            const ModelSelectionRecord* record = nullptr;
            for (const auto& candidate : state.modelSelectionRecords) {
                if (candidate.taskID == task.id) {
                    record = &candidate;
                    break;
                }
            }
            card.model->setVisible(record != nullptr);
            if (record != nullptr) {
                const auto& assignment = record->assignment;
                card.model->setFullText(m_view.translated("Model: ") +
                                        (assignment.primaryProfileID
                                             ? QString::fromStdString(*assignment.primaryProfileID)
                                             : m_view.translated("needs approval")) +
                                        separator + m_view.translated(enumName(assignment.state)));
                WorkbenchStyle::setForeground(
                    *card.model, assignment.state == ModelAssignmentState::ready ? Tint::secondary : Tint::orange);
            }
            // A shortfall is worked out from a record, so a task without one shows neither a model
            // line nor a reason.
            const auto shortfall = record != nullptr ? ModelShortfall::of(*record, task) : std::nullopt;
            card.modelReason->setVisible(shortfall.has_value());
            if (shortfall) card.modelReason->setSource(shortfall->sentence);
            // Read from what the last showPlan stored; the pipeline is not asked again for each
            // card.
            const auto gap = m_runnerGaps.find(task.id.text());
            card.runner->setVisible(gap != m_runnerGaps.end());
            if (gap != m_runnerGaps.end()) card.runner->setSource(gap->second);
            // There are three cases. A deterministic owner gets the locked line and no picker,
            // whatever the revision's state. Any other owner gets the picker while the revision is
            // proposed, and neither of the two once it is not.
            const bool deterministic = ModelBindingResolver::isDeterministic(task.owner);
            card.locked->setVisible(deterministic);
            card.picker->setVisible(!deterministic && proposed);
            if (!deterministic && proposed) {
                // Looked up before emplace, because emplace would have its arguments evaluated
                // even for a role already in the map, and so ask the pipeline for every card. With
                // five such tasks owned by two roles, compatibleModelTargets is called twice. Only
                // cards that show a picker come this far, so no other role is asked about.
                auto found = options.find(task.owner);
                if (found == options.end()) {
                    found =
                        options
                            .emplace(task.owner, ModelPickerOptions::options(
                                                     "Auto / role default",
                                                     m_view.viewModel().pipeline().compatibleModelTargets(task.owner)))
                            .first;
                }
                // The options go in before the value, as the value refers to one of them.
                card.picker->setOptions(found->second);
                card.picker->setCurrentValue(ModelPickerOptions::value(task.modelTargetID));
            }
        });
}

}  // namespace tolvarine
