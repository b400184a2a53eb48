// A hub test whose task passes the model-call gate, as agent work asks before it starts: its capability
// research made and approved (the research's documentation probes are answered at once by a loopback
// server), a fresh context, and for an implementation or release task its plan active.
#pragma once

#include "HubTest.hpp"
#include "LoopbackHTTPServer.hpp"
#include "LoopbackRedirectTransport.hpp"
#include "PipelineRecords.hpp"

#include "state/TaskPipelineController.hpp"

#include <memory>
#include <string>

namespace tolvarine::test {

class ApprovedTaskTest : public HubTest {
protected:
    void SetUp() override {
        world.httpTransport = std::make_shared<LoopbackRedirectTransport>(m_probes);
        HubTest::SetUp();
        approveResearch("Split the upload module");
        giveFreshContext();
    }

    /// Researches `prompt` to its end and approves it.
    void approveResearch(const std::string& prompt) {
        hub->set<WorkbenchField::taskPrompt>(prompt);
        hub->pipeline().prepareTask();
        ASSERT_TRUE(processEventsUntil([&] { return !hub->state().isTaskCapabilityPreflightRunning; }));
        processPendingEvents();
        hub->pipeline().approveTaskCapabilityPreflight();
        ASSERT_TRUE(hub->pipeline().taskExecutionApproved()) << hub->state().statusMessage;
    }

    /// A fresh context of the task bound to the project's policy, sandbox and tool catalog, and the plan an
    /// implementation or release task needs; then the gate passes.
    void giveFreshContext() {
        const auto& state = hub->state();
        hub->set<WorkbenchField::contextPack>(
            boundContextPack(state.taskRun, project, state.taskPrompt, state.projectPolicy.policyHash));
        const auto type = hub->state().taskRun.taskType;
        if (type == TaskType::implementation || type == TaskType::release) {
            hub->pipeline().proposeGoalDrivenPlan();
            hub->pipeline().activateGoalPlan();
            drainStore();
        }
        ASSERT_TRUE(hub->pipeline().requireApprovedCapabilityPreflight()) << hub->state().statusMessage;
    }

private:
    LoopbackHTTPServer m_probes{[](const RecordedHTTPRequest&) { return CannedHTTPResponse{}; }};
};

}  // namespace tolvarine::test
