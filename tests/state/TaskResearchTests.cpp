// The front of the task flow on a real hub: the stage advance, and the capability research run by the
// real preflight runner (the fake Codex program's plugin catalog, the documentation probes answered by a
// loopback server standing in for the official sites), its approval and what it is bound to.
#include "HubTest.hpp"
#include "LoopbackHTTPServer.hpp"
#include "LoopbackRedirectTransport.hpp"

#include "state/TaskPipelineController.hpp"
#include "state/WorkbenchServices.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace tolvarine {
namespace {

using test::CannedHTTPResponse;
using test::HubWorld;
using test::LoopbackHTTPServer;
using test::RecordedHTTPRequest;
namespace fs = std::filesystem;

// Test fixture for the capability research. The test thread starts a research and pumps events,
// while the loopback server answers its probes through a handler that can be held at a gate.
// Holding the gate keeps a research in its running state for as long as a test needs to look at
// it.
class TaskResearchTests : public test::HubTest {
protected:
    void SetUp() override {
        // The transport goes into the world before the base set-up brings up the hub, so the
        // research's probes reach the loopback server.
        world.httpTransport = std::make_shared<test::LoopbackRedirectTransport>(server);
        HubTest::SetUp();
        hub->set<WorkbenchField::taskPrompt>("Fix the upload retry");
    }
    void TearDown() override {
        // A handler still waiting at the gate would otherwise stay there during the tear-down
        // until its own timeout.
        letProbesGo();
        HubTest::TearDown();
    }

    /// Holds every documentation probe until `letProbesGo`.
    void holdProbes() {
        const std::lock_guard lock(m_gateMutex);
        m_held = true;
    }
    void letProbesGo() {
        {
            // The inner scope ends the lock before the notification, so a woken handler does not
            // run straight into a mutex that is still held.
            const std::lock_guard lock(m_gateMutex);
            m_held = false;
        }
        m_gate.notify_all();
    }
    /// The probes answer with this status from now on.
    void answerProbesWith(int status) {
        // The handler reads the status only after the gate has opened, so a probe being held
        // answers with the status set last, not the one in force when it arrived.
        const std::lock_guard lock(m_gateMutex);
        m_status = status;
    }

    /// Runs a research to its end.
    void research() {
        hub->pipeline().prepareTask();
        // A fatal assertion leaves only this helper, not the test that called it, which is why
        // tests check for the result themselves before they read it.
        ASSERT_TRUE(test::processEventsUntil([&] { return !hub->state().isTaskCapabilityPreflightRunning; }));
        // Events still queued when the running flag falls are handled too, so a test reads the
        // state after them.
        test::processPendingEvents();
    }

    // Guards the held flag and the status, which the test thread writes and the server's handler
    // reads. These members stand before the server because its handler uses them: they are built
    // before it and destroyed after it.
    std::mutex m_gateMutex;
    std::condition_variable m_gate;
    bool m_held = false;
    int m_status = 200;
    LoopbackHTTPServer server{[this](const RecordedHTTPRequest&) {
        std::unique_lock lock(m_gateMutex);
        // The result of the wait is ignored: a probe held for 60 seconds answers anyway, so a test
        // that fails to open the gate slows down instead of hanging.
        m_gate.wait_for(lock, std::chrono::seconds(60), [&] { return !m_held; });
        CannedHTTPResponse response;
        response.status = m_status;
        response.reason = m_status == 200 ? "OK" : "Other";
        return response;
    }};
};

TEST_F(TaskResearchTests, ATaskAdvancesOneStageAtATimeAndNeverBack) {
    ASSERT_EQ(hub->state().taskRun.state, TaskRunState::intake);
    // The clock is not shared with a store write that runs meanwhile.
    drainStore();
    world.clock->advance(std::chrono::seconds(30));
    // The target need only lie later than the current stage: the task goes from intake straight to
    // execution, without a stop at plan.
    pipeline().advanceTask(TaskRunState::execution);
    EXPECT_EQ(hub->state().taskRun.state, TaskRunState::execution);
    // The task's time is kept in whole seconds, so the clock's reading is cut the same way before
    // comparing.
    EXPECT_EQ(hub->state().taskRun.updatedAt, wholeSeconds(world.clock->now()));

    // The current stage and the ones before it change nothing, not even the time.
    const auto task = hub->state().taskRun;
    // The clock moves on so that a rewritten update time would show in the comparison of the whole
    // task.
    world.clock->advance(std::chrono::seconds(30));
    for (const auto earlier : {TaskRunState::execution, TaskRunState::plan, TaskRunState::intake}) {
        pipeline().advanceTask(earlier);
        EXPECT_EQ(hub->state().taskRun, task);
    }
    pipeline().advanceTask(TaskRunState::closeout);
    EXPECT_EQ(hub->state().taskRun.state, TaskRunState::closeout);
}

TEST_F(TaskResearchTests, AnApprovedResearchCountsOnlyForThePromptAndProjectItWasMadeFor) {
    EXPECT_FALSE(pipeline().capabilityPreflightMatchesCurrentTask());
    research();
    ASSERT_TRUE(hub->state().taskCapabilityPreflight.has_value());
    EXPECT_EQ(hub->state().statusMessage, "Task research ready; review and approve it before execution");
    // One research makes three requests here; the test that holds the probes counts on this
    // number.
    EXPECT_EQ(server.requests().size(), 3u);
    EXPECT_FALSE(hub->state().isBusy);
    EXPECT_TRUE(pipeline().capabilityPreflightMatchesCurrentTask());
    EXPECT_FALSE(pipeline().taskExecutionApproved());

    pipeline().approveTaskCapabilityPreflight();
    EXPECT_EQ(hub->state().statusMessage, "Task research approved; execution remains an explicit next action");
    EXPECT_TRUE(pipeline().taskExecutionApproved());

    struct Case {
        std::string prompt;
        bool matches;
    };
    // Outer whitespace does not count, but a doubled space inside the prompt does. The last row
    // returns to the first wording and is approved again without a new approval: a mismatch
    // suspends the approval and does not erase it.
    const std::vector<Case> prompts{
        {"  Fix the upload retry \n\t", true},
        {"Fix the  upload retry", false},
        {"Fix the download retry", false},
        {"Fix the upload retry", true},
    };
    for (const auto& [prompt, matches] : prompts) {
        hub->set<WorkbenchField::taskPrompt>(prompt);
        EXPECT_EQ(pipeline().capabilityPreflightMatchesCurrentTask(), matches) << prompt;
        EXPECT_EQ(pipeline().taskExecutionApproved(), matches) << prompt;
    }

    const auto link = (world.directory.path() / "link-to-project").string();
    fs::create_directory_symlink(project, link);
    const auto other = world.makeRepository("other");
    struct Folder {
        std::string path;
        bool matches;
    };
    // Folders are compared by where they lead, not by spelling: the link and the path through the
    // other repository both end at the project. The last row restores the original path, and the
    // approval counts again.
    const std::vector<Folder> folders{
        {link, true},
        {other + "/../project", true},
        {other, false},
        {project, true},
    };
    for (const auto& [path, matches] : folders) {
        hub->set<WorkbenchField::selectedProjectPath>(path);
        EXPECT_EQ(pipeline().capabilityPreflightMatchesCurrentTask(), matches) << path;
        EXPECT_EQ(pipeline().taskExecutionApproved(), matches) << path;
    }
}

TEST_F(TaskResearchTests, ANewResearchRevokesTheApprovalAtOnceAndASecondRequestChangesNothing) {
    research();
    pipeline().approveTaskCapabilityPreflight();
    ASSERT_TRUE(pipeline().taskExecutionApproved());

    // The gate closes before the research starts; otherwise it could finish before its running
    // state is checked.
    holdProbes();
    pipeline().prepareTask();
    EXPECT_EQ(hub->state().statusMessage, "Researching relevant plugins and Skills before execution...");
    EXPECT_TRUE(hub->state().isTaskCapabilityPreflightRunning);
    EXPECT_TRUE(hub->state().isBusy);
    EXPECT_FALSE(pipeline().taskExecutionApproved());
    // Three requests came from the first research, so the fourth proves that the second one has
    // reached its probes.
    ASSERT_TRUE(server.waitForRequests(4, std::chrono::seconds(20)));

    // A marker text: a second request that wrote any status message would show in the comparison
    // of the whole state.
    hub->set<WorkbenchField::statusMessage>("unchanged");
    const auto before = hub->state();
    pipeline().prepareTask();
    EXPECT_EQ(hub->state(), before);

    letProbesGo();
    ASSERT_TRUE(test::processEventsUntil([&] { return !hub->state().isTaskCapabilityPreflightRunning; }));
    EXPECT_FALSE(hub->state().isBusy);
    // Finishing does not bring the old approval back, even though prompt and project are the same;
    // the new result needs its own.
    EXPECT_FALSE(pipeline().taskExecutionApproved());
    pipeline().approveTaskCapabilityPreflight();
    EXPECT_TRUE(pipeline().taskExecutionApproved());
}

TEST_F(TaskResearchTests, TheResearchReleasesOnlyItsOwnClaim) {
    // Another holder's claim, taken first, must outlive the research: the hub stays busy until
    // that claim is released too.
    hub->tasks().claim("liveTurn");
    research();
    EXPECT_TRUE(hub->state().isBusy);
    EXPECT_EQ(hub->tasks().claims(), (std::set<std::string>{"liveTurn"}));
    hub->tasks().release("liveTurn");
    EXPECT_FALSE(hub->state().isBusy);
}

TEST_F(TaskResearchTests, AnEmptyPromptIsRefusedAndNothingStarts) {
    // A prompt of whitespace alone counts as empty.
    hub->set<WorkbenchField::taskPrompt>(" \n\t ");
    pipeline().prepareTask();
    EXPECT_EQ(hub->state().statusMessage, "Task prompt is empty");
    EXPECT_FALSE(hub->state().isTaskCapabilityPreflightRunning);
    EXPECT_FALSE(hub->state().isBusy);
    // Checked without handling events first, so a worker started by the request would still be
    // counted.
    EXPECT_EQ(hub->tasks().workerCount(), 0u);
}

TEST_F(TaskResearchTests, AResearchThatCannotBeApprovedSaysWhatIsMissing) {
    // Refused with no research at all; the same message answers a failed research and one made for
    // another prompt.
    pipeline().approveTaskCapabilityPreflight();
    EXPECT_EQ(hub->state().statusMessage, "Successful online research is required before approval");

    answerProbesWith(404);
    research();
    EXPECT_EQ(hub->state().statusMessage,
              "Online research could not complete; review the recorded boundary before continuing");
    pipeline().approveTaskCapabilityPreflight();
    EXPECT_EQ(hub->state().statusMessage, "Successful online research is required before approval");
    EXPECT_FALSE(hub->state().approvedCapabilityPreflightFingerprint.has_value());
    EXPECT_FALSE(pipeline().taskExecutionApproved());

    // A good research no longer matches a changed prompt, and cannot be approved for it.
    answerProbesWith(200);
    research();
    hub->set<WorkbenchField::taskPrompt>("Another task");
    pipeline().approveTaskCapabilityPreflight();
    EXPECT_EQ(hub->state().statusMessage, "Successful online research is required before approval");
    EXPECT_FALSE(hub->state().approvedCapabilityPreflightFingerprint.has_value());
}

TEST_F(TaskResearchTests, AScanThatReachedItsLimitLocksExecution) {
    // A hub whose research may visit only a few catalog entries, over a skills folder with more.
    hub.reset();
    // Eight skill folders against the limit of 3 entries given to the scanner below, so the scan
    // cannot finish.
    for (int index = 0; index < 8; ++index) {
        world.directory.write("projects/project/.agents/skills/skill" + std::to_string(index) + "/SKILL.md",
                              "---\nname: upload\ndescription: Upload retries\n---\n");
    }
    const auto platform = world.platform().completed();
    // Only the preflight runner is replaced. It takes its process runner, transport and clock from
    // the world's platform, so its probes still go to the loopback server.
    hub = world.bootstrap([&](WorkbenchServiceArguments& arguments) {
        arguments.capabilityPreflightRunner = std::make_shared<TaskCapabilityPreflightRunner>(
            std::nullopt, platform.makeProcessRunner(),
            LocalCapabilityCatalogScanner(world.homePath() / ".codex", world.homePath() / ".claude", 3),
            SecretRedactor(), platform.httpTransport, WorkbenchServices::codexResolver(world.environment),
            *platform.clock);
    });
    ASSERT_TRUE(HubWorld::settle(*hub));
    // The prompt from the set-up belonged to the hub that was reset, so the new one needs it
    // again.
    hub->set<WorkbenchField::taskPrompt>("Fix the upload retry");

    research();
    ASSERT_TRUE(hub->state().taskCapabilityPreflight.has_value());
    EXPECT_EQ(hub->state().taskCapabilityPreflight->localScanStatus, LocalCapabilityScanStatus::incomplete);
    EXPECT_EQ(hub->state().statusMessage, "Local capability scan reached its entry limit; execution remains locked");
    pipeline().approveTaskCapabilityPreflight();
    // The probes answer 200 here, so the incomplete scan alone blocks the approval, and the
    // message names it instead of the online research.
    EXPECT_EQ(hub->state().statusMessage, "Complete the bounded local capability scan before approval");
    EXPECT_FALSE(pipeline().taskExecutionApproved());
}

}  // namespace
}  // namespace tolvarine
