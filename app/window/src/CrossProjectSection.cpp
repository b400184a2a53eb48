/*
 * Builds the panel section that lists a roster of projects and, below it, the dependency schedule
 * worked out from that roster and the current plan. The view model's state is the source for all
 * of it: show() reads the state, recomputes the schedule when the roster's stamp has moved, and
 * passes rows, drafts, schedule and plan to child widgets. User actions go the other way, through
 * callbacks into the workspace controller, and are seen here the next time the state is read. The
 * rows, the schedule and the plan block share one turn budget, m_turns, by pointer.
 */
#include "window/CrossProjectSection.hpp"

#include "interface/WorkbenchButton.hpp"
#include "interface/WorkbenchDialogs.hpp"
#include "interface/WorkbenchText.hpp"
#include "orchestration/CrossProjectOrchestrationPlan.hpp"
#include "panels/ElidingLabel.hpp"
#include "panels/OwnWidthHint.hpp"
#include "panels/PanelText.hpp"
#include "panels/PanelWidgets.hpp"
#include "panels/SymbolButton.hpp"
#include "state/WorkbenchViewModel.hpp"
#include "state/WorkspaceController.hpp"
#include "window/CrossProjectPlanBlock.hpp"
#include "window/CrossProjectSchedulePreview.hpp"
#include "window/FixedLines.hpp"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>

namespace tolvarine {

// Neither externalAgentSessions nor taskPrompt is tested in show(). The plan block is filled again
// on each call that finds a plan, so a change to them needs no more than the call itself.
WorkbenchFieldSet CrossProjectSection::shownFields() {
    return {WorkbenchField::orchestrationProjects, WorkbenchField::projectInspectionIDs,
            WorkbenchField::crossProjectPlan,      WorkbenchField::crossProjectArtifactDrafts,
            WorkbenchField::externalAgentSessions, WorkbenchField::taskPrompt};
}

// Falls back to a shortened identifier when the roster has no such project, so an ID that outlived
// its project, in a plan for instance, still gets a label.
std::string CrossProjectSection::projectName(const std::vector<OrchestrationProject>& roster, const Uuid& projectID) {
    const auto found = std::find_if(roster.begin(), roster.end(),
                                    [&](const OrchestrationProject& project) { return project.id == projectID; });
    return found == roster.end() ? PanelText::shortIdentifier(projectID) : found->displayName;
}

// Keeps the order of ids and repeats duplicates; an empty list gives an empty string. An ID
// missing from the roster appears in its place as a short identifier.
std::string CrossProjectSection::projectNames(const std::vector<OrchestrationProject>& roster,
                                              const std::vector<Uuid>& ids) {
    std::string names;
    for (const auto& id : ids) {
        // The separator depends on the text so far, not on the position: a leading project with an
        // empty display name gets no comma after it.
        if (!names.empty()) names += ", ";
        names += projectName(roster, id);
    }
    return names;
}

// The callbacks read the state when they run, so projects are named by the roster of that moment,
// not by the one at construction. Members are initialised in the order the class declares them,
// whatever the order here: m_rows dereferences m_rowsLayout, so m_rowsLayout has to be declared
// before it.
CrossProjectSection::CrossProjectSection(WorkbenchViewModel& viewModel, WorkbenchDialogs& dialogs, QWidget* parent)
    : QWidget(parent),
      m_viewModel(viewModel),
      m_dialogs(dialogs),
      m_add(SymbolButton::make(
          "addOrchestrationProject", "Add Project", "folder.badge.plus", WorkbenchButton::Role::normal,
          [this] { chooseProject(); }, this)),
      m_run(SymbolButton::make(
          "runAcrossProjects", "Run Across Projects", "play.square.stack", WorkbenchButton::Role::normal,
          [this] { m_viewModel.workspace().runAcrossProjects(); }, this)),
      m_turns(RowPace{}.budget),
      m_rowsLayout(new QVBoxLayout),
      // The first row of a long roster is built alone: it carries what is built once (styles, menus, symbols).
      m_rows(*m_rowsLayout, *this, [this] { showRows(); }, {.firstRows = 1, .turns = &m_turns}),
      m_scheduleDivider(PanelWidgets::divider(this)),
      m_schedule(new CrossProjectSchedulePreview(
          [this](const std::vector<Uuid>& ids) { return projectNames(m_viewModel.state().orchestrationProjects, ids); },
          &m_turns, this)),
      m_planDivider(PanelWidgets::divider(this)),
      m_plan(new CrossProjectPlanBlock(
          {[this] { m_viewModel.workspace().continueCrossProjectPlan(); },
           [this](const Uuid& id) { m_viewModel.workspace().prepareCrossProjectGateRemediation(id); },
           [this](const Uuid& id) { m_viewModel.workspace().recheckCrossProjectGates(id); },
           [this](const Uuid& id) { return projectName(m_viewModel.state().orchestrationProjects, id); }},
          &m_turns, this)) {
    m_schedule->setObjectName(QStringLiteral("crossProjectSchedule"));
    m_plan->setObjectName(QStringLiteral("crossProjectPlan"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto* header = new QHBoxLayout;
    auto* description = fixedLines(
        "Local project roster with Git/doc preflight, explicit dependencies, bounded waves, and completion gates.",
        TextStyle::caption, this);
    header->addWidget(description, 1, Qt::AlignVCenter);
    header->addWidget(m_add, 0, Qt::AlignVCenter);
    header->addWidget(m_run, 0, Qt::AlignVCenter);
    layout->addLayout(header);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(14);
    // m_rowsLayout was created without a parent. From here the section's layout owns it, and the
    // rows stand between the header and the schedule.
    layout->addLayout(m_rowsLayout);
    layout->addWidget(m_scheduleDivider);
    layout->addWidget(m_schedule);
    layout->addWidget(m_planDivider);
    layout->addWidget(m_plan);
}

// A missing plan counts as not running. show() and showRows() both ask here, so the header buttons
// and the rows work from the same condition.
bool CrossProjectSection::planRunning() const {
    const auto& plan = m_viewModel.state().crossProjectPlan;
    return plan && plan->status == CrossProjectPlanStatus::running;
}

// Brings the section up to date after the given fields changed. The first call treats the rows as
// changed whatever the set holds, since nothing has been shown yet. approved affects running and
// the plan block, but not adding a project.
void CrossProjectSection::show(const WorkbenchFieldSet& changed, bool approved) {
    const auto& state = m_viewModel.state();
    const auto& roster = state.orchestrationProjects;
    const bool running = planRunning();
    // Has to be read before the schedule is computed below, which raises the counter from 0 to 1.
    // Read afterwards, it would be false on the first call, and the rows would stay unbuilt unless
    // changed happened to name one of their fields.
    const bool everything = m_scheduleComputations == 0;
    const bool rosterChanged = everything || changed.contains(WorkbenchField::orchestrationProjects);

    // Worked out again only when the roster is another: a status line or a keystroke leaves it as it is.
    const auto stamp = m_viewModel.fieldStamp(WorkbenchField::orchestrationProjects);
    // The stamp decides rather than changed, so a roster change that no earlier call reported is
    // still picked up. The counter covers the first call, when no stamp has been taken from the
    // view model yet.
    if (m_scheduleComputations == 0 || stamp != m_scheduleStamp) {
        m_scheduled = m_viewModel.workspace().crossProjectDependencySchedule();
        m_scheduleStamp = stamp;
        ++m_scheduleComputations;
        m_schedule->show(m_scheduled);
    }

    m_add->setEnabled(!running);
    // Reads m_scheduled, so it must come after the block above. One runnable project is enough;
    // with none the button stays off even when approved.
    m_run->setEnabled(approved && m_scheduled.runnableProjectCount() >= 1 && !running);

    // A row also shows whether its project is being inspected and depends on whether a plan is
    // running, hence the two fields beside the roster.
    const bool rowsChanged = rosterChanged || changed.contains(WorkbenchField::projectInspectionIDs) ||
                             changed.contains(WorkbenchField::crossProjectPlan);
    if (rowsChanged) {
        // Ends with showDrafts(), so the drafts need a call of their own just when the rows stay
        // as they are.
        showRows();
    } else if (changed.contains(WorkbenchField::crossProjectArtifactDrafts)) {
        showDrafts();
    }
    m_scheduleDivider->setVisible(!roster.empty());
    m_schedule->setVisible(!roster.empty());

    const auto& plan = state.crossProjectPlan;
    // Each divider shares the condition of the block beneath it, so a hidden block leaves no stray
    // line.
    m_planDivider->setVisible(plan.has_value());
    m_plan->setVisible(plan.has_value());
    // The sessions are passed as a pointer into the state, not as a copy; the other values are
    // worked out anew on each call.
    if (plan) {
        auto& workspace = m_viewModel.workspace();
        // A dispatch that winds down after its plan left running takes no second start.
        m_plan->show(*plan,
                     {approved && !workspace.isCrossProjectDispatchRunning(), workspace.crossProjectPromptMatches(),
                      workspace.recoverableCrossProjectCount(), &state.externalAgentSessions});
    }
}

QSize CrossProjectSection::sizeHint() const {
    return ownWidthHint(*this);
}

// Before the first show() there is no computed schedule to show again. The counter is not raised
// here, because the wording changes and the schedule does not.
void CrossProjectSection::changeEvent(QEvent* event) {
    // The rows and the plan compose their lines again themselves or on the panel's refresh that follows; the
    // schedule, kept as it was, is shown again in the new language.
    if (event->type() == QEvent::LocaleChange && m_scheduleComputations > 0) m_schedule->show(m_scheduled);
    QWidget::changeEvent(event);
}

// Also the function m_rows was given at construction to call back, so it can run again without
// show(). It must therefore take what it needs from the state and not from arguments.
void CrossProjectSection::showRows() {
    const auto& state = m_viewModel.state();
    const auto& roster = state.orchestrationProjects;
    const auto& inspecting = state.projectInspectionIDs;
    const bool running = planRunning();
    // Rows are keyed by project ID: a renamed project keeps its key, and two projects with the
    // same name stay apart.
    m_rows.show(
        roster, [](const OrchestrationProject& project) { return project.id.text(); },
        [this](const OrchestrationProject& project) {
            auto* row = new CrossProjectRosterRow(rowActions(), this);
            row->setObjectName(QString::fromStdString("project-" + project.id.text()));
            return row;
        },
        [&](CrossProjectRosterRow& row, const OrchestrationProject& project) {
            row.show(project, inspecting.contains(project.id), running, roster.size());
        });
    // Rows made a moment ago have no draft text yet.
    showDrafts();
}

// Goes by the rows, not by the drafts: an entry whose project has no row is passed over, and a row
// without an entry gets an empty text.
void CrossProjectSection::showDrafts() {
    const auto& drafts = m_viewModel.state().crossProjectArtifactDrafts;
    for (auto* row : m_rows.rows()) {
        const auto found = drafts.find(row->projectID());
        row->showDraft(found == drafts.end() ? std::string() : found->second);
    }
}

// Makes the callbacks for one new row. Some hold a reference to the workspace and some capture
// this, so a row must outlive neither; showRows() makes the rows children of the section. Edits
// name their project by ID, since a position would shift when the roster changes.
CrossProjectRosterRow::Actions CrossProjectSection::rowActions() {
    auto& workspace = m_viewModel.workspace();
    CrossProjectRosterRow::Actions actions;
    actions.refresh = [&workspace](const Uuid& id) { workspace.inspectOrchestrationProject(id); };
    actions.remove = [&workspace](const Uuid& id) { workspace.removeOrchestrationProject(id); };
    actions.toggleDependency = [&workspace](const Uuid& id, const Uuid& dependency) {
        workspace.toggleOrchestrationDependency(id, dependency);
    };
    actions.toggleGatePreset = [&workspace](const Uuid& id, CrossProjectCompletionGateKind kind) {
        workspace.toggleOrchestrationGatePreset(id, kind);
    };
    actions.addArtifactGate = [&workspace](const Uuid& id) { workspace.addOrchestrationArtifactGate(id); };
    actions.removeGate = [&workspace](const Uuid& id, const Uuid& gate) {
        workspace.removeOrchestrationCompletionGate(id, gate);
    };
    // Stored as typed, an empty text too: clearing the field keeps the project's entry.
    actions.editArtifactDraft = [this](const Uuid& id, const std::string& draft) {
        // operator[] creates the entry on the first edit and returns the existing one after that.
        m_viewModel.update<WorkbenchField::crossProjectArtifactDrafts>(
            [&](WorkbenchTextByID& drafts) { drafts[id] = draft; });
    };
    // The explicit return type hands out the state's own vector; without it the lambda would
    // return a copy of the whole roster.
    actions.roster = [this]() -> const std::vector<OrchestrationProject>& {
        return m_viewModel.state().orchestrationProjects;
    };
    actions.projectNames = [this](const std::vector<Uuid>& ids) {
        return projectNames(m_viewModel.state().orchestrationProjects, ids);
    };
    return actions;
}

void CrossProjectSection::chooseProject() {
    WorkbenchFileDialog dialog;
    dialog.kind = WorkbenchFileDialog::Kind::chooseFolder;
    // Titled by what it does, as the header's project chooser is: untitled, the desktop names it after the program.
    dialog.title = translatedText(*this, "Add a project to the cross-project roster");
    dialog.acceptLabel = translatedText(*this, "Add Project");
    // The window may close, and the section go, before the answer comes.
    m_dialogs.showFileDialog(window(), std::move(dialog),
                             [section = QPointer<CrossProjectSection>(this)](std::optional<QString> folder) {
                                 // The null test comes first, as no member may be touched once the
                                 // section is gone. An answer without a folder leaves the roster
                                 // as it is.
                                 if (section.isNull() || !folder) return;
                                 section->m_viewModel.workspace().addOrchestrationProject(folder->toStdString());
                             });
}

}  // namespace tolvarine
