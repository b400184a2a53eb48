// The cross-project panel of the orchestration workspace on the real hub: roster rows keyed by id with drafts
// that survive every refresh, the folder chooser, menus filled as they open, the controls a running plan
// stops, the schedule worked out only for a new roster, and the plan's runs with their gate results and
// remediation buttons.
#include "PipelineRecords.hpp"
#include "StateRecords.hpp"
#include "TaskFlowRecords.hpp"
#include "WindowWorld.hpp"

#include "interface/StatusRow.hpp"
#include "interface/WorkbenchButton.hpp"
#include "interface/WorkbenchDialogs.hpp"
#include "interface/WorkbenchLabel.hpp"
#include "interface/WorkbenchTextField.hpp"
#include "orchestration/CrossProjectPromptContract.hpp"
#include "panels/BusyIndicator.hpp"
#include "panels/ElidingLabel.hpp"
#include "panels/SymbolLabel.hpp"
#include "state/TaskPipelineController.hpp"
#include "state/WorkbenchServices.hpp"
#include "state/WorkspaceController.hpp"
#include "window/CrossProjectPlanBlock.hpp"
#include "window/CrossProjectRosterRow.hpp"
#include "window/CrossProjectSchedulePreview.hpp"
#include "window/CrossProjectSection.hpp"
#include "window/WorkspaceOrchestrationView.hpp"

#include <gtest/gtest.h>

#include <QFrame>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QToolButton>

#include <algorithm>

namespace tolvarine {
namespace {

using Gate = CrossProjectCompletionGateKind;
using RunStatus = CrossProjectProjectRunStatus;

// Each call makes a new random id, so two gates of one kind are still different gates. A test that
// links a result to a gate has to read the id back from the stored gate. The value is the path for
// a required artifact and stays unset for the command kinds used here.
CrossProjectCompletionGate gate(Gate kind, std::optional<std::string> value = std::nullopt) {
    return {Uuid::random(), kind, std::move(value)};
}

// Tests change the hub and then call settle() before they look at widgets. Helpers that publish,
// such as show(), settle by themselves, while plan() only builds a record that the test must set
// on the hub.
class CrossProjectSectionTest : public test::WindowFixture {
protected:
    // The window has to be started before its children can be searched. The assertion stops the
    // set-up on a missing view, and GoogleTest then skips the test body, so no test goes on with a
    // null section. The prompt is stored here because plan() takes its fingerprint from it.
    void SetUp() override {
        start();
        auto* view = window().findChild<WorkspaceOrchestrationView*>(QStringLiteral("WorkspaceOrchestrationView"));
        ASSERT_NE(view, nullptr);
        section = view->crossProject();
        bringIntoSight(*section);
        hub().set<WorkbenchField::taskPrompt>("Ship the upload retry across the services");
        settle();
    }

    /// Inspected, available entries of new folders, made the roster in this order.
    std::vector<OrchestrationProject> roster(const std::vector<std::string>& names) {
        // The returned vector is a separate copy of what the hub received. Tests edit it freely,
        // and nothing reaches the panel until they pass it to show() again.
        std::vector<OrchestrationProject> projects;
        for (const auto& name : names) projects.push_back(test::rosterEntry(world.hub.makeFolder(name), name));
        show(projects);
        return projects;
    }
    // Replaces the whole roster instead of merging, so an entry missing from the vector is
    // removed. The ids inside the entries decide which row each one lands on.
    void show(std::vector<OrchestrationProject> projects) {
        hub().set<WorkbenchField::orchestrationProjects>(std::move(projects));
        settle();
    }

    // Makes a plan for the prompt the hub holds at the time of the call, so the prompt counts as
    // matched until a test changes it. An empty list of runs gives a plan without projects, which
    // is enough where a test needs just the status.
    CrossProjectOrchestrationPlan plan(CrossProjectPlanStatus status, std::vector<CrossProjectProjectRun> runs) {
        CrossProjectOrchestrationPlan made;
        made.id = Uuid::random();
        made.taskID = hub().state().taskRun.id;
        made.status = status;
        // The ids are collected before the runs are moved away on the next line; in the other
        // order the list would be read from a moved-from vector.
        for (const auto& run : runs) made.projectIDs.push_back(run.projectID);
        made.projectRuns = std::move(runs);
        made.maxParallelism = 2;
        made.taskPromptFingerprint = hub().services().crossProjectPromptContract.fingerprint(hub().state().taskPrompt);
        return made;
    }

    // Titles come in menu order, so comparing the whole list checks the order and the absence of
    // extra actions as well as the words.
    static std::vector<std::string> actionTitles(QMenu& menu) {
        std::vector<std::string> titles;
        for (QAction* action : menu.actions()) titles.push_back(action->text().toStdString());
        return titles;
    }

    // Found anew by SetUp for each test and not owned here; it belongs to the window.
    CrossProjectSection* section = nullptr;
};

// Needs no window: the names are worked out from a roster vector and ids alone. An id without an
// entry must still give a readable name, since a dependency can outlast the project it points at.
TEST(CrossProjectNamesTest, ARosterNameOrTheFirstEightCharactersOfTheUpperCaseId) {
    const auto alpha = test::rosterEntry("/work/alpha", "alpha");
    const auto beta = test::rosterEntry("/work/beta", "beta");
    const std::vector roster{alpha, beta};
    const auto gone = Uuid::random();
    EXPECT_EQ(CrossProjectSection::projectName(roster, beta.id), "beta");
    EXPECT_EQ(CrossProjectSection::projectName(roster, gone), gone.text().substr(0, 8));
    // Raising the text to upper case must change nothing, which shows that the eight characters
    // compared above are upper case too.
    EXPECT_EQ(gone.text(), QString::fromStdString(gone.text()).toUpper().toStdString());
    // The ids are given as beta, unknown, alpha while the roster holds alpha, beta. The result
    // follows the ids, not the roster.
    EXPECT_EQ(CrossProjectSection::projectNames(roster, {beta.id, gone, alpha.id}),
              "beta, " + gone.text().substr(0, 8) + ", alpha");
    EXPECT_EQ(CrossProjectSection::projectNames(roster, {}), "");
}

// Checks the row's static decisions without building a widget: first the mark for a status, then
// the summary text, then a table for the two buttons. A new run status needs a line in the first
// table to be covered.
TEST(CrossProjectRunRowTest, MarksSummariesAndTheRemediationButtonsFollowTheRun) {
    using enum CrossProjectProjectRunStatus;
    const std::tuple<RunStatus, std::string_view, Tint> marks[] = {
        {queued, "clock", Tint::secondary},
        {running, "progress.indicator", Tint::blue},
        {verifying, "checkmark.shield", Tint::purple},
        {completed, "checkmark.circle.fill", Tint::green},
        {needsAttention, "exclamationmark.triangle.fill", Tint::orange},
        {blocked, "nosign", Tint::orange},
    };
    for (const auto& [status, symbol, tone] : marks) {
        EXPECT_EQ(CrossProjectRunRow::symbolName(status), symbol) << enumName(status);
        EXPECT_EQ(CrossProjectRunRow::tone(status), tone) << enumName(status);
    }
    EXPECT_EQ(CrossProjectRunRow::waveText(std::nullopt), "wave \u2014");
    EXPECT_EQ(CrossProjectRunRow::waveText(3), "wave 3");

    // Passed results are counted, not distinct gates: a recheck that passes again counts twice.
    CrossProjectProjectRun run;
    run.completionGates = std::vector{gate(Gate::swiftBuild)};
    // Results and attempts are still unset here, and the summary must count them as 0 instead of
    // reading an empty optional.
    EXPECT_EQ(CrossProjectRunRow::gateSummary(run), "0/1 completion gates passed · 0 attempt(s)");
    CrossProjectGateResult passed;
    passed.status = CrossProjectGateResultStatus::passed;
    run.gateResults = std::vector{passed, passed};
    run.gateAttempts = std::vector<CrossProjectGateAttempt>(3);
    EXPECT_EQ(CrossProjectRunRow::gateSummary(run), "2/1 completion gates passed · 3 attempt(s)");

    // The session's state, approval and a running plan decide "Prepare Fix" and "Recheck Gates".
    using Transcript = CodexAppServerTranscriptStatus;
    // The first five fields are the inputs and the last two the expected answers. A row without a
    // session passes a null pointer, and one that is not resumable has a session without a runtime
    // id.
    struct Case {
        bool planRunning;
        bool approved;
        bool hasSession;
        bool resumable;
        Transcript status;
        bool prepare;
        bool recheck;
    };
    // The first row allows both buttons and the next four change one input each. Preparing a fix
    // needs a stopped plan and a resumable session that is not running, but no approval.
    // Rechecking needs a stopped plan, approval and a completed session, but no runtime id. So a
    // completed session that cannot be resumed gives false for the first and true for the second.
    const Case cases[] = {
        {false, true, true, true, Transcript::completed, true, true},
        {false, false, true, true, Transcript::completed, true, false},
        {true, true, true, true, Transcript::completed, false, false},
        {false, true, false, true, Transcript::completed, false, false},
        {false, true, true, false, Transcript::completed, false, true},
        {false, true, true, true, Transcript::idle, true, false},
        {false, true, true, true, Transcript::failed, true, false},
        {false, true, true, true, Transcript::cancelled, true, false},
        {false, true, true, true, Transcript::needsInput, true, false},
        {false, true, true, true, Transcript::running, false, false},
    };
    for (const auto& row : cases) {
        // The remediation record holds a pointer to this local session, so both questions are
        // asked within the same turn of the loop.
        ExternalAgentSession session;
        session.id = Uuid::random();
        if (row.resumable) session.runtimeSessionID = "thread-7";
        session.transcript.status = row.status;
        const CrossProjectRunRow::Remediation remediation{row.planRunning, row.approved,
                                                          row.hasSession ? &session : nullptr};
        EXPECT_EQ(CrossProjectRunRow::canPrepareFix(remediation), row.prepare) << enumName(row.status);
        EXPECT_EQ(CrossProjectRunRow::canRecheck(remediation), row.recheck) << enumName(row.status);
    }
}

// Follows the same row widgets through several roster changes. The pointers taken at the start are
// compared with later lookups, which is how a rebuilt row would be noticed even if it showed the
// right text.
TEST_F(CrossProjectSectionTest, RowsAreKeyedByIdShowTheRecordAndKeepADraftThroughEveryRefresh) {
    auto projects = roster({"alpha", "beta", "gamma"});
    const auto gone = Uuid::random();
    // An empty status reads as clean, while the not-inspected text used for the next project is a
    // status of its own. The two must not be mixed up, as the labels below check.
    projects[0].gitStatus = "";
    projects[0].version = "2.4.0";
    projects[1].gitStatus = std::string(OrchestrationProject::notInspectedStatus);
    projects[1].available = false;
    projects[1].message = std::string(OrchestrationProject::addedMessage);
    projects[2].gitStatus = " M src/<b>retry</b>.ts";
    // The second dependency names an id that is in no roster entry. It is still listed, by its
    // first eight characters, and still counted, so the button reads 2.
    projects[2].dependencyProjectIDs = std::vector{projects[0].id, gone};
    projects[2].completionGates = std::vector{gate(Gate::requiredArtifact, ".build/release/App"), gate(Gate::npmTest)};
    show(projects);

    ASSERT_EQ(section->rosterRows().size(), 3u);
    // Kept for the rest of the test to prove that later refreshes return these very objects.
    auto* alpha = section->rosterRow(projects[0].id);
    auto* beta = section->rosterRow(projects[1].id);
    auto* gamma = section->rosterRow(projects[2].id);
    EXPECT_EQ(alpha->gitStatusLabel()->fullText(), "clean");
    EXPECT_EQ(alpha->availabilityMark()->systemImage(), "checkmark.circle");
    EXPECT_EQ(alpha->availabilityMark()->tint(), Tint::green);
    EXPECT_EQ(beta->gitStatusLabel()->fullText(), "not inspected");
    EXPECT_EQ(beta->availabilityMark()->systemImage(), "exclamationmark.circle");
    EXPECT_EQ(beta->availabilityMark()->tint(), Tint::orange);
    // The leading blank is part of the status and the angle brackets are plain characters, so the
    // label may neither trim the text nor read it as markup.
    EXPECT_EQ(gamma->gitStatusLabel()->fullText(), " M src/<b>retry</b>.ts") << "git's words, verbatim";
    EXPECT_EQ(gamma->dependsOnLabel()->fullText().toStdString(), "Depends on: alpha, " + gone.text().substr(0, 8));
    // isVisibleTo asks whether the label would show if the row did, so the answer does not depend
    // on scrolling or on the window being on screen.
    EXPECT_FALSE(alpha->dependsOnLabel()->isVisibleTo(alpha));
    // A command gate has no value of its own and is described by its command, while an artifact
    // gate shows its path.
    EXPECT_EQ(gamma->gateTexts(),
              (std::vector<std::string>{"Required Artifact: .build/release/App", "npm Test: npm test"}));
    EXPECT_EQ(gamma->presetButton()->source(), "Verify 2");
    EXPECT_EQ(gamma->dependenciesButton()->source(), "Dependencies 2");
    EXPECT_EQ(gamma->gateRemoveButtons().size(), 2u);
    EXPECT_FALSE(gamma->gateRemoveButtons()[0]->accessibleName().isEmpty());

    // Typing goes to the hub under the row's id alone; another project's draft stays as it was.
    hub().update<WorkbenchField::crossProjectArtifactDrafts>(
        [&](WorkbenchTextByID& drafts) { drafts[projects[1].id] = "dist/web"; });
    settle();
    EXPECT_EQ(beta->artifactField()->text(), "dist/web");
    auto* editor = qobject_cast<QLineEdit*>(alpha->artifactField()->editor());
    ASSERT_NE(editor, nullptr);
    // The focus is set before typing so that the later refreshes meet a field that is being
    // edited.
    editor->setFocus();
    QTest::keyClicks(editor, ".build/app");
    // Read without settling first: each key must have reached the hub by the time keyClicks
    // returns.
    EXPECT_EQ(hub().state().crossProjectArtifactDrafts.at(projects[0].id), ".build/app");
    EXPECT_EQ(hub().state().crossProjectArtifactDrafts.at(projects[1].id), "dist/web");
    // A place inside the text is chosen on purpose. Setting a line edit's text moves its cursor to
    // the end, so a refresh that wrote the same draft again would show up as a position other than
    // 3.
    editor->setCursorPosition(3);

    // An inspection that lands and a roster that grows refresh the rows in place: the same widgets, the
    // draft, its cursor and the focus stay.
    projects[0].message = "Git project ready; 0 documentation issue(s).";
    projects[1].available = true;
    projects.push_back(test::rosterEntry(world.hub.makeFolder("delta"), "delta"));
    show(projects);
    EXPECT_EQ(section->rosterRow(projects[0].id), alpha);
    EXPECT_EQ(section->rosterRow(projects[1].id), beta);
    EXPECT_EQ(section->rosterRows().size(), 4u);
    EXPECT_EQ(editor->text(), ".build/app");
    EXPECT_EQ(editor->cursorPosition(), 3);
    EXPECT_EQ(alpha->messageLabel()->fullText(), "Git project ready; 0 documentation issue(s).");
    EXPECT_EQ(beta->availabilityMark()->tint(), Tint::green);

    // Clearing the field leaves an empty entry for the project.
    editor->selectAll();
    QTest::keyClick(editor, Qt::Key_Backspace);
    // The entry must exist and be empty. Erasing the key instead would fail here, before at()
    // could throw.
    ASSERT_TRUE(hub().state().crossProjectArtifactDrafts.contains(projects[0].id));
    EXPECT_EQ(hub().state().crossProjectArtifactDrafts.at(projects[0].id), "");

    // A project that leaves the roster takes its row with it.
    projects.erase(projects.begin() + 1);
    show(projects);
    EXPECT_EQ(section->rosterRow(projects[0].id), alpha);
    EXPECT_EQ(section->rosterRows().size(), 3u);
}

// Changes reach the hub while rows are still being built, so the test avoids settle() between them
// and waits once at the end. It covers order, duplicates, late changes and the field being edited.
TEST_F(CrossProjectSectionTest, ALongRosterIsBuiltOverTurnsWithEveryChangeAndDraftLandingOnItsRow) {
    auto projects = roster({"alpha", "beta", "gamma"});
    auto* alpha = section->rosterRow(projects[0].id);
    auto* editor = qobject_cast<QLineEdit*>(alpha->artifactField()->editor());
    ASSERT_NE(editor, nullptr);
    editor->setFocus();
    QTest::keyClicks(editor, ".build/app");
    editor->setCursorPosition(2);

    // Too many new rows for one turn: a change and a draft for rows not built yet, and a refresh meanwhile.
    for (int index = 3; index < 30; ++index) {
        projects.push_back(
            test::rosterEntry("/work/service-" + std::to_string(index), "service-" + std::to_string(index)));
    }
    hub().set<WorkbenchField::orchestrationProjects>(projects);
    hub().update<WorkbenchField::crossProjectArtifactDrafts>(
        [&](WorkbenchTextByID& drafts) { drafts[projects[29].id] = "dist/last"; });
    // One pass of the event loop lets the building begin, and the next roster then arrives in the
    // middle of it. Settling here could finish the rows first and leave nothing to interrupt.
    QCoreApplication::processEvents();
    projects[20].message = "Git project ready; 2 documentation issue(s).";
    hub().set<WorkbenchField::orchestrationProjects>(projects);
    // Completion alone is not enough: the row count must match the last roster and the rows must
    // be visible before their contents are read. The limit is 60 seconds, and the wait ends as
    // soon as the condition holds.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto rows = section->rosterRows();
            return section->rosterComplete() && rows.size() == projects.size() &&
                   std::all_of(rows.begin(), rows.end(), [](auto* row) { return row->isVisible(); });
        },
        60000));

    const auto rows = section->rosterRows();
    // Rows built in later turns still have to stand in roster order, so position and id are
    // compared for all 30.
    for (std::size_t index = 0; index < projects.size(); ++index) {
        EXPECT_EQ(rows[index]->projectID(), projects[index].id) << index;
    }
    // Searches the widget tree instead of the section's own list, so a second row for one project
    // would be found even if the list had dropped it.
    EXPECT_EQ(section->findChildren<CrossProjectRosterRow*>().size(), projects.size()) << "no row made twice";
    EXPECT_EQ(section->rosterRow(projects[0].id), alpha);
    EXPECT_EQ(section->rosterRow(projects[20].id)->messageLabel()->fullText(),
              "Git project ready; 2 documentation issue(s).");
    // This draft was stored before its row existed, so the row has to pick it up when it is made.
    EXPECT_EQ(section->rosterRow(projects[29].id)->artifactField()->text(), "dist/last");
    EXPECT_EQ(editor->text(), ".build/app");
    EXPECT_EQ(editor->cursorPosition(), 2);
}

// The dialog's answer is prepared before each click: a path accepts, and an empty optional
// cancels. The two cancelled rounds check the wording in both languages, and the last round adds a
// real repository.
TEST_F(CrossProjectSectionTest, AddProjectChoosesAFolderThatTheHubAddsAndCancelChangesNothing) {
    const auto before = hub().state().orchestrationProjects.size();
    auto& dialogs = world.app->dialogs();
    // Must come before the click, which asks for the answer.
    dialogs.setNextPath(std::nullopt);
    section->addButton()->click();
    settle();
    ASSERT_EQ(dialogs.shownFileDialogs().size(), 1u);
    EXPECT_EQ(dialogs.shownFileDialogs().back().kind, WorkbenchFileDialog::Kind::chooseFolder);
    EXPECT_EQ(dialogs.shownFileDialogs().back().acceptLabel, "Add Project");
    // Titled by what it does, not only by the program's name the desktop would give an untitled dialog.
    EXPECT_EQ(dialogs.shownFileDialogs().back().title, "Add a project to the cross-project roster");
    EXPECT_EQ(hub().state().orchestrationProjects.size(), before);
    // The words are taken when a dialog opens, so the change of language shows in the second
    // dialog without a new window.
    world.app->preferences().setLanguage(UserInterfaceLanguage::simplifiedChinese);
    dialogs.setNextPath(std::nullopt);
    section->addButton()->click();
    settle();
    ASSERT_EQ(dialogs.shownFileDialogs().size(), 2u);
    EXPECT_EQ(dialogs.shownFileDialogs().back().title, "向跨项目名册添加项目");
    EXPECT_EQ(dialogs.shownFileDialogs().back().acceptLabel, "添加项目");
    world.app->preferences().setLanguage(UserInterfaceLanguage::english);

    const auto folder = world.hub.makeRepository("service-api");
    dialogs.setNextPath(QString::fromStdString(folder));
    section->addButton()->click();
    // The project joins the roster before its inspection ends. Waiting for the size alone could
    // read the row while the spinner still turns, so the set of running inspections has to be
    // empty as well.
    ASSERT_TRUE(test::processEventsUntil([&] {
        return hub().state().orchestrationProjects.size() == before + 1 && hub().state().projectInspectionIDs.empty();
    }));
    settle();
    // A reference into the hub's state, good as long as the roster is not replaced; nothing below
    // changes it.
    const auto& added = hub().state().orchestrationProjects.back();
    auto* row = section->rosterRow(added.id);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->nameLabel()->fullText().toStdString(), added.displayName);
    EXPECT_TRUE(added.available) << added.message;
    EXPECT_FALSE(row->spinner()->isActive());
}

// Sends the press straight to the label, so the change has to happen while that one event is
// handled.
TEST_F(CrossProjectSectionTest, TheGitStatusBecomesSelectableWithTheClickThatReachesIt) {
    auto projects = roster({"alpha"});
    auto* status = section->rosterRow(projects[0].id)->gitStatusLabel();
    // Out of the Tab order, as a selectable label is; selectable from the first press on it, which focuses it.
    EXPECT_NE(status->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
    const QPointF inside(2, 2);
    // The event carries the point in the label's own coordinates and on the screen, and names the
    // left button both as the one pressed and as the one held.
    QMouseEvent press(QEvent::MouseButtonPress, inside, status->mapToGlobal(inside), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(status, &press);
    EXPECT_TRUE(status->textInteractionFlags().testFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard));
    EXPECT_EQ(status->focusPolicy(), Qt::ClickFocus);
    // Selects the label's whole shown text; with nothing shortened it must equal the full status.
    status->setSelection(0, static_cast<int>(status->text().size()));
    EXPECT_EQ(status->selectedShownText(), status->fullText());
}

// Emits aboutToShow by hand, which fills a menu as opening it would but shows no popup. Actions
// are then picked by index, so the order of titles checked first is what the later indexes rely
// on.
TEST_F(CrossProjectSectionTest, MenusAreFilledAsTheyOpenAndActOnTheRowsProject) {
    auto projects = roster({"alpha"});
    auto* alpha = section->rosterRow(projects[0].id);
    EXPECT_FALSE(alpha->dependenciesButton()->isEnabled()) << "one project has nothing to depend on";
    EXPECT_TRUE(alpha->presetMenu()->actions().isEmpty()) << "built only when about to show";

    projects.push_back(test::rosterEntry(world.hub.makeFolder("beta"), "beta"));
    projects.push_back(test::rosterEntry(world.hub.makeFolder("gamma"), "gamma"));
    projects[0].completionGates = std::vector{gate(Gate::swiftTest), gate(Gate::requiredArtifact, "dist/app")};
    show(projects);
    EXPECT_TRUE(alpha->dependenciesButton()->isEnabled());

    // The roster changed after the menu was made, and this signal is the point at which the
    // current gates are read.
    emit alpha->presetMenu()->aboutToShow();
    // The artifact kind is missing from the list because it needs a path, which the row's text
    // field supplies.
    EXPECT_EQ(actionTitles(*alpha->presetMenu()),
              (std::vector<std::string>{"Swift Build", "Swift Test", "npm Test", "Docs Governance"}));
    std::vector<bool> checked;
    // The ticks are compared as one list, so a wrong tick on another kind fails as well. Of the
    // two gates just the Swift Test one has an action here.
    for (QAction* action : alpha->presetMenu()->actions()) checked.push_back(action->isChecked());
    EXPECT_EQ(checked, (std::vector<bool>{false, true, false, false}));
    // Choosing a kind that is there removes every gate of it; the artifact gate stays.
    alpha->presetMenu()->actions()[1]->trigger();
    settle();
    EXPECT_EQ(alpha->gateTexts(), (std::vector<std::string>{"Required Artifact: dist/app"}));
    emit alpha->presetMenu()->aboutToShow();
    EXPECT_EQ(alpha->presetMenu()->actions().size(), 4) << "filled anew, not appended";
    // Adds Docs Governance to the artifact gate that was left, so the button counts 2.
    alpha->presetMenu()->actions()[3]->trigger();
    settle();
    EXPECT_EQ(alpha->presetButton()->source(), "Verify 2");

    // The other projects in roster order, never the row's own.
    emit alpha->dependenciesMenu()->aboutToShow();
    EXPECT_EQ(actionTitles(*alpha->dependenciesMenu()), (std::vector<std::string>{"beta", "gamma"}));
    // Index 1 is gamma because alpha's own entry is left out. In the roster the same project has
    // index 2, as the check below uses.
    alpha->dependenciesMenu()->actions()[1]->trigger();
    settle();
    EXPECT_EQ(hub().state().orchestrationProjects[0].dependencies(), std::vector{projects[2].id});
    EXPECT_EQ(alpha->dependenciesButton()->source(), "Dependencies 1");
    // The menu is filled once more so that its ticks come from the stored dependency and not from
    // the click.
    emit alpha->dependenciesMenu()->aboutToShow();
    EXPECT_TRUE(alpha->dependenciesMenu()->actions()[1]->isChecked());
    EXPECT_FALSE(alpha->dependenciesMenu()->actions()[0]->isChecked());
}

// The button hands over whatever the field holds and the hub decides. A refusal is seen in the
// status message and leaves the draft to be corrected, while success makes the gate and empties
// the draft.
TEST_F(CrossProjectSectionTest, RequireTurnsTheDraftIntoAGateAndARefusedPathKeepsIt) {
    const auto projects = roster({"alpha"});
    auto* alpha = section->rosterRow(projects[0].id);
    EXPECT_TRUE(alpha->requireButton()->isEnabled()) << "an empty draft is refused by the hub, not the button";
    alpha->requireButton()->click();
    settle();
    EXPECT_EQ(hub().state().statusMessage, "Artifact path is empty.");

    auto* editor = qobject_cast<QLineEdit*>(alpha->artifactField()->editor());
    // The parent step leads out of the project folder, which is the reason for the refusal.
    QTest::keyClicks(editor, "../outside");
    alpha->requireButton()->click();
    settle();
    EXPECT_EQ(hub().state().statusMessage, "Artifact path cannot traverse outside the project.");
    EXPECT_EQ(editor->text(), "../outside") << "a refused path stays";

    editor->clear();
    // The blanks around the path are typed on purpose; the gate must hold the path without them.
    QTest::keyClicks(editor, " .build/release/App ");
    alpha->requireButton()->click();
    settle();
    EXPECT_EQ(alpha->gateTexts(), (std::vector<std::string>{"Required Artifact: .build/release/App"}));
    EXPECT_EQ(editor->text(), "") << "the hub cleared the draft";
    // Removing the gate does not need the draft, which is empty by now.
    alpha->gateRemoveButtons()[0]->click();
    settle();
    EXPECT_TRUE(alpha->gateTexts().empty());
}

// Goes from an empty roster to a blocked one, a runnable one and then a plan in several states.
// The run button depends on approval, a runnable project and no running plan, while the edit
// controls depend on the plan alone.
TEST_F(CrossProjectSectionTest, ARunningPlanStopsEveryEditAndTheRunButtonNeedsApprovalAndARunnableProject) {
    // With no projects there is nothing to schedule, so the divider and the preview are hidden
    // instead of shown empty.
    show({});
    EXPECT_FALSE(section->runButton()->isEnabled());
    EXPECT_FALSE(section->scheduleDivider()->isVisibleTo(section));
    EXPECT_FALSE(section->schedulePreview()->isVisibleTo(section));
    EXPECT_FALSE(section->planBlock()->isVisibleTo(section));

    auto projects = roster({"alpha", "beta"});
    // A cycle blocks both: nothing runnable, even approved.
    projects[0].dependencyProjectIDs = std::vector{projects[1].id};
    projects[1].dependencyProjectIDs = std::vector{projects[0].id};
    show(projects);
    // Approval is given while the cycle still stands, so the button that stays off below can be
    // blamed on the schedule alone.
    test::storeResearch(hub(), true);
    settle();
    EXPECT_FALSE(section->runButton()->isEnabled());
    EXPECT_EQ(section->schedule().blockedProjectCount(), 2u);
    // Emptying one side breaks the cycle: beta can run first and alpha after it, and the button
    // turns on without a new approval.
    projects[1].dependencyProjectIDs = std::vector<Uuid>{};
    show(projects);
    EXPECT_TRUE(section->runButton()->isEnabled());

    // Asks for the rows anew at each call, so it also covers gate buttons that a later roster
    // adds. With two projects and one gate it collects 14 values: the add button, six controls for
    // each row and one remove button.
    const auto editsEnabled = [&] {
        std::vector<bool> enabled{section->addButton()->isEnabled()};
        for (auto* row : section->rosterRows()) {
            for (QWidget* control :
                 std::initializer_list<QWidget*>{row->refreshButton(), row->removeButton(), row->dependenciesButton(),
                                                 row->presetButton(), row->requireButton(), row->artifactField()}) {
                enabled.push_back(control->isEnabled());
            }
            for (auto* remove : row->gateRemoveButtons()) enabled.push_back(remove->isEnabled());
        }
        return enabled;
    };
    // Without a gate there would be no remove button in the list, and its state would go
    // unchecked.
    projects[0].completionGates = std::vector{gate(Gate::swiftBuild)};
    show(projects);
    for (const bool on : editsEnabled()) EXPECT_TRUE(on);

    // The status alone has to stop the edits, so the plan carries no runs.
    hub().set<WorkbenchField::crossProjectPlan>(plan(CrossProjectPlanStatus::running, {}));
    settle();
    for (const bool on : editsEnabled()) EXPECT_FALSE(on);
    EXPECT_FALSE(section->runButton()->isEnabled());
    EXPECT_TRUE(section->planBlock()->isVisibleTo(section));
    EXPECT_EQ(test::shownValue(*section->planBlock()->statusRow()), "running");

    // A stored plan does not lock the panel by being there. These three states must give back the
    // edits and the run button.
    for (const auto settled :
         {CrossProjectPlanStatus::needsAttention, CrossProjectPlanStatus::completed, CrossProjectPlanStatus::planned}) {
        hub().set<WorkbenchField::crossProjectPlan>(plan(settled, {}));
        settle();
        for (const bool on : editsEnabled()) EXPECT_TRUE(on) << enumName(settled);
        EXPECT_TRUE(section->runButton()->isEnabled()) << enumName(settled);
    }
}

// Counts the computations instead of timing them. A change to the roster must raise the count by
// one, and changes to other hub fields must leave it alone.
TEST_F(CrossProjectSectionTest, TheScheduleIsWorkedOutAgainOnlyForANewRoster) {
    auto projects = roster({"alpha", "beta", "gamma"});
    // Alpha needs nothing and beta needs alpha, which gives two waves of one project. Gamma is
    // unavailable, so it is in no wave but counts as blocked and brings its own issue line.
    projects[1].dependencyProjectIDs = std::vector{projects[0].id};
    projects[2].available = false;
    show(projects);
    auto* preview = section->schedulePreview();
    EXPECT_EQ(preview->wavesLabel()->source(), "2 dependency wave(s)");
    EXPECT_EQ(preview->runnableText()->source(), "2 runnable");
    EXPECT_EQ(preview->blockedText()->source(), "1 blocked");
    EXPECT_TRUE(preview->blockedText()->isVisibleTo(preview));
    const auto waves = preview->waveLabels();
    ASSERT_EQ(waves.size(), 2u);
    EXPECT_EQ(waves[0]->fullText(), "Wave 1: alpha");
    EXPECT_EQ(waves[1]->fullText(), "Wave 2: beta");
    const auto issues = preview->issueLabels();
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0]->label()->fullText(), "gamma: Project is unavailable and cannot be dispatched.");

    // Keystrokes, status lines, inspections in flight and approval leave the roster, and the schedule, alone.
    const int computed = section->scheduleComputations();
    hub().update<WorkbenchField::crossProjectArtifactDrafts>(
        [&](WorkbenchTextByID& drafts) { drafts[projects[0].id] = "dist"; });
    hub().set<WorkbenchField::statusMessage>("Something else happened");
    hub().update<WorkbenchField::projectInspectionIDs>([&](WorkbenchIDSet& ids) { ids.insert(projects[1].id); });
    test::storeResearch(hub(), true);
    settle();
    EXPECT_EQ(section->scheduleComputations(), computed);
    // Shows that the changes did arrive at the panel, so the unchanged count means they were
    // handled without a new schedule.
    EXPECT_TRUE(section->rosterRow(projects[1].id)->spinner()->isActive());

    projects[2].available = true;
    show(projects);
    // Exactly one more: a second computation for the same roster would fail too.
    EXPECT_EQ(section->scheduleComputations(), computed + 1);
    EXPECT_EQ(preview->runnableText()->source(), "3 runnable");
    EXPECT_FALSE(preview->blockedText()->isVisibleTo(preview)) << "no blocked count of 0";
    EXPECT_TRUE(preview->issueLabels().empty());
    // Gamma has no dependencies, so once it is available it joins alpha in the first wave instead
    // of forming a third.
    EXPECT_EQ(preview->waveLabels()[0]->fullText(), "Wave 1: alpha, gamma");
}

// Three runs cover the cases for the buttons: a failed run with its session, one that is still
// waiting, and a failed one whose session the hub does not hold. The same plan is then stored with
// other states and prompts to see its rows follow.
TEST_F(CrossProjectSectionTest, ThePlanShowsItsRunsGateResultsAndTheButtonsThatActOnThem) {
    const auto projects = roster({"alpha", "beta", "gamma"});
    ExternalAgentSession done;
    done.id = Uuid::random();
    done.runtimeSessionID = "thread-alpha";
    done.transcript.status = CodexAppServerTranscriptStatus::completed;
    // The session is stored under the id the failed run will name; without it the row would have
    // nothing to resume.
    hub().set<WorkbenchField::externalAgentSessions>({done});

    auto failed = test::projectRun(RunStatus::needsAttention, "Completion gate failed: Swift Build — 2 errors");
    failed.projectID = projects[0].id;
    failed.wave = 1;
    failed.sessionID = done.id;
    failed.completionGates = std::vector{gate(Gate::swiftBuild), gate(Gate::requiredArtifact, "dist/app")};
    CrossProjectGateResult build;
    // The result takes the random id of the gate it belongs to, so the gates must be in the run
    // before the results are made.
    build.gateID = (*failed.completionGates)[0].id;
    build.kind = Gate::swiftBuild;
    build.status = CrossProjectGateResultStatus::failed;
    build.summary = "error: <b>cannot</b> find 'Retry' in scope";
    CrossProjectGateResult artifact;
    artifact.gateID = (*failed.completionGates)[1].id;
    artifact.kind = Gate::requiredArtifact;
    artifact.status = CrossProjectGateResultStatus::passed;
    artifact.summary = "dist/app exists";
    failed.gateResults = std::vector{build, artifact};
    failed.gateAttempts = std::vector<CrossProjectGateAttempt>(1);

    // No wave is set, so its text must show a dash instead of a number.
    auto waiting = test::projectRun(RunStatus::queued, "Ready with no dependencies.");
    waiting.projectID = projects[1].id;
    waiting.completionGates = std::vector{gate(Gate::npmTest)};
    auto orphan = test::projectRun(RunStatus::needsAttention, "A completion gate failed.");
    orphan.projectID = projects[2].id;
    // A new id that matches no stored session. The run needs attention but has nothing to work
    // with, so the row shows both buttons turned off.
    orphan.sessionID = Uuid::random();
    // This run has a result but no configured gates, and the summary is hidden because there is no
    // total to count against.
    orphan.gateResults = std::vector{build};
    hub().set<WorkbenchField::crossProjectPlan>(
        plan(CrossProjectPlanStatus::needsAttention, {failed, waiting, orphan}));
    settle();

    auto* block = section->planBlock();
    EXPECT_EQ(test::shownValue(*block->statusRow()), "needsAttention");
    EXPECT_EQ(test::shownValue(*block->projectsRow()), "3 / 0");
    // The limit set by plan(), not the number of runs.
    EXPECT_EQ(test::shownValue(*block->parallelismRow()), "2");
    EXPECT_EQ(test::shownValue(*block->promptRow()), "matched");
    EXPECT_FALSE(block->continueButton()->isVisibleTo(block)) << "no blocked run to continue";
    ASSERT_EQ(block->runRows().size(), 3u);

    auto* first = block->runRow(projects[0].id);
    EXPECT_EQ(first->nameLabel()->fullText(), "alpha");
    EXPECT_EQ(first->detailLabel()->fullText(),
              "wave 1 · needsAttention · Completion gate failed: Swift Build — 2 errors");
    // One of the two results passed and the attempt list has one entry.
    EXPECT_EQ(first->gateSummaryLabel()->fullText(), "1/2 completion gates passed · 1 attempt(s)");
    // The colour is compared through the style's own tint for this palette, so the check holds in
    // a light or a dark theme.
    EXPECT_EQ(first->gateSummaryLabel()->palette().color(QPalette::WindowText),
              WorkbenchStyle::tint(first->palette(), Tint::orange));
    const auto results = first->resultLabels();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0]->systemImage(), "xmark.octagon");
    EXPECT_EQ(results[0]->tint(), Tint::orange);
    EXPECT_EQ(results[0]->label()->fullText(), "Swift Build: error: <b>cannot</b> find 'Retry' in scope");
    EXPECT_EQ(results[1]->systemImage(), "checkmark.circle");
    EXPECT_TRUE(first->remediationRow()->isVisibleTo(first));
    EXPECT_TRUE(first->prepareFixButton()->isEnabled()) << "drafting needs no approval";
    EXPECT_FALSE(first->recheckButton()->isEnabled()) << "not approved";

    auto* second = block->runRow(projects[1].id);
    EXPECT_EQ(second->detailLabel()->fullText(), "wave \u2014 · queued · Ready with no dependencies.");
    EXPECT_EQ(second->gateSummaryLabel()->fullText(), "0/1 completion gates passed · 0 attempt(s)");
    EXPECT_EQ(second->gateSummaryLabel()->palette().color(QPalette::WindowText),
              WorkbenchStyle::tint(second->palette(), Tint::secondary));
    // A waiting run has nothing to repair, so the buttons are hidden as a group, not merely turned
    // off.
    EXPECT_FALSE(second->remediationRow()->isVisibleTo(second));
    auto* third = block->runRow(projects[2].id);
    EXPECT_FALSE(third->gateSummaryLabel()->isVisibleTo(third)) << "no snapshotted gates";
    EXPECT_TRUE(third->remediationRow()->isVisibleTo(third));
    EXPECT_FALSE(third->prepareFixButton()->isEnabled()) << "its session is gone";
    EXPECT_FALSE(third->recheckButton()->isEnabled());

    test::storeResearch(hub(), true);
    settle();
    // Approval is the one input that changed; the session was completed before.
    EXPECT_TRUE(first->recheckButton()->isEnabled());
    first->prepareFixButton()->click();
    settle();
    // The draft is stored under the session's id, not the project's. If the hub refused, at()
    // would throw for the missing key.
    EXPECT_FALSE(hub().state().externalAgentReplyDrafts.at(done.id).empty()) << hub().state().statusMessage;

    // The same rows follow the plan while it runs again; the prompt's drift shows and hides the continue.
    auto running = *hub().state().crossProjectPlan;
    running.status = CrossProjectPlanStatus::running;
    hub().set<WorkbenchField::crossProjectPlan>(running);
    settle();
    EXPECT_EQ(block->runRow(projects[0].id), first);
    EXPECT_FALSE(first->prepareFixButton()->isEnabled());
    EXPECT_FALSE(first->recheckButton()->isEnabled());
    auto legacy = running;
    legacy.status = CrossProjectPlanStatus::needsAttention;
    // A plan without a fingerprint cannot be compared with the prompt, so the row names it as
    // legacy instead of reporting a match or a drift.
    legacy.taskPromptFingerprint.reset();
    hub().set<WorkbenchField::crossProjectPlan>(legacy);
    settle();
    EXPECT_EQ(test::shownValue(*block->promptRow()), "legacy / current prompt");
    // The plan with its fingerprint goes back first and the prompt changes after it. In this way
    // the drift comes from the prompt and not from the missing fingerprint tested above.
    hub().set<WorkbenchField::crossProjectPlan>(running);
    hub().set<WorkbenchField::taskPrompt>("Another prompt");
    settle();
    EXPECT_EQ(test::shownValue(*block->promptRow()), "drift blocked");
}

// One run is finished and one was blocked by a change of prompt, so there is a single run to
// continue. The test presses the button, waits for the dispatch to end and then checks that a
// changed prompt takes the button away.
TEST_F(CrossProjectSectionTest, TheContinueButtonCountsRecoverableRunsAndWaitsForApprovalAndAPausedPlan) {
    const auto projects = roster({"alpha", "beta"});
    auto first = test::projectRun(RunStatus::completed, "Session completed; no completion gates configured.");
    first.projectID = projects[0].id;
    first.wave = 1;
    // The message is taken from the controller's constant instead of being typed out, so the
    // blocked run carries the exact text the hub gives to this kind of block.
    auto second = test::projectRun(RunStatus::blocked, std::string(WorkspaceController::promptDriftBlockedRunMessage));
    second.projectID = projects[1].id;
    second.wave = 2;
    // The run it waits for is completed, so nothing but the earlier block holds it back.
    second.dependencyProjectIDs = {projects[0].id};
    hub().set<WorkbenchField::crossProjectPlan>(plan(CrossProjectPlanStatus::needsAttention, {first, second}));
    settle();
    auto* block = section->planBlock();
    // The count the button shows comes from two runs, of which the completed one is not counted.
    // If this fails, the checks on the button would mean nothing.
    ASSERT_EQ(hub().workspace().recoverableCrossProjectCount(), 1);
    EXPECT_TRUE(block->continueButton()->isVisibleTo(block));
    EXPECT_EQ(block->continueButton()->source(), "Continue 1 Ready");
    EXPECT_FALSE(block->continueButton()->isEnabled()) << "not approved";
    passModelCallGate();
    EXPECT_TRUE(block->continueButton()->isEnabled());
    block->continueButton()->click();
    // Read right after the click, because the later outcome of the run replaces the status
    // message.
    EXPECT_EQ(hub().state().statusMessage, "Continuing 1 ready project(s) without rerunning completed work");
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            // The plan's status and the dispatch are separate, so both have to be over before the
            // state is read. Agents really run here, which is why the limit is as long as two
            // minutes.
            return hub().state().crossProjectPlan->status != CrossProjectPlanStatus::running &&
                   !hub().workspace().isCrossProjectDispatchRunning();
        },
        std::chrono::seconds(120)))
        << hub().state().statusMessage;
    settle();
    EXPECT_EQ(hub().state().crossProjectPlan->effectiveProjectRuns()[0].status, RunStatus::completed)
        << "completed work is not run again";

    // A changed prompt hides it: nothing can be continued for another prompt.
    auto paused = plan(CrossProjectPlanStatus::needsAttention, {first, second});
    hub().set<WorkbenchField::crossProjectPlan>(paused);
    settle();
    EXPECT_TRUE(block->continueButton()->isVisibleTo(block));
    hub().set<WorkbenchField::taskPrompt>("Something else entirely");
    settle();
    EXPECT_FALSE(block->continueButton()->isVisibleTo(block));
}

// The run button starts the hub's run across the roster: the plan it makes is shown at once, every edit
// waits while it runs, and the runs land in the same rows as the agents end.
TEST_F(CrossProjectSectionTest, RunAcrossProjectsShowsTheNewPlanAndStopsEditsUntilItSettles) {
    // Without this the button would stay off, since the run needs approval as well as a runnable
    // project.
    passModelCallGate();
    const auto project = test::rosterEntry(world.hub.makeRepository("service-web"), "service-web");
    show({project});
    ASSERT_TRUE(section->runButton()->isEnabled());
    section->runButton()->click();
    // The plan is there as soon as click() returns. Asserting it first keeps the later reads
    // through the optional valid.
    ASSERT_TRUE(hub().state().crossProjectPlan) << hub().state().statusMessage;
    EXPECT_EQ(hub().state().crossProjectPlan->status, CrossProjectPlanStatus::running);
    // One turn: the hub's change reaches the panel before any agent could have ended.
    test::processPendingEvents();
    auto* block = section->planBlock();
    EXPECT_TRUE(block->isVisibleTo(section));
    ASSERT_EQ(block->runRows().size(), 1u);
    // Remembered so that the end of the test can tell an updated row from a new one.
    auto* row = block->runRow(project.id);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(test::shownValue(*block->statusRow()), "running");
    EXPECT_FALSE(section->runButton()->isEnabled());
    EXPECT_FALSE(section->addButton()->isEnabled());
    EXPECT_FALSE(section->rosterRow(project.id)->removeButton()->isEnabled());
    // Waits for the plan to leave its running state and for the dispatch to end, since the edits
    // checked below are stopped while it runs. On a timeout the hub's last message is printed.
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            return hub().state().crossProjectPlan->status != CrossProjectPlanStatus::running &&
                   !hub().workspace().isCrossProjectDispatchRunning();
        },
        std::chrono::seconds(120)))
        << hub().state().statusMessage;
    settle();
    EXPECT_EQ(block->runRow(project.id), row);
    // The test does not fix how the agent's run ends. It takes the final status from the hub and
    // asks for the matching mark, so it checks that the row follows the plan whether the run
    // completed or needs attention.
    EXPECT_EQ(row->statusMark()->systemImage(),
              CrossProjectRunRow::symbolName(hub().state().crossProjectPlan->effectiveProjectRuns()[0].status));
    EXPECT_TRUE(section->addButton()->isEnabled());
    EXPECT_TRUE(section->rosterRow(project.id)->removeButton()->isEnabled());
}

}  // namespace
}  // namespace tolvarine
