/*
 * Shows one cross-project plan as a block: its overall state and counts at the top, then one row
 * for each effective project run. Data comes in through show, which fills the fixed widgets
 * directly, stores the plan and its context, and hands the rest to showRuns. That method works
 * from the stored copies alone, so the row list can ask for another pass later without the caller.
 * User actions go back out through the callbacks in m_actions, and the block itself changes
 * nothing in the plan.
 */
#include "window/CrossProjectPlanBlock.hpp"

#include "foundation/EnumNames.hpp"
#include "interface/StatusRow.hpp"
#include "interface/WorkbenchButton.hpp"
#include "orchestration/CrossProjectOrchestrationPlan.hpp"
#include "panels/OwnWidthHint.hpp"
#include "panels/PanelText.hpp"
#include "panels/PanelWidgets.hpp"
#include "panels/SymbolButton.hpp"
#include "sessions/ExternalAgentSession.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace tolvarine {

// A plan without a stored fingerprint has nothing to compare, so promptMatches is ignored for it.
// Only with a fingerprint does false become "drift blocked".
std::string CrossProjectPlanBlock::promptContract(const CrossProjectOrchestrationPlan& plan, bool promptMatches) {
    if (!plan.taskPromptFingerprint) return "legacy / current prompt";
    return promptMatches ? "matched" : "drift blocked";
}

// For 3 recoverable runs this gives "Continue 3 Ready". The constructor passes 0 as a placeholder,
// and show replaces it before the button becomes visible.
std::string CrossProjectPlanBlock::continueTitle(std::int64_t recoverable) {
    return "Continue " + PanelText::integer(recoverable) + " Ready";
}

// m_runs is given the layout by reference and a callback to showRuns, so m_runLayout has to be
// initialised before it. The callback may come before any plan was shown, which showRuns allows
// for.
CrossProjectPlanBlock::CrossProjectPlanBlock(Actions actions, TurnBudget* turns, QWidget* parent)
    : QWidget(parent),
      m_actions(std::move(actions)),
      m_status(PanelWidgets::statusRow("Plan", TextMode::translated, this)),
      m_continue(SymbolButton::make(
          "continueCrossProjectPlan", continueTitle(0), "play.circle", WorkbenchButton::Role::normal,
          [this] { m_actions.continuePlan(); }, this)),
      m_projects(PanelWidgets::countRow("Projects / sessions", this)),
      m_parallelism(PanelWidgets::countRow("Max parallelism", this)),
      m_prompt(PanelWidgets::statusRow("Prompt contract", TextMode::translated, this)),
      m_runLayout(new QVBoxLayout),
      m_runs(*m_runLayout, *this, [this] { showRuns(); },
             // A run with its gate results and buttons is the costliest row here: before its cost is known, one.
             {.firstRows = 1, .turns = turns}) {
    m_status->setObjectName(QStringLiteral("planStatus"));
    m_projects->setObjectName(QStringLiteral("planProjects"));
    m_parallelism->setObjectName(QStringLiteral("planParallelism"));
    m_prompt->setObjectName(QStringLiteral("planPrompt"));
    // The block's one prominent action: drawn as a default button (outside a dialog, Return presses only the focused
    // button).
    m_continue->setDefault(true);
    WorkbenchStyle::apply(*m_continue, TextStyle::caption);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* header = new QHBoxLayout;
    header->addWidget(m_status, 0, Qt::AlignVCenter);
    header->addStretch(1);
    header->addWidget(m_continue, 0, Qt::AlignVCenter);
    layout->addLayout(header);
    layout->addWidget(m_projects);
    layout->addWidget(m_parallelism);
    layout->addWidget(m_prompt);
    m_runLayout->setContentsMargins(0, 4, 0, 0);
    m_runLayout->setSpacing(10);
    // m_runLayout was made without a parent; adding it here gives it its owner and puts the rows
    // into this widget.
    layout->addLayout(m_runLayout);
}

void CrossProjectPlanBlock::show(const CrossProjectOrchestrationPlan& plan, const Context& context) {
    m_status->setValue(enumString(plan.status));
    // With nothing to recover the button is hidden and keeps its last title, since nobody sees it.
    m_continue->setVisible(context.recoverable >= 1);
    if (context.recoverable >= 1) {
        SymbolButton::show(*m_continue, continueTitle(context.recoverable), "play.circle");
    }
    // Visible does not mean usable: with recoverable runs the button still stays disabled until
    // the plan is approved and its status is needsAttention.
    m_continue->setEnabled(context.approved && plan.status == CrossProjectPlanStatus::needsAttention);
    // Three projects and two sessions read "3 / 2".
    m_projects->setValue(PanelText::integer(static_cast<std::int64_t>(plan.projectIDs.size())) + " / " +
                         PanelText::integer(static_cast<std::int64_t>(plan.sessionIDs.size())));
    m_parallelism->setValue(PanelText::integer(plan.maxParallelism));
    m_prompt->setValue(promptContract(plan, context.promptMatches));

    // Stored before showRuns, which reads only these members. The context refers to the sessions
    // by pointer, so that list has to be alive in later passes too.
    m_plan = plan;
    m_context = context;
    showRuns();
}

void CrossProjectPlanBlock::showRuns() {
    if (!m_plan) return;
    const auto& plan = *m_plan;
    const auto& context = m_context;
    // One copy of the plan for the whole block: the running test of every row reads the same one.
    const bool running = plan.status == CrossProjectPlanStatus::running;
    // Gives null when the run has no session yet, when no session list was supplied, or when the
    // ID is not in it. The row takes null as "no remediation possible".
    const auto sessionOf = [&](const CrossProjectProjectRun& run) -> const ExternalAgentSession* {
        if (!run.sessionID || context.sessions == nullptr) return nullptr;
        const auto found =
            std::find_if(context.sessions->begin(), context.sessions->end(),
                         [&](const ExternalAgentSession& session) { return session.id == *run.sessionID; });
        return found == context.sessions->end() ? nullptr : &*found;
    };
    // The key is the project's ID, which ties a row to its run from one pass to the next. The last
    // function captures locals of this call by reference, so it must not outlive the call.
    m_runs.show(
        plan.effectiveProjectRuns(), [](const CrossProjectProjectRun& run) { return run.projectID.text(); },
        [this](const CrossProjectProjectRun& run) {
            auto* row = new CrossProjectRunRow(m_actions.prepareFix, m_actions.recheck, this);
            row->setObjectName(QString::fromStdString("run-" + run.projectID.text()));
            return row;
        },
        [&](CrossProjectRunRow& row, const CrossProjectProjectRun& run) {
            // The braces fill the row's Remediation by position: plan running, approved, session.
            // The first two are both flags, so swapping them would go unnoticed by the compiler.
            row.show(run, m_actions.projectName(run.projectID), {running, context.approved, sessionOf(run)});
        });
}

QSize CrossProjectPlanBlock::sizeHint() const {
    return ownWidthHint(*this);
}

}  // namespace tolvarine
