// Records of the task flow as the hub's own steps make them, for the tests of the model-call gate and of
// context collection: a capability research of the prompt and project, and a context pack whose manifest
// is bound to the project's policy, sandbox and tool catalog as a collection binds it.
#pragma once

#include "StoreFixtures.hpp"

#include "capabilities/TaskCapabilityPreflight.hpp"
#include "context/ContextManifest.hpp"
#include "context/ContextPack.hpp"
#include "context/PromptPrivacy.hpp"
#include "governance/ExecutionToolCatalog.hpp"
#include "governance/SandboxProfileResolver.hpp"

#include <string>

namespace tolvarine::test {

/// A research of `prompt` in `project` as the runner ends it: a complete scan and succeeded online research
/// unless told otherwise, with a summary that gives one evidence item.
inline TaskCapabilityPreflight researchOf(
    const std::string& prompt, const std::string& project,
    LocalCapabilityScanStatus scan = LocalCapabilityScanStatus::complete,
    CapabilityPreflightOnlineStatus online = CapabilityPreflightOnlineStatus::succeeded) {
    return TaskCapabilityPreflight(Uuid::random(), TaskCapabilityPreflight::resolvedProjectPath(project),
                                   TaskCapabilityPreflight::fingerprint(prompt, project), {}, scan, 10, 24'000, online,
                                   "Official documentation reachable; retry skills reviewed.", RedactionStatus::clean,
                                   fixtureTime);
}

/// A pack of two located evidence items for `task` with a manifest bound to `policyHash`, the task type's
/// sandbox in `project` and the Codex tool catalog, its retrieval `status`.
inline ContextPack boundContextPack(const TaskRun& task, const std::string& project, const std::string& prompt,
                                    const std::string& policyHash,
                                    RAGRetrievalStatus status = RAGRetrievalStatus::complete) {
    auto pack = makeContextPack(task.id, 2);
    pack.evidence[0].source.path = "src/retry.ts";
    pack.evidence[1].source.path = "tests/retry.test.ts";
    pack.retrievalStatus = status;
    pack.queryPlanSummary = RAGQueryPlanSummary{.promptFingerprint = PromptPrivacy::fingerprint(prompt)};
    const auto sandbox = SandboxProfileResolver().resolve(task.taskType, project, policyHash);
    pack.manifest = ContextManifest::forCollectedEvidence(
        task.id, ContextBudgetPlan{}, pack.evidence, PromptPrivacy::fingerprint(prompt), *pack.indexFingerprint,
        policyHash, ExecutionToolCatalog::codexV1Fingerprint(), sandbox.fingerprint(), fixtureTime);
    return pack;
}

}  // namespace tolvarine::test
