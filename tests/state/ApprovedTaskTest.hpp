// A hub test whose task has its capability research made and approved, as agent work asks before it
// starts; the research's documentation probes are answered at once by a loopback server.
#pragma once

#include "HubTest.hpp"
#include "LoopbackHTTPServer.hpp"
#include "LoopbackRedirectTransport.hpp"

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

private:
    LoopbackHTTPServer m_probes{[](const RecordedHTTPRequest&) { return CannedHTTPResponse{}; }};
};

}  // namespace tolvarine::test
