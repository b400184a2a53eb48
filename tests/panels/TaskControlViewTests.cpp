// The task control and capability research panels against the real hub: the three enable levels of the ten
// buttons, the progress cell, the grid's columns at narrow widths, the prompt editor bound to the hub, the
// research's three states, its counts and bounded candidate list, approval and staleness, the status rows'
// breakpoint, and free-form text under Chinese.
#include "EventCount.hpp"
#include "TaskFlowRecords.hpp"

#include "interface/StatusRow.hpp"
#include "interface/WorkbenchButton.hpp"
#include "interface/WorkbenchText.hpp"
#include "interface/WorkbenchTextField.hpp"
#include "panels/AdaptiveGridLayout.hpp"
#include "panels/BusyIndicator.hpp"
#include "panels/ElidingLabel.hpp"
#include "panels/TaskCapabilityPreflightView.hpp"
#include "panels/TaskControlView.hpp"

#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace tolvarine {
namespace {

using test::PanelWorld;

// These tests drive two real panels that share one hub. A test writes hub fields, or clicks and
// types in a widget, lets the pending events run, then reads the result back from the widgets or
// the hub. That middle step matters, since the panels are read only after the event loop has had a
// turn. The stored research is the state common to both: the research panel displays and approves
// it, and the control panel's buttons are gated by it together with the prompt and the busy flag.
class TaskFlowPanelsTest : public testing::Test {
protected:
    TaskFlowPanelsTest()
        : control(new TaskControlView(hub(), &world.window)),
          research(new TaskCapabilityPreflightView(hub(), &world.window)) {
        world.window.resize(900, 1400);
        world.window.show();
        test::processPendingEvents();
    }
    WorkbenchViewModel& hub() { return *world.viewModel; }
    // Writes the prompt straight to the hub, past the editor, and runs the events so that widgets
    // read afterwards have followed it.
    void setPrompt(const std::string& prompt) {
        hub().set<WorkbenchField::taskPrompt>(prompt);
        test::processPendingEvents();
    }
    /// The enable state of the ten buttons, "1" for enabled, in order.
    std::string enabledButtons() const {
        // The position in the string is the button's place in buttons(): "1000000001" means that
        // only the first and the tenth are enabled.
        std::string states;
        for (const auto* button : control->buttons()) states += button->isEnabled() ? '1' : '0';
        return states;
    }

    // Must stay declared before the two panels: members are initialized in declaration order, and
    // both panels are built from this world's hub and window.
    PanelWorld world;
    TaskControlView* control;
    TaskCapabilityPreflightView* research;
};

TEST_F(TaskFlowPanelsTest, ButtonsAreEnabledAtTheirGatesLevel) {
    struct Case {
        const char* name;
        std::string prompt;
        enum { none, unapproved, incomplete, approved } research;
        bool busy;
        // Research, Context, Run Codex, Run Claude, Verify, Harness, Split, Run Slices, Chief, Capabilities.
        std::string enabled;
    };
    // Read down the strings, the gates add up. Capabilities needs only an idle hub, and Research
    // also a prompt that is more than whitespace. Context, Split and Chief need research matching
    // the prompt, and the other five need it approved. Being busy turns off all ten, whatever the
    // research.
    const std::vector<Case> cases{
        {"blank prompt, no research", " \n \t\n", Case::none, false, "0000000001"},
        {"no research", "Fix the retry loop", Case::none, false, "1000000001"},
        {"matching, online failed", "Fix the retry loop", Case::unapproved, false, "1100001011"},
        {"matching, scan incomplete", "Fix the retry loop", Case::incomplete, false, "1100001011"},
        {"approved", "Fix the retry loop", Case::approved, false, "1111111111"},
        {"approved but busy", "Fix the retry loop", Case::approved, true, "0000000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one hub, so the busy flag and the research of the case before are
        // cleared first; otherwise the "no research" row would depend on its place in the table.
        hub().set<WorkbenchField::isBusy>(false);
        hub().set<WorkbenchField::taskCapabilityPreflight>(std::nullopt);
        // The prompt goes in before the research: storeResearch is given no prompt, and these
        // cases need the two to match.
        setPrompt(c.prompt);
        if (c.research == Case::unapproved) {
            // The approval argument is true here and in the incomplete case as well, yet the
            // expected string keeps the five run-level buttons off: approval does not count while
            // the online part failed or the scan is incomplete.
            test::storeResearch(hub(), true, LocalCapabilityScanStatus::complete,
                                CapabilityPreflightOnlineStatus::failed);
        } else if (c.research == Case::incomplete) {
            test::storeResearch(hub(), true, LocalCapabilityScanStatus::incomplete);
        } else if (c.research == Case::approved) {
            test::storeResearch(hub(), true);
        }
        // Set last, so the final two rows differ in this flag alone.
        hub().set<WorkbenchField::isBusy>(c.busy);
        test::processPendingEvents();
        EXPECT_EQ(enabledButtons(), c.enabled);
        // The progress cell is the eleventh, there only while busy.
        EXPECT_EQ(control->progress()->isActive(), c.busy);
        // Index 10 is the eleventh cell, counted from zero. It is checked in idle cases too: the
        // cell keeps its place in the grid and only its activity changes.
        EXPECT_EQ(control->grid()->indexOf(control->progress()), 10);
    }
}

// The style animates the progress cell while the work goes on; once it ends, nothing wakes the window for the
// blank cell (it stays on screen), and the next work animates it again.
TEST_F(TaskFlowPanelsTest, TheProgressCellAnimatesOnlyWhileBusy) {
    test::EventCount frames(QEvent::StyleAnimationUpdate);
    // Every animation frame of the application: the cell's bar is made anew for each piece of work.
    QCoreApplication::instance()->installEventFilter(&frames);
    // The second busy round shows that the animation starts again after a rest, not just the first
    // time.
    for (const bool busy : {true, false, true}) {
        SCOPED_TRACE(busy ? "busy" : "at rest");
        hub().set<WorkbenchField::isBusy>(busy);
        test::processPendingEvents();
        // Zeroed after the events have run, so frames left from the previous state are not counted
        // against this one.
        frames.count = 0;
        if (busy) {
            // Returns at the first frame, so the 5000 ms is only a ceiling. The absence of frames
            // cannot be waited for that way, so the branch at rest sits out its full 300 ms.
            EXPECT_TRUE(QTest::qWaitFor([&] { return frames.count > 0; }, 5000));
        } else {
            QTest::qWait(300);
            EXPECT_EQ(frames.count, 0);
        }
        EXPECT_TRUE(control->progress()->isVisible());
    }
    QCoreApplication::instance()->removeEventFilter(&frames);
}

// Approval holds for the prompt that was researched: one more letter takes the buttons from all
// ten back to the two that need no matching research.
TEST_F(TaskFlowPanelsTest, EditingTheApprovedPromptMakesTheResearchOutdated) {
    setPrompt("Fix the retry loop");
    test::storeResearch(hub(), true);
    EXPECT_EQ(enabledButtons(), "1111111111");
    EXPECT_EQ(test::shownValue(*research->currentTaskRow()), "Matched");
    EXPECT_EQ(research->approveButton()->source(), "Research Approved");
    EXPECT_FALSE(research->approveButton()->isEnabled());

    // One character typed into the editor reaches the hub at once.
    auto* editor = qobject_cast<QPlainTextEdit*>(control->promptEditor()->editor());
    editor->setFocus();
    // With the cursor at the end the key appends, turning "loop" into "loops"; elsewhere it would
    // split the text and the exact comparison below would fail.
    editor->moveCursor(QTextCursor::End);
    QTest::keyClick(editor, Qt::Key_S);
    test::processPendingEvents();
    EXPECT_EQ(hub().state().taskPrompt, "Fix the retry loops");
    EXPECT_EQ(enabledButtons(), "1000000001");
    EXPECT_EQ(test::shownValue(*research->currentTaskRow()), "Outdated");
    EXPECT_EQ(research->approveButton()->source(), "Use Findings");
    EXPECT_FALSE(research->approveButton()->isEnabled());
    EXPECT_TRUE(research->researchAgainButton()->isEnabled());
    // The refresh did not move the cursor.
    EXPECT_EQ(editor->textCursor().position(), editor->toPlainText().size());
}

TEST_F(TaskFlowPanelsTest, UseFindingsApprovesAMatchingCompleteResearch) {
    setPrompt("Fix the retry loop");
    test::storeResearch(hub(), false);
    EXPECT_EQ(research->approveButton()->source(), "Use Findings");
    // Asserted rather than expected, because click() does nothing on a disabled button and the
    // checks after it would then fail for a misleading reason.
    ASSERT_TRUE(research->approveButton()->isEnabled());
    research->approveButton()->click();
    test::processPendingEvents();
    // Read from the pipeline as well as from the widgets, so a button that merely changed its
    // caption would not pass.
    EXPECT_TRUE(hub().pipeline().taskExecutionApproved());
    EXPECT_EQ(research->approveButton()->source(), "Research Approved");
    EXPECT_FALSE(research->approveButton()->isEnabled());
    EXPECT_EQ(enabledButtons(), "1111111111");
}

TEST_F(TaskFlowPanelsTest, TheGridWrapsRatherThanShrinkAColumnBelow128) {
    // At 100 a single column still has to be 128 wide, more than the room given. At 300 three
    // columns would need at least 384, so no more than two can stand side by side. At 900 the
    // upper bound of 176 is the one that matters.
    for (const int width : {100, 200, 300, 500, 900}) {
        SCOPED_TRACE(width);
        const auto columns = control->grid()->columns(width, 128, 176, 8);
        EXPECT_GE(columns.width, 128);
        EXPECT_LE(columns.width, 176);
    }
    // The same rule on the laid-out buttons, not just on the calculated columns.
    world.window.resize(320, 1400);
    test::processPendingEvents();
    for (const auto* button : control->buttons()) EXPECT_GE(button->width(), 128);
}

TEST_F(TaskFlowPanelsTest, ResearchShowsOneOfItsThreeStates) {
    // isVisibleTo asks whether the widget would show if the panel did, so the answer does not
    // depend on the window.
    EXPECT_TRUE(research->emptyState()->isVisibleTo(research));
    EXPECT_FALSE(research->resultState()->isVisibleTo(research));
    EXPECT_FALSE(research->runningState()->isVisibleTo(research));
    setPrompt("Fix the retry loop");
    test::storeResearch(hub(), false);
    EXPECT_TRUE(research->resultState()->isVisibleTo(research));
    EXPECT_FALSE(research->emptyState()->isVisibleTo(research));
    // Running hides an earlier result with its buttons.
    hub().set<WorkbenchField::isTaskCapabilityPreflightRunning>(true);
    test::processPendingEvents();
    EXPECT_TRUE(research->runningState()->isVisibleTo(research));
    EXPECT_FALSE(research->resultState()->isVisibleTo(research));
    EXPECT_FALSE(research->approveButton()->isVisibleTo(research));
}

TEST_F(TaskFlowPanelsTest, ResearchCountsEveryCandidateAndListsTheFirst8) {
    setPrompt("Fix the retry loop");
    std::vector<CapabilityCandidate> candidates;
    for (int index = 1; index <= 12; ++index) {
        candidates.push_back({"skill-" + std::to_string(index), "Retries things", CapabilityCandidateKind::skill,
                              CapabilityCandidateSource::codex, "/skills/" + std::to_string(index), 1});
    }
    test::storeResearch(hub(), false, LocalCapabilityScanStatus::complete, CapabilityPreflightOnlineStatus::succeeded,
                        candidates);
    // The count comes from all twelve candidates, while the list below stops at eight.
    EXPECT_EQ(test::shownValue(*research->matchesRow()), "12");
    EXPECT_EQ(test::shownValue(*research->onlineRow()), "Completed");
    const auto rows = research->candidateRows();
    // Asserted, since rows[0] is read next and must exist.
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_EQ(rows[0]->findChild<ElidingLabel*>("name")->fullText(), "skill-1");
    EXPECT_EQ(rows[0]->findChild<ElidingLabel*>("detail")->fullText(), "Codex \u00B7 Retries things");
    EXPECT_FALSE(research->noCandidatesText()->isVisibleTo(research));
    EXPECT_FALSE(research->incompleteWarning()->isVisibleTo(research));
}

TEST_F(TaskFlowPanelsTest, AnIncompleteScanWarnsAndLocksApprovalWithoutTheNoCandidatesText) {
    setPrompt("Fix the retry loop");
    test::storeResearch(hub(), false, LocalCapabilityScanStatus::incomplete);
    EXPECT_TRUE(research->incompleteWarning()->isVisibleTo(research));
    // No candidates were stored here either, but an unfinished scan cannot claim that there are
    // none, so the warning stands in place of that text.
    EXPECT_FALSE(research->noCandidatesText()->isVisibleTo(research));
    EXPECT_FALSE(research->candidateList()->isVisibleTo(research));
    EXPECT_FALSE(research->approveButton()->isEnabled());
    // A complete scan with no candidates says so; a failed online research locks approval too.
    test::storeResearch(hub(), false, LocalCapabilityScanStatus::complete, CapabilityPreflightOnlineStatus::failed);
    EXPECT_TRUE(research->noCandidatesText()->isVisibleTo(research));
    EXPECT_EQ(test::shownValue(*research->onlineRow()), "Failed");
    EXPECT_FALSE(research->approveButton()->isEnabled());
    EXPECT_EQ(research->onlineSummary()->text(), "Official documentation reachable; retry skills reviewed.");
}

TEST_F(TaskFlowPanelsTest, StatusRowsStandInOneRowFrom720Points) {
    using Arrangement = TaskCapabilityResearchStatusLayout::Arrangement;
    // The breakpoint includes 720 itself and is not rounded: 719.5 still stacks. NaN compares
    // false with everything, so it must end up stacked too, as must a width of 0, with its single
    // column.
    EXPECT_EQ(TaskCapabilityResearchStatusLayout::forWidth(720.0).arrangement, Arrangement::inline_);
    EXPECT_EQ(TaskCapabilityResearchStatusLayout::forWidth(720.0).statusColumns, 4);
    EXPECT_EQ(TaskCapabilityResearchStatusLayout::forWidth(719.5).arrangement, Arrangement::stacked);
    EXPECT_EQ(TaskCapabilityResearchStatusLayout::forWidth(std::nan("")).arrangement, Arrangement::stacked);
    EXPECT_EQ(TaskCapabilityResearchStatusLayout::forWidth(0).statusColumns, 1);

    setPrompt("Fix the retry loop");
    test::storeResearch(hub(), false);
    // Given by hand, so the arrangement is tested apart from the window's own 900.
    research->setAvailableContentWidth(720);
    test::processPendingEvents();
    // Equal y means that the two rows share a line. Once stacked, the online row stands above the
    // current task row.
    EXPECT_EQ(research->onlineRow()->y(), research->currentTaskRow()->y());
    research->setAvailableContentWidth(719.5);
    test::processPendingEvents();
    EXPECT_LT(research->onlineRow()->y(), research->currentTaskRow()->y());
}

TEST_F(TaskFlowPanelsTest, UnderChineseACandidatesOwnTextsAreShownAsWritten) {
    world.setLocale("zh-Hans");
    setPrompt("Fix the retry loop");
    const std::string summary = "Retry requires backoff; Nothing changed: clean.";
    test::storeResearch(hub(), false, LocalCapabilityScanStatus::complete, CapabilityPreflightOnlineStatus::succeeded,
                        {{"retry requires care", summary, CapabilityCandidateKind::plugin,
                          CapabilityCandidateSource::project, "/p", 1}});
    const auto rows = research->candidateRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->findChild<ElidingLabel*>("name")->fullText(), "retry requires care");
    // Only the source is translated.
    EXPECT_EQ(rows[0]->findChild<ElidingLabel*>("detail")->fullText(),
              translatedText(*research, "Project") + QString::fromUtf8(" \u00B7 ") + QString::fromStdString(summary));
    // Guards the comparison above: if "Project" had no Chinese text, that check would pass without
    // anything being translated.
    EXPECT_NE(translatedText(*research, "Project"), QStringLiteral("Project"));
    EXPECT_EQ(control->buttons()[0]->text(), translatedText(*control, "Research"));
    // The online answer as written; the research's own line where it could not run reads in Chinese around the
    // launcher's reason.
    const auto* online = research->findChild<QLabel*>(QStringLiteral("onlineSummary"));
    // The label is looked up once and read again after the second research is stored, so it must
    // exist here and be updated in place.
    ASSERT_NE(online, nullptr);
    EXPECT_EQ(online->text(), QStringLiteral("Official documentation reachable; retry skills reviewed."));
    test::storeResearch(hub(), false, LocalCapabilityScanStatus::complete, CapabilityPreflightOnlineStatus::unavailable,
                        {}, "Online capability research was unavailable: Could not launch /opt/codex");
    // Only the sentence up to the colon is translated; the reason after it stays exactly as
    // stored.
    EXPECT_EQ(online->text(), QStringLiteral("联网能力调研不可用：Could not launch /opt/codex"));
}

}  // namespace
}  // namespace tolvarine
