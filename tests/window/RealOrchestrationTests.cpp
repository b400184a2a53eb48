// The orchestration workspace in a real window on an X server: the keyboard reaches every button of the agent
// cards, each worktree confirmation opened from the keyboard is cancelled by Escape with nothing run (a removal
// on a real worktree lists its ignored .env and leaves folder and branch as they were), and closing the window
// while a persistent agent streams leaves no agent process behind.
#include "AgentContent.hpp"
#include "LiveTurnFixtures.hpp"
#include "ProcessWatch.hpp"
#include "TaskFlowRecords.hpp"
#include "WindowWorld.hpp"

#include "foundation/Json.hpp"
#include "interface/WorkbenchButton.hpp"
#include "orchestration/WorktreeLifecycleManager.hpp"
#include "state/AgentSessionController.hpp"
#include "state/WorkbenchServices.hpp"
#include "window/ExternalAgentCard.hpp"
#include "window/ExternalAgentSection.hpp"
#include "window/WorkspaceOrchestrationView.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include "TestPaths.hpp"

namespace tolvarine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class RealOrchestrationTest : public test::WindowFixture {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) {
            GTEST_SKIP() << "needs an X server: the CTest test window_real_display runs it under Xvfb";
        }
        start(true, true);
        view = window().findChild<WorkspaceOrchestrationView*>(QStringLiteral("WorkspaceOrchestrationView"));
        ASSERT_NE(view, nullptr);
        hub().set<WorkbenchField::taskPrompt>("Split the upload module");
        settle();
        test::prepareLiveTurn(hub(), world.project);
        settle();
    }

    /// The visible alert of the workbench, once one is shown.
    static QWidget* shownAlert() {
        QWidget* dialog = nullptr;
        // A dialog that never shows leaves it null, which the caller asserts.
        (void)QTest::qWaitFor(
            [&] {
                for (QWidget* top : QApplication::topLevelWidgets()) {
                    if (top->objectName() == QLatin1String("workbenchAlert") && top->isVisible()) dialog = top;
                }
                return dialog != nullptr;
            },
            10000);
        return dialog;
    }

    WorkspaceOrchestrationView* view = nullptr;
};

TEST_F(RealOrchestrationTest, TheKeyboardReachesTheCardsButtonsAndEscapeCancelsEachWorktreeConfirmation) {
    test::fillAgentContent(hub());
    std::ofstream(fs::path(world.project) / ".gitignore") << ".env\n";
    test::gitOutput(world.project, {"add", ".gitignore"});
    test::gitOutput(world.project, {"-c", "user.name=Window Tester", "-c", "user.email=window@example.invalid",
                                    "commit", "-q", "-m", "ignore"});
    const auto& lifecycle = hub().services().worktreeLifecycle;
    auto removable = lifecycle.create(lifecycle.plan(hub().state().taskRun.id, AgentRole::implementer, world.project));
    ASSERT_EQ(removable.status, ManagedWorktreeStatus::ready) << removable.message;
    std::ofstream(fs::path(removable.path) / ".env") << "TOKEN=local\n";
    auto reviewed = lifecycle.plan(hub().state().taskRun.id, AgentRole::reviewer, world.project);
    reviewed.status = ManagedWorktreeStatus::reviewed;
    reviewed.changedFiles = {"a.cpp"};
    auto committed = lifecycle.plan(hub().state().taskRun.id, AgentRole::planner, world.project);
    committed.status = ManagedWorktreeStatus::committed;
    hub().set<WorkbenchField::managedWorktrees>({removable, reviewed, committed});
    settle();

    // Tab from the first worktree button onwards reaches every enabled button of every agent card.
    std::set<QWidget*> wanted;
    for (auto* card : view->externalAgents()->cards()) {
        for (auto button : {ExternalAgentCard::Button::continueTask, ExternalAgentCard::Button::cancel,
                            ExternalAgentCard::Button::forget, ExternalAgentCard::Button::send}) {
            auto* shown = card->button(button);
            if (shown->isEnabled() && shown->isVisible()) wanted.insert(shown);
        }
    }
    ASSERT_EQ(wanted.size(), 5u) << "cancel; continue, forget and send; forget";
    view->planWorktreesButton()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->planWorktreesButton()->hasFocus(); }, 15000));
    for (int step = 0; step < 600 && !wanted.empty(); ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        wanted.erase(QApplication::focusWidget());
    }
    EXPECT_TRUE(wanted.empty()) << wanted.size() << " buttons were never reached";

    // Each confirmation opened from the keyboard, cancelled by Escape: nothing runs, nothing is lost.
    const std::pair<const ManagedWorktree*, WorktreeCard::Button> actions[] = {
        {&reviewed, WorktreeCard::Button::commit},
        {&committed, WorktreeCard::Button::merge},
        {&removable, WorktreeCard::Button::remove}};
    for (const auto& [worktree, which] : actions) {
        SCOPED_TRACE(std::string(WorktreeCard::title(which)));
        auto* button = view->worktreeCard(worktree->id)->button(which);
        ASSERT_TRUE(button->isEnabled());
        // The keyboard comes back to the main window once the last alert went.
        window().activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
        button->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(QTest::qWaitFor([&] { return button->hasFocus(); }, 15000));
        QTest::keyClick(button, Qt::Key_Space);
        QWidget* dialog = shownAlert();
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        if (which == WorktreeCard::Button::remove) {
            const auto labels = dialog->findChildren<QLabel*>();
            EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel* label) {
                return label->text().contains(QStringLiteral("These ignored files will be deleted:\n  .env"));
            })) << "the removal names what it would delete";
        }
        QWidget* focus = dialog->focusWidget() != nullptr ? dialog->focusWidget() : dialog;
        QTest::keyClick(focus, Qt::Key_Escape);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog->isVisible(); }, 15000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !view->hasPendingAction(); }, 15000));
        settle();
        EXPECT_TRUE(hub().state().worktreeOperationIDs.empty());
    }
    const auto& after = hub().state().managedWorktrees;
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0].status, ManagedWorktreeStatus::ready);
    EXPECT_EQ(after[1].status, ManagedWorktreeStatus::reviewed);
    EXPECT_EQ(after[2].status, ManagedWorktreeStatus::committed);
    EXPECT_TRUE(fs::exists(fs::path(removable.path) / ".env"));
    EXPECT_FALSE(test::gitOutput(world.project, {"branch", "--list", removable.branchName}).empty());
}

TEST_F(RealOrchestrationTest, ClosingTheWindowWhileAnAgentStreamsLeavesNoAgentProcess) {
    // The fake app-server streams deltas for a minute, then waits without ending its turn.
    Json body = Json::array();
    for (int burst = 0; burst < 600; ++burst) {
        for (int delta = 0; delta < 20; ++delta) body.push_back(test::codexDelta("x"));
        body.push_back({{"sleep", 0.1}});
    }
    body.push_back({{"sleep", 300}});
    const auto script = world.hub.directory.write("codex-script.json", json::dump(test::codexTurn(body, Json())));
    const std::string mark = "FAKE_CODEX_LOG=" + world.hub.agentLogPath().string();
    world.hub.directory.writeExecutable("bin/codex",
                                        "#!/bin/sh\nexport " + mark + "\nexec '" + test::supportDirectory() +
                                            "/fake-codex-app-server' --script '" + script.string() + "' \"$@\"\n");

    auto* section = view->externalAgents();
    ASSERT_TRUE(section->startButton()->isEnabled());
    section->startButton()->click();
    // The card runs with an entry as soon as the wrapper script was started, before it made way for the fake (whose
    // environment alone holds the mark): the agent streams once its card shows it running, its words came in, and
    // its process is found.
    std::vector<pid_t> agents;
    const auto streamed = [&] {
        const auto& sessions = hub().state().externalAgentSessions;
        if (sessions.size() != 1) return false;
        const auto& entries = sessions[0].transcript.entries;
        return std::any_of(entries.begin(), entries.end(), [](const CodexAppServerTranscriptEntry& entry) {
            return entry.kind == CodexAppServerTranscriptEntryKind::assistant;
        });
    };
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            const auto cards = section->cards();
            if (cards.size() != 1 || cards[0]->statusText()->source() != "running" || cards[0]->entryLabels().empty() ||
                !streamed())
                return false;
            agents = test::processesWithEnvironmentEntry(mark);
            return !agents.empty();
        },
        60s))
        << "the agent runs; " << hub().state().statusMessage;

    window().close();
    world.stop();
    EXPECT_TRUE(test::waitUntilNoneRuns(agents, 20s));
    EXPECT_TRUE(test::processesWithEnvironmentEntry(mark).empty());
}

}  // namespace
}  // namespace tolvarine
