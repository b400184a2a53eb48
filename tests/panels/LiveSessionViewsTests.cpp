// The live Codex and Claude Code panels against the real hub: their rows and buttons before, during and after
// a turn, the newest 16 entries of a transcript, rows kept while a turn streams, and agents' text shown as
// written under Chinese.
#include "TaskFlowRecords.hpp"

#include "interface/StatusRow.hpp"
#include "interface/WorkbenchButton.hpp"
#include "interface/WorkbenchText.hpp"
#include "panels/BusyIndicator.hpp"
#include "panels/ElidingLabel.hpp"
#include "panels/LiveClaudeCodeSessionView.hpp"
#include "panels/LiveCodexSessionView.hpp"
#include "panels/TranscriptEntryList.hpp"

#include <QLabel>

#include <gtest/gtest.h>

namespace tolvarine {
namespace {

using test::PanelWorld;

// Reads the texts in the order of rows(). The strings are copies, so the result stays valid when
// the list later changes its rows.
std::vector<std::string> shownTexts(const TranscriptEntryList& list) {
    std::vector<std::string> texts;
    for (const auto* row : list.rows()) texts.push_back(row->text()->text().toStdString());
    return texts;
}

// GoogleTest builds a new fixture for each test, so every test starts with its own world and no
// transcript or flag leaks from one to the next. Both panels share one hub and one window; a write
// to the hub can reach either of them.
class LiveSessionViewsTest : public testing::Test {
protected:
    LiveSessionViewsTest()
        : codex(new LiveCodexSessionView(hub(), &world.window)),
          claude(new LiveClaudeCodeSessionView(hub(), &world.window)) {
        // The window is shown and the pending events handled before a test body starts, so the
        // first checks meet panels that have settled.
        world.window.show();
        test::processPendingEvents();
    }
    WorkbenchViewModel& hub() { return *world.viewModel; }
    // Handles the pending events after the write, so whatever the change has queued is done before
    // the caller reads a widget. Tests that write a field directly make the same call themselves.
    void setPrompt(const std::string& prompt) {
        hub().set<WorkbenchField::taskPrompt>(prompt);
        test::processPendingEvents();
    }

    // Must stay declared before the two panels: members are built in declaration order, and hub(),
    // called in the panels' initializers, reads world.viewModel.
    PanelWorld world;
    LiveCodexSessionView* codex;
    LiveClaudeCodeSessionView* claude;
};

// Writes nothing to the hub, so this is the untouched state. A missing identifier or cost shows as
// an em dash, while the count of turns shows as 0.
TEST_F(LiveSessionViewsTest, BeforeAnyTurnShowsNotStartedDashesAndTheEmptyTexts) {
    EXPECT_EQ(test::shownValue(*codex->statusRow()), "not started");
    EXPECT_EQ(test::shownValue(*codex->threadRow()), "\u2014");
    EXPECT_EQ(test::shownValue(*codex->turnRow()), "\u2014");
    EXPECT_EQ(test::shownValue(*claude->statusRow()), "not started");
    EXPECT_EQ(test::shownValue(*claude->sessionRow()), "\u2014");
    EXPECT_EQ(test::shownValue(*claude->turnsRow()), "0");
    EXPECT_EQ(test::shownValue(*claude->costRow()), "\u2014");
    // isVisibleTo() asks about visibility relative to the panel, so the answer does not depend on
    // whether the panel itself is on screen.
    EXPECT_TRUE(codex->transcript()->emptyText()->isVisibleTo(codex));
    EXPECT_TRUE(claude->transcript()->emptyText()->isVisibleTo(claude));
    EXPECT_FALSE(codex->cancelButton()->isEnabled());
    EXPECT_FALSE(claude->cancelButton()->isEnabled());
    EXPECT_FALSE(codex->progress()->isActive());
}

// Runs all cases in one world, so each pass has to overwrite what the previous one left. Run Live
// needs a prompt that is not blank, an approval and an idle hub; a new Claude session needs only
// the prompt and the idle hub.
TEST_F(LiveSessionViewsTest, ButtonsFollowTheirRules) {
    struct Case {
        // More than a label: a name that starts with "blank" makes the loop replace the prompt
        // after the research is stored. Renaming that case would drop the step.
        const char* name;
        std::string prompt;
        bool research;
        // Read only when research is true; without research there is nothing to approve.
        bool approve;
        bool busy;
        // The last two fields are the expected states of the buttons; the ones before them are the
        // input.
        bool runLive;
        bool newClaude;
    };
    const std::vector<Case> cases{
        {"blank prompt, approved", "Fix the retry loop", true, true, false, false, false},
        {"not approved", "Fix the retry loop", true, false, false, false, true},
        {"no research", "Fix the retry loop", false, false, false, false, true},
        {"approved and idle", "Fix the retry loop", true, true, false, true, true},
        {"approved and busy", "Fix the retry loop", true, true, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setPrompt(c.prompt);
        // Clears the research of the previous case. Without this, "no research" would run with the
        // unapproved research that "not approved" left behind.
        hub().set<WorkbenchField::taskCapabilityPreflight>(std::nullopt);
        if (c.research) test::storeResearch(hub(), c.approve);
        // A prompt of spaces and newlines after the research: the approval counts for the trimmed prompt.
        if (std::string(c.name).starts_with("blank")) setPrompt(" \n\t \n");
        // Comes after the research is stored, so the next case prepares its state under the flag
        // of this one. Only the last case sets it to true; a case added after that would start its
        // preparation busy.
        hub().set<WorkbenchField::isBusy>(c.busy);
        test::processPendingEvents();
        EXPECT_EQ(codex->runButton()->isEnabled(), c.runLive);
        EXPECT_EQ(claude->newButton()->isEnabled(), c.newClaude);
        // Nothing to resume without a transcript.
        EXPECT_FALSE(claude->resumeButton()->isEnabled());
    }
}

// Each half sets the busy flag so that a button following it would give the wrong answer: first a
// turn runs while the hub is not busy, then the hub is busy while Codex is idle.
TEST_F(LiveSessionViewsTest, CancelAndProgressFollowTheRunningFlagsAloneNotTheBusyFlag) {
    hub().set<WorkbenchField::isAppServerRunning>(true);
    hub().set<WorkbenchField::isBusy>(false);
    test::processPendingEvents();
    EXPECT_TRUE(codex->cancelButton()->isEnabled());
    EXPECT_TRUE(codex->progress()->isActive());
    EXPECT_FALSE(claude->cancelButton()->isEnabled());
    // Swaps the roles within one world, so this also checks that the Codex cancel button goes back
    // to disabled after its turn, although the busy flag is now true.
    hub().set<WorkbenchField::isAppServerRunning>(false);
    hub().set<WorkbenchField::isClaudeCodeRunning>(true);
    hub().set<WorkbenchField::isBusy>(true);
    test::processPendingEvents();
    EXPECT_FALSE(codex->cancelButton()->isEnabled());
    EXPECT_TRUE(claude->cancelButton()->isEnabled());
    EXPECT_TRUE(claude->progress()->isActive());
}

TEST_F(LiveSessionViewsTest, CodexShowsStatusShortIdentifiersAndTheLast16Entries) {
    auto transcript = CodexAppServerTranscript::newSession(hub().state().taskRun.id, test::hubTestTime);
    transcript.status = CodexAppServerTranscriptStatus::running;
    // Longer than the row shows: "thr_0123456789" is cut to its first eight characters,
    // "thr_0123". The turn identifier "t_abc" has five and appears whole.
    transcript.threadID = "thr_0123456789";
    transcript.turnID = "t_abc";
    hub().set<WorkbenchField::appServerTranscript>(transcript);
    test::processPendingEvents();
    // A transcript without entries: its status, and the empty text.
    EXPECT_EQ(test::shownValue(*codex->statusRow()), "running");
    EXPECT_EQ(test::shownValue(*codex->threadRow()), "thr_0123");
    EXPECT_EQ(test::shownValue(*codex->turnRow()), "t_abc");
    EXPECT_TRUE(codex->transcript()->emptyText()->isVisibleTo(codex));

    // An empty identifier is shown like a missing one, as an em dash.
    transcript.threadID = "";
    // The kinds alternate over the entries, beginning with the first in the list, and the texts
    // count from "entry 1".
    transcript.entries = test::numberedEntries<CodexAppServerTranscriptEntry>(
        40, std::vector{CodexAppServerTranscriptEntryKind::assistant, CodexAppServerTranscriptEntryKind::system});
    hub().set<WorkbenchField::appServerTranscript>(transcript);
    test::processPendingEvents();
    EXPECT_EQ(test::shownValue(*codex->threadRow()), "\u2014");
    EXPECT_FALSE(codex->transcript()->emptyText()->isVisibleTo(codex));
    const auto texts = shownTexts(*codex->transcript());
    // Of 40 entries the first 40 - 16 = 24 are left out, so the list begins at "entry 25". The
    // assertion stops the test here if the count is wrong, because the lines below index the rows.
    ASSERT_EQ(texts.size(), 16u);
    EXPECT_EQ(texts.front(), "entry 25");
    EXPECT_EQ(texts.back(), "entry 40");
    const auto rows = codex->transcript()->rows();
    // Entry 25 is assistant (odd), 26 system: the system text is secondary.
    EXPECT_EQ(rows[0]->kind()->source(), "assistant");
    EXPECT_FALSE(rows[0]->isSecondary());
    EXPECT_EQ(rows[1]->kind()->source(), "system");
    EXPECT_TRUE(rows[1]->isSecondary());
}

TEST_F(LiveSessionViewsTest, AStreamingTurnAppendsRowsAndSetsOnlyTheTextThatGrew) {
    auto transcript = CodexAppServerTranscript::newSession(hub().state().taskRun.id, test::hubTestTime);
    transcript.entries = test::numberedEntries<CodexAppServerTranscriptEntry>(
        16, std::vector{CodexAppServerTranscriptEntryKind::assistant});
    hub().set<WorkbenchField::appServerTranscript>(transcript);
    test::processPendingEvents();
    // These are pointers to the row widgets, so comparing them later tells whether the same
    // widgets are still in use, not just whether they look alike.
    const auto before = codex->transcript()->rows();

    // Only the text of the last entry changes; the entry keeps its identity, as when a streamed
    // answer grows.
    transcript.entries.back().text += " and more";
    hub().set<WorkbenchField::appServerTranscript>(transcript);
    test::processPendingEvents();
    auto after = codex->transcript()->rows();
    EXPECT_EQ(after, before);
    // One update is the text set when the row was built. The loop leaves out the last row, whose
    // count is 2: once for "entry 16" and once for the longer text.
    for (std::size_t index = 0; index + 1 < after.size(); ++index) EXPECT_EQ(after[index]->textUpdates(), 1);
    EXPECT_EQ(after.back()->textUpdates(), 2);
    EXPECT_EQ(after.back()->text()->text().toStdString(), "entry 16 and more");

    // One more entry: the oldest row goes, the others stay as they are.
    transcript.entries.push_back(test::numberedEntries<CodexAppServerTranscriptEntry>(
        1, std::vector{CodexAppServerTranscriptEntryKind::plan})[0]);
    // The transcript now has 17 entries, so the window moves on by one. The added entry is
    // numbered from 1 again, which is why the check below recognises it by its kind and not by its
    // text.
    hub().set<WorkbenchField::appServerTranscript>(transcript);
    test::processPendingEvents();
    after = codex->transcript()->rows();
    ASSERT_EQ(after.size(), 16u);
    // Compares before[1..15] with after[0..14]. The first old row is skipped and no old pointer is
    // dereferenced, since that widget may be gone. The size check above guarantees that the range
    // in after is long enough.
    EXPECT_TRUE(std::equal(before.begin() + 1, before.end(), after.begin()));
    EXPECT_EQ(after.back()->kind()->source(), "plan");
}

TEST_F(LiveSessionViewsTest, ANewTranscriptShowsItsOwnEntriesAndStylesInTheRowsAlreadyBuilt) {
    auto transcript = CodexAppServerTranscript::newSession(hub().state().taskRun.id, test::hubTestTime);
    transcript.entries = test::numberedEntries<CodexAppServerTranscriptEntry>(
        16, std::vector{CodexAppServerTranscriptEntryKind::assistant, CodexAppServerTranscriptEntryKind::system});
    hub().set<WorkbenchField::appServerTranscript>(transcript);
    test::processPendingEvents();
    // The list's own text colour serves as the reference for a primary row.
    const QColor plain = codex->transcript()->palette().color(QPalette::WindowText);

    // Another session: new ids, the kinds shifted by one, fewer entries.
    auto next = CodexAppServerTranscript::newSession(hub().state().taskRun.id, test::hubTestTime);
    // With the kinds swapped, each position changes its style: row 0 was an assistant's and
    // becomes a system row. One entry fewer than before means that a row also has to go.
    next.entries = test::numberedEntries<CodexAppServerTranscriptEntry>(
        15, std::vector{CodexAppServerTranscriptEntryKind::system, CodexAppServerTranscriptEntryKind::assistant});
    // The prefix makes a text left over from the first transcript visible: "entry 3" would not
    // equal "next entry 3".
    for (auto& entry : next.entries) entry.text = "next " + entry.text;
    hub().set<WorkbenchField::appServerTranscript>(next);
    test::processPendingEvents();
    const auto rows = codex->transcript()->rows();
    ASSERT_EQ(rows.size(), 15u);
    for (std::size_t index = 0; index < rows.size(); ++index) {
        const auto& entry = next.entries[index];
        const bool secondary = entry.kind == CodexAppServerTranscriptEntryKind::system;
        EXPECT_EQ(rows[index]->text()->text().toStdString(), entry.text);
        EXPECT_EQ(rows[index]->kind()->source(), enumName(entry.kind));
        EXPECT_EQ(rows[index]->isSecondary(), secondary);
        // Checks both directions: a secondary row must differ from the reference colour, and a row
        // that was secondary before must have returned to it.
        EXPECT_EQ(rows[index]->text()->palette().color(QPalette::WindowText) == plain, !secondary) << index;
    }
}

TEST_F(LiveSessionViewsTest, ClaudeShowsTurnsCostInAnyLocaleAndTheLast16Entries) {
    // A default-constructed QLocale takes the current default, so this has to come before
    // setDefault() to hold the value to restore.
    const QLocale previous;
    QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
    // Sets the window's locale as well, since a widget's own locale is separate from the default.
    // German formatting would give "12.345" and "1,5000", so the plain "12345" and "$1.5000"
    // expected below show that neither is used.
    world.window.setLocale(QLocale(QStringLiteral("de_DE")));
    ClaudeCodeSessionTranscript transcript;
    transcript.id = Uuid::random();
    transcript.projectPath = hub().state().selectedProjectPath;
    transcript.status = ClaudeCodeSessionStatus::completed;
    transcript.sessionID = "sess1";
    transcript.runCount = 12345;
    transcript.totalCostUSD = 1.5;
    transcript.entries = test::numberedEntries<ClaudeCodeSessionTranscriptEntry>(
        17, std::vector{ClaudeCodeSessionTranscriptEntryKind::assistant, ClaudeCodeSessionTranscriptEntryKind::tool});
    hub().set<WorkbenchField::claudeCodeTranscript>(transcript);
    test::processPendingEvents();
    // Restored before the checks, because the default belongs to the whole process and a failing
    // ASSERT returns from the test at once. The window keeps its German locale; it ends with the
    // fixture.
    QLocale::setDefault(previous);
    EXPECT_EQ(test::shownValue(*claude->statusRow()), "completed");
    EXPECT_EQ(test::shownValue(*claude->sessionRow()), "sess1");
    EXPECT_EQ(test::shownValue(*claude->turnsRow()), "12345");
    EXPECT_EQ(test::shownValue(*claude->costRow()), "$1.5000");
    const auto rows = claude->transcript()->rows();
    // Of 17 entries one is left out, so the first row is entry 2, which takes the second kind of
    // the list.
    ASSERT_EQ(rows.size(), 16u);
    EXPECT_EQ(rows.front()->text()->text().toStdString(), "entry 2");
    // Entry 2 is a tool entry (secondary), entry 3 an assistant's (primary).
    EXPECT_TRUE(rows[0]->isSecondary());
    EXPECT_FALSE(rows[1]->isSecondary());

    transcript.sessionID = "";
    transcript.totalCostUSD.reset();
    hub().set<WorkbenchField::claudeCodeTranscript>(transcript);
    test::processPendingEvents();
    EXPECT_EQ(test::shownValue(*claude->sessionRow()), "\u2014");
    EXPECT_EQ(test::shownValue(*claude->costRow()), "\u2014");
}

// Builds a session that can be resumed but leaves the research unapproved, then approves it as the
// only change between the two checks of the resume button.
TEST_F(LiveSessionViewsTest, ResumeNeedsApprovalAndAResumableSessionWhileNewDoesNotAskForApproval) {
    setPrompt("Fix the retry loop");
    ClaudeCodeSessionTranscript transcript;
    transcript.id = Uuid::random();
    transcript.projectPath = TaskCapabilityPreflight::resolvedProjectPath(hub().state().selectedProjectPath);
    transcript.status = ClaudeCodeSessionStatus::completed;
    transcript.sessionID = "11111111-2222-3333-4444-555555555555";
    transcript.confirmedSessionID = transcript.sessionID;
    transcript.runCount = 1;
    hub().set<WorkbenchField::claudeCodeTranscript>(transcript);
    test::storeResearch(hub(), false);
    // Establishes that the session itself can be resumed, so the disabled button below can only be
    // put down to the missing approval.
    ASSERT_TRUE(hub().agents().canResumeClaudeCodeSession());
    EXPECT_TRUE(claude->newButton()->isEnabled());
    EXPECT_FALSE(claude->resumeButton()->isEnabled());
    hub().pipeline().approveTaskCapabilityPreflight();
    test::processPendingEvents();
    EXPECT_TRUE(claude->resumeButton()->isEnabled());
}

TEST_F(LiveSessionViewsTest, UnderChineseAnAgentsTextIsShownAsWrittenAndTheKindTranslated) {
    // Set before the transcripts arrive, so the rows are built under Chinese.
    world.setLocale("zh-Hans");
    // Ordinary English prose with punctuation; if the panel passed it through translation and
    // changed a single word, the equality checks below would fail.
    const std::string text = "The build requires cmake; Nothing changed: clean.";
    auto codexTranscript = CodexAppServerTranscript::newSession(hub().state().taskRun.id, test::hubTestTime);
    codexTranscript.entries = test::numberedEntries<CodexAppServerTranscriptEntry>(
        1, std::vector{CodexAppServerTranscriptEntryKind::command});
    codexTranscript.entries[0].text = text;
    hub().set<WorkbenchField::appServerTranscript>(codexTranscript);
    ClaudeCodeSessionTranscript claudeTranscript;
    claudeTranscript.entries = test::numberedEntries<ClaudeCodeSessionTranscriptEntry>(
        1, std::vector{ClaudeCodeSessionTranscriptEntryKind::assistant});
    claudeTranscript.entries[0].text = text;
    hub().set<WorkbenchField::claudeCodeTranscript>(claudeTranscript);
    test::processPendingEvents();
    EXPECT_EQ(codex->transcript()->rows().at(0)->text()->text().toStdString(), text);
    EXPECT_EQ(claude->transcript()->rows().at(0)->text()->text().toStdString(), text);
    EXPECT_NE(claude->transcript()->rows().at(0)->kind()->text(), QStringLiteral("assistant"));
    EXPECT_EQ(codex->runButton()->text(), translatedText(*codex, "Run Live"));
    // Needed beside the line above: if the translation were missing, both sides there could be the
    // English text and still match.
    EXPECT_NE(codex->runButton()->text(), QStringLiteral("Run Live"));
}

}  // namespace
}  // namespace tolvarine
