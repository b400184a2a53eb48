// The orchestration workspace on the real hub and real git: worktree cards keyed by id and enabled by the
// status matrix, the approval and busy marks, and the three confirmations, of which removal shows what the
// worktree would lose and offers nothing it did not see.
#include "PipelineRecords.hpp"
#include "TaskFlowRecords.hpp"
#include "WindowWorld.hpp"

#include "interface/StatusRow.hpp"
#include "interface/WorkbenchButton.hpp"
#include "interface/WorkbenchDialogs.hpp"
#include "interface/WorkbenchPicker.hpp"
#include "orchestration/CombinedDiffReviewReport.hpp"
#include "orchestration/WorktreeLifecycleManager.hpp"
#include "orchestration/WorktreeRemovalListing.hpp"
#include "panels/BusyIndicator.hpp"
#include "panels/ElidingLabel.hpp"
#include "panels/ModelPickerOptions.hpp"
#include "panels/StatusBadge.hpp"
#include "panels/SymbolLabel.hpp"
#include "panels/SymbolLabelList.hpp"
#include "panels/TaskFlowGate.hpp"
#include "state/TaskPipelineController.hpp"
#include "state/WorkbenchServices.hpp"
#include "window/CombinedReviewSection.hpp"
#include "window/ExternalAgentSection.hpp"
#include "window/WorkspaceOrchestrationView.hpp"

#include <gtest/gtest.h>

#include <QComboBox>

#include <filesystem>
#include <fstream>

namespace tolvarine {
namespace {

namespace fs = std::filesystem;
using Status = ManagedWorktreeStatus;
using Button = WorktreeCard::Button;

// Calls just the card's static functions with plain values, so no application, hub or repository
// is built. A status whose buttons change needs its row changed here as well.
TEST(WorktreeCardTest, TheButtonsSymbolsAndTonesFollowTheStatus) {
    struct Case {
        Status status;
        // Reviewed is the one status listed with both values: with files its row is 0101101,
        // without them 0101001, so the fifth place, Commit, is all that the flag decides there.
        bool changedFiles;
        const char* enabled;  // Create, Inspect, Run Agent, Review, Commit, Merge, Remove
        std::string_view symbol;
        Tint tone;
    };
    using enum ManagedWorktreeStatus;
    const Case cases[] = {
        {planned, false, "1000000", "arrow.triangle.branch", Tint::accent},
        {creating, false, "0000000", "arrow.triangle.branch", Tint::accent},
        {ready, false, "0111001", "arrow.triangle.branch", Tint::accent},
        {changesPresent, true, "0111001", "arrow.triangle.branch", Tint::accent},
        {reviewed, true, "0101101", "checkmark.seal", Tint::green},
        {reviewed, false, "0101001", "checkmark.seal", Tint::green},
        {committed, true, "0100011", "checkmark.seal", Tint::green},
        {merged, true, "0100001", "arrow.triangle.merge", Tint::green},
        {blocked, false, "1100001", "exclamationmark.triangle", Tint::orange},
        {failed, false, "1100001", "exclamationmark.triangle", Tint::orange},
        {removalBlocked, false, "0100001", "exclamationmark.triangle", Tint::orange},
        {removed, false, "0000000", "trash.circle", Tint::secondary},
    };
    for (const auto& row : cases) {
        // The flags are joined into a string in the order the card returns them, so the order of
        // the buttons is checked along with their values. For ready, 0111001 means Inspect, Run
        // Agent, Review and Remove.
        const auto enabled = WorktreeCard::enabledButtons(row.status, row.changedFiles);
        std::string shown;
        for (bool on : enabled) shown += on ? '1' : '0';
        EXPECT_EQ(shown, row.enabled) << enumName(row.status);
        EXPECT_EQ(WorktreeCard::symbolName(row.status), row.symbol) << enumName(row.status);
        EXPECT_EQ(WorktreeCard::tone(row.status), row.tone) << enumName(row.status);
    }

    const std::vector<std::string> files{"a", "b", "c", "d", "e", "f", "g", "h"};
    EXPECT_EQ(WorktreeCard::changedFilesLine({}), "");
    // Exactly five files is the limit at which every name still fits; the next check goes past it,
    // where the count stays at 8 but the names stop at e.
    EXPECT_EQ(WorktreeCard::changedFilesLine({files.begin(), files.begin() + 5}), "5 changed: a, b, c, d, e");
    EXPECT_EQ(WorktreeCard::changedFilesLine(files), "8 changed: a, b, c, d, e");
}

TEST(WorktreeRemovalTextTest, AListingThatIsNotWholeOffersNoRemovalAndAWholeOneSaysWhatGoesAndWhatBlocks) {
    // Hands each phrase back unchanged, so the expected strings below are the phrases themselves.
    // The length is passed because a string_view need not end in a null character.
    const auto asIs = [](std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); };
    WorktreeRemovalListing listing;
    EXPECT_EQ(WorkspaceOrchestrationView::removalListingText(listing, asIs),
              "No ignored or untracked files are in this worktree.");
    // Ten entries against the eight the text names leave 10 - 8 = 2 for the line that counts the
    // rest.
    for (int index = 1; index <= 10; ++index) listing.ignored.push_back("cache/" + std::to_string(index) + ".bin");
    listing.uncommitted = {"notes.txt"};
    // Uncommitted files do not withdraw the offer: the listing is whole, so removal may still be
    // asked for, and the text warns that it will be refused.
    EXPECT_TRUE(WorkspaceOrchestrationView::removalOffered(listing));
    EXPECT_EQ(WorkspaceOrchestrationView::removalListingText(listing, asIs),
              "These ignored files will be deleted:\n  cache/1.bin\n  cache/2.bin\n  cache/3.bin\n  cache/4.bin\n"
              "  cache/5.bin\n  cache/6.bin\n  cache/7.bin\n  cache/8.bin\nMore entries not listed here: 2\n\n"
              "These untracked or changed files stay in the worktree:\n  notes.txt\n"
              "Removal will be refused until they are committed or removed.");

    // Each pass sets one flag on a fresh copy, first failed and then cut, so either one alone must
    // withdraw the offer. The copy keeps its ten ignored entries, which gives the last check names
    // that could leak into the text.
    for (const bool failed : {true, false}) {
        auto partial = listing;
        (failed ? partial.failed : partial.cut) = true;
        EXPECT_FALSE(WorkspaceOrchestrationView::removalOffered(partial));
        const auto text = WorkspaceOrchestrationView::removalListingText(partial, asIs);
        EXPECT_NE(text.find("so removal is not offered"), std::string::npos) << text;
        EXPECT_EQ(text.find("cache/1.bin"), std::string::npos) << "nothing seen in part is listed as the whole";
    }
}

// Runs each test on its own repository and application. The helpers split the work: record() and
// created() make worktree values, show() puts them into the hub, and answered() presses a card's
// button and answers the alert.
class WorkspaceOrchestrationTest : public test::WindowFixture {
protected:
    void SetUp() override {
        // Ignored files removal would delete, and an identity for commits.
        const fs::path project = world.project;
        // The rule has to be committed and not merely written: git fills a new worktree from a
        // commit, so without it .env would count there as untracked instead of ignored.
        std::ofstream(project / ".gitignore") << ".env\n";
        test::gitOutput(project, {"add", ".gitignore"});
        // The -c options hold for this one command, so the commit works on a machine with no git
        // identity and leaves the repository's configuration alone.
        test::gitOutput(project, {"-c", "user.name=Window Tester", "-c", "user.email=window@example.invalid", "commit",
                                  "-q", "-m", "ignore"});
        start();
        view = window().findChild<WorkspaceOrchestrationView*>(QStringLiteral("WorkspaceOrchestrationView"));
        // A fatal failure in SetUp keeps the test body from running, so the tests can use the view
        // without checking it.
        ASSERT_NE(view, nullptr);
        hub().set<WorkbenchField::taskPrompt>("Split the upload module");
        settle();
    }

    /// A worktree of `role` in `status`, planned in the project (no folder).
    ManagedWorktree record(AgentRole role, Status status, std::vector<std::string> changed = {}) {
        // Planning supplies the id and the other fields, then the wanted status is written over
        // the result. The record reaches no card until show() stores it, so a test can alter it
        // first.
        auto worktree = hub().services().worktreeLifecycle.plan(hub().state().taskRun.id, role, world.project);
        worktree.status = status;
        worktree.changedFiles = std::move(changed);
        return worktree;
    }

    /// A worktree created for real by git.
    ManagedWorktree created() {
        // Git makes the folder and the branch here, which the removal test needs because it puts
        // files into the folder. The result is returned even when the check fails, and it still
        // has to go through show() to get a card.
        auto worktree = hub().services().worktreeLifecycle.create(record(AgentRole::implementer, Status::planned));
        EXPECT_EQ(worktree.status, Status::ready) << worktree.message;
        return worktree;
    }

    // Replaces the whole list instead of adding to it, so a test passes each worktree that should
    // keep its card. Settling afterwards matters because cards are built over several turns.
    void show(std::vector<ManagedWorktree> worktrees) {
        hub().set<WorkbenchField::managedWorktrees>(std::move(worktrees));
        settle();
    }

    WorkbenchDialogs& dialogs() { return world.app->dialogs(); }

    /// Presses the card's button with `answer` given to the alert it opens; returns that alert.
    WorkbenchAlert answered(const Uuid& worktreeID, Button button, std::optional<int> answer) {
        // Alerts pile up over a test, so the wait below compares with the count before the click;
        // otherwise an earlier alert would end it at once.
        const auto before = dialogs().shownAlerts().size();
        // Has to come before the click, so that the answer is ready when the alert opens. The
        // number is an index into the alert's buttons, and an empty value dismisses the alert
        // without choosing one.
        dialogs().setNextAnswer(answer);
        // The card is used without a null check, so show() must have stored this worktree first.
        // The button must be enabled too, because a disabled one ignores click() and the wait
        // would run out.
        view->worktreeCard(worktreeID)->button(button)->click();
        EXPECT_TRUE(test::processEventsUntil([&] { return dialogs().shownAlerts().size() > before; }));
        settle();
        EXPECT_FALSE(view->hasPendingAction()) << "every answer clears the pending action";
        // A failed wait does not stop the function, so the empty case is handled here rather than
        // calling back() on an empty list.
        return dialogs().shownAlerts().empty() ? WorkbenchAlert{} : dialogs().shownAlerts().back();
    }

    // Points into the window's widget tree and owns nothing; it is valid for as long as the
    // application runs.
    WorkspaceOrchestrationView* view = nullptr;
};

TEST_F(WorkspaceOrchestrationTest, CardsAreKeyedByIdAndFollowApprovalAndTheirOwnBusyMark) {
    // isVisibleTo() asks whether the hint would show if the view did, so the answer does not
    // depend on how far the column is scrolled.
    EXPECT_TRUE(view->worktreeHint()->isVisibleTo(view));
    EXPECT_TRUE(view->worktreeCards().empty());
    EXPECT_TRUE(view->planWorktreesButton()->isEnabled());

    auto first = record(AgentRole::implementer, Status::ready);
    // Six files, one more than the card names, so the label below must count 6 and stop at e.cpp.
    auto second = record(AgentRole::reviewer, Status::reviewed, {"a.cpp", "b.cpp", "c.cpp", "d.cpp", "e.cpp", "f.cpp"});
    show({first, second});
    ASSERT_EQ(view->worktreeCards().size(), 2u);
    EXPECT_FALSE(view->worktreeHint()->isVisibleTo(view));
    // Kept for the rest of the test: the same pointer is compared after the record changes, to
    // show that the card was updated and not rebuilt.
    auto* card = view->worktreeCard(second.id);
    EXPECT_EQ(card->badge()->source(), "reviewed");
    EXPECT_EQ(card->changedFilesLabel()->fullText(), "6 changed: a.cpp, b.cpp, c.cpp, d.cpp, e.cpp");
    // By status alone, ready and reviewed would each enable several buttons, so finding none
    // enabled shows that approval is asked for on top of the status.
    for (auto* shown : view->worktreeCards()) {
        for (std::size_t index = 0; index < WorktreeCard::buttonCount; ++index) {
            EXPECT_FALSE(shown->button(Button(index))->isEnabled()) << "nothing before approval";
        }
    }
    EXPECT_TRUE(view->planWorktreesButton()->isEnabled());

    test::storeResearch(hub(), true);
    settle();
    // Checks the gate before the buttons, so a failed approval stops the test here instead of
    // looking like a fault of the cards.
    ASSERT_TRUE(TaskFlowGate::executionApproved(hub()));
    EXPECT_TRUE(card->button(Button::commit)->isEnabled());
    EXPECT_TRUE(view->worktreeCard(first.id)->button(Button::runAgent)->isEnabled());

    // A step on one worktree marks only its card; a new record lands in the same card.
    hub().update<WorkbenchField::worktreeOperationIDs>([&](WorkbenchIDSet& ids) { ids.insert(second.id); });
    settle();
    EXPECT_TRUE(card->spinner()->isActive());
    // Inspect is allowed for reviewed, so its being off comes from the busy mark; the first card,
    // also open to inspection, keeps its own.
    EXPECT_FALSE(card->button(Button::inspect)->isEnabled());
    EXPECT_FALSE(view->worktreeCard(first.id)->spinner()->isActive());
    EXPECT_TRUE(view->worktreeCard(first.id)->button(Button::inspect)->isEnabled());
    second.status = Status::committed;
    second.message = "Committed <b>reviewed</b> changes: 6 changed: x";
    // The busy mark is lifted before the new record is shown; left in place, it would keep Merge
    // disabled although committed allows it.
    hub().update<WorkbenchField::worktreeOperationIDs>([&](WorkbenchIDSet& ids) { ids.erase(second.id); });
    show({first, second});
    EXPECT_EQ(view->worktreeCard(second.id), card);
    EXPECT_EQ(card->badge()->source(), "committed");
    EXPECT_TRUE(card->button(Button::merge)->isEnabled());
    // fullText() is the text before any shortening, so the check does not depend on the card's
    // width, and the tags must come through as plain characters.
    EXPECT_EQ(card->findChild<ElidingLabel*>(QStringLiteral("message"))->fullText(),
              QString::fromStdString(second.message))
        << "git's words are shown verbatim";
}

TEST_F(WorkspaceOrchestrationTest, CommitAndMergeAreConfirmedAndOnlyTheConfirmingButtonActs) {
    // Goes further than the stored research the other tests use: it adds a fresh context and, for
    // implementation and release tasks, an active plan, so that the confirmed steps start with the
    // model-call gate passed.
    passModelCallGate();
    struct Case {
        Status status;
        Button button;
        const char* title;
        const char* confirming;
    };
    const Case cases[] = {
        {Status::reviewed, Button::commit, "Commit reviewed worktree changes?", "Commit Locally"},
        {Status::committed, Button::merge, "Merge the reviewed local branch?", "Merge Locally"},
    };
    for (const auto& row : cases) {
        const auto worktree = record(AgentRole::implementer, row.status, {"a.cpp"});
        show({worktree});
        // Answer 1 is Cancel and the empty answer is a dismissal; both come before the confirming
        // press, while the worktree still has its starting status.
        for (const std::optional<int> answer : {std::optional<int>(1), std::optional<int>()}) {
            const auto alert = answered(worktree.id, row.button, answer);
            EXPECT_EQ(alert.title, row.title);
            ASSERT_EQ(alert.buttons.size(), 2u);
            EXPECT_EQ(alert.buttons[0], row.confirming);
            EXPECT_EQ(alert.buttons[1], "Cancel");
            EXPECT_EQ(alert.escapeButton, 1);
            EXPECT_EQ(alert.defaultButton, 0);
            // The field is an optional, so false means that no button is marked. A mark on button
            // 0 would count as true here, since the test is for presence and not for the number.
            EXPECT_FALSE(alert.destructiveButton);
            EXPECT_TRUE(hub().state().worktreeOperationIDs.empty()) << "cancel and dismissal run nothing";
        }
        answered(worktree.id, row.button, 0);
        // The step ran (on a folder that is not there) and its outcome landed on the card.
        EXPECT_TRUE(test::processEventsUntil([&] { return hub().state().worktreeOperationIDs.empty(); }));
        settle();
        // Asks for any status other than the starting one, because what matters is that confirming
        // set the step going. The list holds one record, so front() is the one pressed.
        EXPECT_NE(hub().state().managedWorktrees.front().status, row.status) << hub().state().statusMessage;
    }
}

TEST_F(WorkspaceOrchestrationTest, RemovalShowsWhatTheWorktreeWouldLoseAndCancelLeavesItAsItWas) {
    test::storeResearch(hub(), true);
    auto worktree = created();
    // Matches the rule committed in SetUp, so git treats it as ignored: it does not block removal
    // but would be lost with the folder.
    std::ofstream(fs::path(worktree.path) / ".env") << "TOKEN=local\n";
    show({worktree});

    // Answers with Cancel, so the checks on the file, the branch and the status further down all
    // expect things as they were.
    auto alert = answered(worktree.id, Button::remove, 1);
    EXPECT_EQ(alert.title, "Remove the clean worktree?");
    EXPECT_TRUE(alert.message.startsWith(
        "Only the clean managed worktree directory is removed. The branch is retained and --force is never used."));
    EXPECT_TRUE(alert.message.contains("These ignored files will be deleted:\n  .env")) << alert.message.toStdString();
    EXPECT_FALSE(alert.message.contains("refused"));
    ASSERT_EQ(alert.buttons.size(), 2u);
    EXPECT_EQ(alert.buttons[0], "Remove Worktree");
    EXPECT_EQ(alert.destructiveButton, 0);
    EXPECT_EQ(alert.escapeButton, 1);
    // Default and escape both point at Cancel, so neither key removes anything. Commit and merge
    // differ: there the default is the confirming button.
    EXPECT_EQ(alert.defaultButton, 1);
    EXPECT_TRUE(fs::exists(fs::path(worktree.path) / ".env"));
    // With --list git prints the branch if it exists and nothing otherwise, so output that is not
    // empty means the branch is still there.
    EXPECT_FALSE(test::gitOutput(world.project, {"branch", "--list", worktree.branchName}).empty());
    EXPECT_EQ(hub().state().managedWorktrees.front().status, Status::ready);

    // An untracked file blocks removal, and the dialog says so.
    std::ofstream(fs::path(worktree.path) / "draft.txt") << "unsaved\n";
    // The record was not shown again after draft.txt was written, so finding its name in the alert
    // means the folder is listed anew at each press.
    alert = answered(worktree.id, Button::remove, std::nullopt);
    EXPECT_TRUE(alert.message.contains("draft.txt"));
    EXPECT_TRUE(alert.message.contains("Removal will be refused until they are committed or removed."));
    EXPECT_TRUE(fs::exists(fs::path(worktree.path) / "draft.txt"));

    // A worktree whose files cannot be listed is not offered for removal.
    auto unlisted = record(AgentRole::reviewer, Status::ready);
    // The folder is never created, so there is nothing to list, while the ready status still
    // enables Remove and lets the alert open.
    unlisted.path = (fs::path(world.project) / "not-a-managed-folder").string();
    show({worktree, unlisted});
    // Index 0 would confirm a removal that was offered. Here the sole button is Cancel, so the
    // same answer must run nothing.
    alert = answered(unlisted.id, Button::remove, 0);
    EXPECT_TRUE(alert.message.contains("so removal is not offered"));
    ASSERT_EQ(alert.buttons.size(), 1u);
    EXPECT_EQ(alert.buttons[0], "Cancel");
    EXPECT_FALSE(alert.destructiveButton);
    EXPECT_EQ(hub().state().managedWorktrees.back().status, Status::ready) << "nothing ran";
}

TEST_F(WorkspaceOrchestrationTest, TheCombinedReviewShowsItsRangeAtMostEightLinesOfStatisticsAndItsFindings) {
    auto* section = view->combinedReview();
    EXPECT_TRUE(section->emptyText()->isVisibleTo(view));
    EXPECT_FALSE(section->reviewButton()->isEnabled());

    // Filled in by hand, so no review runs. The statistics and findings stay empty at first, which
    // is the case where their rows are hidden.
    CombinedDiffReviewReport report;
    report.baseRevision = "0123456789abcdef0123456789abcdef01234567";
    report.headRevision = "fedcba9876543210fedcba9876543210fedcba98";
    report.changedFiles = {"a.cpp", "b.cpp"};
    report.passed = true;
    hub().set<WorkbenchField::combinedDiffReview>(report);
    settle();
    EXPECT_FALSE(section->emptyText()->isVisibleTo(view));
    EXPECT_FALSE(section->reviewButton()->isEnabled()) << "a report is shown before approval, its button waits";
    EXPECT_EQ(test::shownValue(*section->resultRow()), "passed");
    EXPECT_EQ(test::shownValue(*section->changedFilesRow()), "2");
    // Each revision is cut to its first 12 characters, so 0123456789abcdef... becomes
    // 0123456789ab, with an ellipsis between the two.
    EXPECT_EQ(section->rangeLabel()->fullText(), "0123456789ab\u2026fedcba987654");
    EXPECT_FALSE(section->diffStatLabel()->isVisibleTo(view)) << "no statistics, no row";
    EXPECT_TRUE(section->cleanLabel()->isVisibleTo(view));
    EXPECT_FALSE(section->findingsList()->isVisibleTo(view));

    std::string stat;
    // Twelve lines are more than the eight the label may show. The checks below want a limit of 8
    // and the full text kept, so the cut belongs to the display and not to the data.
    for (int line = 1; line <= 12; ++line) stat += " file" + std::to_string(line) + ".cpp | 2 +-\n";
    report.diffStat = stat;
    report.findings = {"Secret-shaped <b>value</b> in config.ts", "Tests: 3 failed"};
    report.passed = false;
    hub().set<WorkbenchField::combinedDiffReview>(report);
    test::storeResearch(hub(), true);
    settle();
    EXPECT_TRUE(section->reviewButton()->isEnabled());
    EXPECT_EQ(test::shownValue(*section->resultRow()), "needs attention");
    EXPECT_TRUE(section->diffStatLabel()->isVisibleTo(view));
    EXPECT_EQ(section->diffStatLabel()->maximumLines(), 8);
    EXPECT_EQ(section->diffStatLabel()->fullText(), QString::fromStdString(stat));
    EXPECT_FALSE(section->cleanLabel()->isVisibleTo(view));
    const auto findings = section->findingsList()->shownLabels();
    // Stops the test before the list is indexed if the number of findings is wrong.
    ASSERT_EQ(findings.size(), 2u);
    EXPECT_EQ(findings[0]->label()->fullText(), "Secret-shaped <b>value</b> in config.ts") << "verbatim, plain";
    EXPECT_EQ(findings[1]->tint(), Tint::orange);
}

TEST_F(WorkspaceOrchestrationTest, TheAgentPickersOfferTheModelBackedRolesAndWriteOnlyWhatTheUserPicks) {
    auto* section = view->externalAgents();
    EXPECT_TRUE(section->emptyText()->isVisibleTo(view));
    EXPECT_FALSE(section->startButton()->isEnabled());
    std::vector<std::string> roles;
    for (const auto& option : section->rolePicker()->options()) roles.push_back(option.value.toString().toStdString());
    EXPECT_EQ(roles, (std::vector<std::string>{"chief", "planner", "implementer", "reviewer", "specialist"}));
    EXPECT_EQ(section->rolePicker()->currentValue().toString(), "implementer");

    auto* model = section->modelPicker();
    // Entry 0 is the automatic choice, so at least two entries are needed for the picks of entry 1
    // below to reach a real target.
    ASSERT_GE(model->options().size(), 2u) << "the implementer has compatible targets";
    EXPECT_EQ(model->options()[0].title, "Role default / Auto");
    EXPECT_EQ(model->currentValue().toString(), QString::fromLatin1(ModelPickerOptions::automaticTag.data()));

    // Qt emits activated() when a user chooses an entry, not when code calls setCurrentIndex(), so
    // the signal is sent by hand. That difference lets the picker be refilled without a write to
    // the hub.
    const auto pick = [](WorkbenchPicker& picker, int index) {
        picker.comboBox()->setCurrentIndex(index);
        emit picker.comboBox()->activated(index);
    };
    pick(*model, 1);
    const auto target = model->options()[1].value.toString().toStdString();
    EXPECT_EQ(hub().state().newAgentModelTargetID, target);
    // A role change refills the model picker and keeps the stored target; a refresh writes nothing.
    pick(*section->rolePicker(), 3);
    settle();
    EXPECT_EQ(hub().state().newAgentRole, AgentRole::reviewer);
    EXPECT_EQ(hub().state().newAgentModelTargetID, target);
    // No entry carries this id, so the refill cannot select it; the hub must keep it all the same,
    // since nobody picked anything else.
    hub().set<WorkbenchField::newAgentModelTargetID>(std::string("no-such-target"));
    settle();
    EXPECT_EQ(hub().state().newAgentModelTargetID, "no-such-target") << "the refill chose nothing for the hub";
    // Picking the automatic entry empties the stored target, so the hub holds no value rather than
    // the tag the picker uses.
    pick(*model, 0);
    EXPECT_EQ(hub().state().newAgentModelTargetID, std::nullopt) << "the automatic tag is never stored";

    test::storeResearch(hub(), true);
    settle();
    EXPECT_TRUE(section->startButton()->isEnabled());
}

}  // namespace
}  // namespace tolvarine
