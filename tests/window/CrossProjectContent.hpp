// A roster of three projects with a running plan, as the cross-project panel shows one mid-run: a project with
// gates and a draft, one that waits for it, one that is unavailable, and runs queued, running and failing their
// gates. The rendering tests draw it.
#pragma once

#include "StateRecords.hpp"

#include "orchestration/CrossProjectPromptContract.hpp"
#include "state/WorkbenchServices.hpp"
#include "state/WorkbenchViewModel.hpp"

#include <string>
#include <vector>

namespace tolvarine::test {

// Builds the roster first and the plan after it, because the plan's runs, dependencies and drafts
// refer to the projects by the ids made with the roster entries. The hub must already hold the
// task run and the prompt, since both are read here. Calling it replaces the roster, the artifact
// drafts and the plan.
inline void fillCrossProjectContent(WorkbenchViewModel& hub, const std::string& folder) {
    auto api = rosterEntry(folder + "/service-api", "service-api");
    api.version = "2.4.0";
    api.message = "Git project ready; 0 documentation issue(s).";
    api.gitStatus = " M Sources/Upload/Retry.swift\n?? Sources/Upload/Backoff.swift";
    api.completionGates = std::vector<CrossProjectCompletionGate>{
        {Uuid::random(), CrossProjectCompletionGateKind::swiftBuild, std::nullopt},
        {Uuid::random(), CrossProjectCompletionGateKind::requiredArtifact, ".build/release/UploadService"}};
    auto web = rosterEntry(folder + "/web-client-with-a-rather-long-folder-name", "web-client");
    web.message = "Git project ready; 2 documentation issue(s).";
    web.gitStatus = "";
    // The dependency holds the id of the first entry, so that entry has to exist before this one.
    web.dependencyProjectIDs = std::vector<Uuid>{api.id};
    web.completionGates = std::vector<CrossProjectCompletionGate>{
        {Uuid::random(), CrossProjectCompletionGateKind::npmTest, std::nullopt}};
    auto docs = rosterEntry(folder + "/docs-site", "docs-site");
    docs.available = false;
    docs.gitStatus = std::string(OrchestrationProject::notInspectedStatus);
    docs.message = std::string(OrchestrationProject::addedMessage);
    hub.set<WorkbenchField::orchestrationProjects>({api, web, docs});
    // The draft is keyed by project id, so it belongs to the web project's row and to no gate yet.
    hub.set<WorkbenchField::crossProjectArtifactDrafts>({{web.id, "dist/index.html"}});

    CrossProjectOrchestrationPlan plan;
    plan.id = Uuid::random();
    plan.taskID = hub.state().taskRun.id;
    plan.status = CrossProjectPlanStatus::running;
    plan.maxParallelism = 3;
    plan.projectIDs = {api.id, web.id, docs.id};
    plan.sessionIDs = {Uuid::random()};
    // Taken from the prompt the hub holds now. Changing the prompt after this call leaves the plan
    // with the fingerprint of another prompt.
    plan.taskPromptFingerprint = hub.services().crossProjectPromptContract.fingerprint(hub.state().taskPrompt);
    auto apiRun = projectRun(CrossProjectProjectRunStatus::needsAttention,
                             "Completion gate failed: Swift Build \u2014 error: cannot find 'Backoff' in scope");
    apiRun.projectID = api.id;
    apiRun.wave = 1;
    // The run shares the one session id listed in the plan, so the two have to stay equal.
    apiRun.sessionID = plan.sessionIDs[0];
    apiRun.completionGates = api.completionGates;
    CrossProjectGateResult build;
    // Results point at gates by id, and the ids are random, so they are read back from the
    // project's own gates.
    build.gateID = (*api.completionGates)[0].id;
    build.kind = CrossProjectCompletionGateKind::swiftBuild;
    build.summary = "error: cannot find 'Backoff' in scope (Sources/Upload/Retry.swift:42)";
    // One passed result against two configured gates, with the single attempt below, is what a
    // summary of 1 of 2 gates and 1 attempt is drawn from.
    CrossProjectGateResult artifact;
    artifact.gateID = (*api.completionGates)[1].id;
    artifact.kind = CrossProjectCompletionGateKind::requiredArtifact;
    artifact.status = CrossProjectGateResultStatus::passed;
    artifact.summary = ".build/release/UploadService exists";
    apiRun.gateResults = std::vector<CrossProjectGateResult>{build, artifact};
    apiRun.gateAttempts = std::vector<CrossProjectGateAttempt>(1);
    auto webRun = projectRun(CrossProjectProjectRunStatus::queued, "Ready after 1 dependency project(s).");
    webRun.projectID = web.id;
    webRun.wave = 2;
    webRun.completionGates = web.completionGates;
    auto docsRun =
        projectRun(CrossProjectProjectRunStatus::blocked, "Project is unavailable and cannot be dispatched.");
    // This run gets no wave, session or gates, which leaves the optional parts of a row without
    // content.
    docsRun.projectID = docs.id;
    plan.projectRuns = std::vector<CrossProjectProjectRun>{apiRun, webRun, docsRun};
    hub.set<WorkbenchField::crossProjectPlan>(std::move(plan));
}

}  // namespace tolvarine::test
