// The model-call gate on a real hub: its steps in order, each refusal's text, what a refusal may change
// (only the status line, but for the binding drift that clears the degraded-context approval and the plan
// drift that leaves one stale revision, saved and checked again), and that no process starts; then the
// degraded-context approval, what it is bound to (the policy file as it stands when it is given) and what
// revokes it.
#include "HubTest.hpp"
#include "PipelineRecords.hpp"

#include "evidence/KnowledgeNamespace.hpp"
#include "evidence/KnowledgeSnapshot.hpp"
#include "state/WorkbenchServices.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tolvarine {
namespace {

constexpr const char* gatePrompt = "Fix the upload retry in src/retry.ts";

class ModelCallGateTests : public test::HubTest {
protected:
    void SetUp() override {
        // Every provider's credential is set, so that the plan's models are all ready.
        for (const auto* variable : {"OPENAI_API_KEY", "ANTHROPIC_API_KEY", "DEEPSEEK_API_KEY", "GEMINI_API_KEY",
                                     "DASHSCOPE_API_KEY", "MISTRAL_API_KEY", "MOONSHOT_API_KEY"}) {
            world.environment.variables[variable] = "test-key";
        }
        HubTest::SetUp();
        hub->set<WorkbenchField::taskPrompt>(gatePrompt);
        approveResearch(gatePrompt);
        prepareTask(TaskType::implementation, RAGRetrievalStatus::complete);
    }

    void approveResearch(const std::string& prompt) {
        hub->set<WorkbenchField::taskCapabilityPreflight>(test::researchOf(prompt, project));
        pipeline().approveTaskCapabilityPreflight();
        ASSERT_TRUE(pipeline().taskExecutionApproved());
    }

    /// A new task of `type` with a context collected in the project as it is now; an implementation or
    /// release task also gets an active plan of it, committed to the store.
    void prepareTask(TaskType type, RAGRetrievalStatus status) {
        auto task = test::makeTaskRun("Fix the upload retry", hub->now());
        task.projectPath = project;
        task.taskType = type;
        hub->set<WorkbenchField::taskRun>(task);
        hub->set<WorkbenchField::contextPack>(
            test::boundContextPack(task, project, gatePrompt, hub->state().projectPolicy.policyHash, status));
        hub->set<WorkbenchField::goalPlanRevision>(std::nullopt);
        hub->set<WorkbenchField::goalPlanHistory>({});
        hub->set<WorkbenchField::modelSelectionRecords>({});
        if (type != TaskType::implementation && type != TaskType::release) return;
        pipeline().proposeGoalDrivenPlan();
        pipeline().activateGoalPlan();
        drainStore();
        ASSERT_EQ(hub->state().goalPlanRevision->state, PlanRevisionState::active) << hub->state().statusMessage;
    }

    /// The state a row starts from, and the approvals beside it.
    void keepBaseline() {
        m_baseline = hub->state();
        m_approvedResearch = hub->state().approvedCapabilityPreflightFingerprint;
    }
    void restoreBaseline() {
        // The project's own policy, as the collection found it.
        world.directory.write("projects/project/.tolvarine/policy.json", projectPolicy);
        hub->publish(m_baseline, WorkbenchFieldSet::all());
        hub->approvedCapabilityPreflightFingerprint() = m_approvedResearch;
        hub->degradedContextApproval().reset();
    }

    /// An approval of some other snapshot, to see whether a refusal clears it.
    DegradedContextApproval unrelatedApproval() const {
        return DegradedContextApproval{Uuid::random(), "query",    "index",       "policy",
                                       "binding",      hub->now(), Uuid::random()};
    }

    void editPack(const std::function<void(ContextPack&)>& change) { hub->update<WorkbenchField::contextPack>(change); }
    void editRevision(const std::function<void(PlanRevision&)>& change) {
        hub->update<WorkbenchField::goalPlanRevision>(
            [&](std::optional<PlanRevision>& revision) { change(*revision); });
    }

    WorkbenchState m_baseline;
    std::optional<std::string> m_approvedResearch;
};

enum class Outcome {
    /// Refused; only the status line changed.
    refused,
    /// Refused; the degraded-context approval is cleared too.
    refusedClearingApproval,
    /// Refused; the active plan turned stale (saved) and was checked again.
    refusedStalePlan,
    passed,
};

TEST_F(ModelCallGateTests, EachStepRefusesWithItsTextInOrderAndStartsNothing) {
    keepBaseline();
    const std::string researchMissing = "Research current task plugins and Skills before execution";
    const std::string onlineMissing = "Successful online plugin and Skill research is required before execution";
    const std::string freshManifest = "A fresh context manifest is required before model execution";
    const std::string bindingDrift = "Policy, sandbox, or tool catalog drifted; recollect context before execution";
    const std::string activePlan = "Activate a current goal-driven plan before model execution";
    const std::string planDrift =
        "Knowledge, context, model capability, Policy, or sandbox drifted; review a new plan revision";
    const std::string degraded =
        "Implementation and release model calls require explicit approval for this incomplete RAG snapshot";
    const std::string retrievalFailed = "RAG retrieval failed; model invocation remains locked";
    const auto research = [&](LocalCapabilityScanStatus scan, CapabilityPreflightOnlineStatus online) {
        return [&, scan, online] {
            hub->set<WorkbenchField::taskCapabilityPreflight>(test::researchOf(gatePrompt, project, scan, online));
        };
    };
    using enum LocalCapabilityScanStatus;
    using enum CapabilityPreflightOnlineStatus;

    struct Row {
        const char* what;
        std::function<void()> change;
        std::optional<std::string> refusal;
        Outcome outcome = Outcome::refused;
    };
    const std::vector<Row> rows{
        // 1. The research must be this prompt's and this project's.
        {"no research", [&] { hub->set<WorkbenchField::taskCapabilityPreflight>(std::nullopt); }, researchMissing},
        {"a research of another prompt", [&] { hub->set<WorkbenchField::taskPrompt>("Rewrite the uploader"); },
         researchMissing},
        // 2. ... and approved.
        {"an incomplete scan", research(incomplete, succeeded),
         "The local capability catalog is incomplete; execution remains locked"},
        {"failed online research", research(complete, failed), onlineMissing},
        {"unavailable online research", research(complete, unavailable), onlineMissing},
        {"no approval", [&] { hub->approvedCapabilityPreflightFingerprint().reset(); },
         "Review and approve the task research before execution"},
        // 3. A fresh manifest within its budget.
        {"no manifest", [&] { editPack([](ContextPack& pack) { pack.manifest.reset(); }); }, freshManifest},
        {"a compacted manifest", [&] { editPack([](ContextPack& pack) { pack.manifest->markCompacted(); }); },
         freshManifest},
        {"a manifest over its budget",
         [&] {
             editPack([](ContextPack& pack) { pack.manifest->budget.status = ContextBudgetStatus::budgetExceeded; });
         },
         "Mandatory context exceeds the 12,000-token budget; no model call was started"},
        // 4. The policy, sandbox and tool catalog the manifest was made under.
        {"a policy file written since",
         [&] { world.directory.write("projects/project/.tolvarine/policy.json", R"({"version":1,"rules":[]})"); },
         bindingDrift, Outcome::refusedClearingApproval},
        {"another sandbox",
         [&] { editPack([](ContextPack& pack) { pack.manifest->sandboxFingerprint = std::string(64, '0'); }); },
         bindingDrift, Outcome::refusedClearingApproval},
        {"another tool catalog",
         [&] { editPack([](ContextPack& pack) { pack.manifest->toolCatalogFingerprint = std::string(64, '0'); }); },
         bindingDrift, Outcome::refusedClearingApproval},
        // 5. An active plan that has not drifted.
        {"no plan", [&] { hub->set<WorkbenchField::goalPlanRevision>(std::nullopt); }, activePlan},
        {"a release without a plan",
         [&] {
             prepareTask(TaskType::release, RAGRetrievalStatus::complete);
             hub->set<WorkbenchField::goalPlanRevision>(std::nullopt);
         },
         activePlan},
        {"a proposed plan", [&] { editRevision([](PlanRevision& plan) { plan.state = PlanRevisionState::proposed; }); },
         activePlan},
        {"no knowledge snapshot", [&] { hub->set<WorkbenchField::knowledgeSnapshot>(std::nullopt); }, activePlan},
        {"a prompt researched since",
         [&] {
             hub->set<WorkbenchField::taskPrompt>("Fix the upload retry and its backoff");
             approveResearch("Fix the upload retry and its backoff");
         },
         planDrift, Outcome::refusedStalePlan},
        {"other context", [&] { editPack([](ContextPack& pack) { pack.manifest->evidence.pop_back(); }); }, planDrift,
         Outcome::refusedStalePlan},
        {"other knowledge",
         [&] {
             hub->set<WorkbenchField::knowledgeSnapshot>(KnowledgeSnapshot::make(
                 Uuid::random(), KnowledgeNamespace::forProjectRoot(project), {}, {}, {}, hub->now()));
         },
         planDrift, Outcome::refusedStalePlan},
        {"a plan made under another policy",
         [&] { editRevision([](PlanRevision& plan) { plan.policyHash = std::string(64, '0'); }); }, planDrift,
         Outcome::refusedStalePlan},
        {"a plan of another tool catalog",
         [&] { editRevision([](PlanRevision& plan) { plan.toolCatalogFingerprint = std::string(64, '0'); }); },
         planDrift, Outcome::refusedStalePlan},
        {"a plan of another sandbox",
         [&] { editRevision([](PlanRevision& plan) { plan.sandboxFingerprint = std::string(64, '0'); }); }, planDrift,
         Outcome::refusedStalePlan},
        {"no recorded model choice", [&] { hub->set<WorkbenchField::modelSelectionRecords>({}); }, planDrift,
         Outcome::refusedStalePlan},
        {"another recorded model choice",
         [&] {
             hub->update<WorkbenchField::modelSelectionRecords>([](std::vector<ModelSelectionRecord>& records) {
                 records.back().assignment.bindingFingerprint = std::string(64, '0');
             });
         },
         planDrift, Outcome::refusedStalePlan},
        // 6. A retrieval that did not fail, and for these task types is complete or approved.
        {"a failed retrieval",
         [&] { editPack([](ContextPack& pack) { pack.retrievalStatus = RAGRetrievalStatus::failed; }); },
         retrievalFailed},
        {"an incomplete retrieval",
         [&] { editPack([](ContextPack& pack) { pack.retrievalStatus = RAGRetrievalStatus::incomplete; }); }, degraded},
        {"an incomplete retrieval of a release",
         [&] { prepareTask(TaskType::release, RAGRetrievalStatus::incomplete); }, degraded},
        {"an incomplete retrieval approved",
         [&] {
             editPack([](ContextPack& pack) { pack.retrievalStatus = RAGRetrievalStatus::incomplete; });
             pipeline().approveDegradedContext();
         },
         std::nullopt, Outcome::passed},
        {"an incomplete retrieval of a question, without a plan",
         [&] { prepareTask(TaskType::question, RAGRetrievalStatus::incomplete); }, std::nullopt, Outcome::passed},
        {"a failed retrieval of a question", [&] { prepareTask(TaskType::question, RAGRetrievalStatus::failed); },
         retrievalFailed},
        {"a prompt that differs only in its surrounding blanks",
         [&] { hub->set<WorkbenchField::taskPrompt>(std::string(" \n") + gatePrompt + "\t"); }, std::nullopt,
         Outcome::passed},
        {"nothing changed", [] {}, std::nullopt, Outcome::passed},
    };

    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        restoreBaseline();
        hub->degradedContextApproval() = unrelatedApproval();
        row.change();
        hub->set<WorkbenchField::statusMessage>("before the gate");
        const auto before = hub->state();
        const auto commands = world.runner->commands().size();

        const bool passed = pipeline().requireApprovedCapabilityPreflight();

        EXPECT_EQ(passed, row.outcome == Outcome::passed);
        EXPECT_EQ(hub->state().statusMessage, row.refusal.value_or("before the gate"));
        EXPECT_EQ(world.agentLog(), "");
        EXPECT_EQ(world.runner->commands().size(), commands);
        EXPECT_EQ(hub->tasks().workerCount(), 0u);
        EXPECT_EQ(hub->state().degradedContextApproval.has_value(), row.outcome != Outcome::refusedClearingApproval);
        if (row.outcome != Outcome::refusedStalePlan) {
            auto after = hub->state();
            after.statusMessage = before.statusMessage;
            after.degradedContextApproval = before.degradedContextApproval;
            EXPECT_EQ(after, before);
            continue;
        }

        // A drifted plan: its one copy in the history is stale, stored so, and checked again.
        const auto& revision = *hub->state().goalPlanRevision;
        EXPECT_EQ(revision.state, PlanRevisionState::stale);
        EXPECT_EQ(revision.id, before.goalPlanRevision->id);
        const auto& history = hub->state().goalPlanHistory;
        EXPECT_EQ(std::count_if(history.begin(), history.end(),
                                [&](const PlanRevision& entry) { return entry.id == revision.id; }),
                  1);
        EXPECT_EQ(history.back(), revision);
        ASSERT_TRUE(hub->state().planReconciliation.has_value());
        EXPECT_EQ(hub->state().planReconciliation->checks.front().definition.trigger, TaskCheckTrigger::bindingDrift);
        EXPECT_EQ(hub->state().modelSelectionRecords, before.modelSelectionRecords);
        drainStore();
        const auto stored = reread().fetchPlanRevisions();
        const auto found = std::find_if(stored.begin(), stored.end(),
                                        [&](const PlanRevision& entry) { return entry.id == revision.id; });
        ASSERT_NE(found, stored.end());
        EXPECT_EQ(found->state, PlanRevisionState::stale);
        // The next call asks for a plan to be activated.
        EXPECT_FALSE(pipeline().requireApprovedCapabilityPreflight());
        EXPECT_EQ(hub->state().statusMessage, activePlan);
    }
}

TEST_F(ModelCallGateTests, ADegradedContextApprovalCoversExactlyTheSnapshotItWasGivenFor) {
    const auto notRequired = "The current task does not require a degraded-context approval";
    EXPECT_FALSE(pipeline().needsDegradedContextApproval());
    pipeline().approveDegradedContext();
    EXPECT_EQ(hub->state().statusMessage, notRequired);
    EXPECT_FALSE(hub->state().degradedContextApproval.has_value());

    editPack([](ContextPack& pack) { pack.retrievalStatus = RAGRetrievalStatus::incomplete; });
    EXPECT_TRUE(pipeline().needsDegradedContextApproval());
    EXPECT_FALSE(pipeline().requireApprovedCapabilityPreflight());

    // The store writer reads the clock too: nothing of it may be running while it moves.
    drainStore();
    world.clock->advance(std::chrono::seconds(5));
    pipeline().approveDegradedContext();
    EXPECT_EQ(hub->state().statusMessage,
              "Approved this exact incomplete RAG snapshot once; prompt, index, task, or policy drift will revoke it");
    const auto& state = hub->state();
    ASSERT_TRUE(state.degradedContextApproval.has_value());
    const auto approval = *state.degradedContextApproval;
    EXPECT_EQ(approval.taskID, state.taskRun.id);
    EXPECT_EQ(approval.queryFingerprint, state.contextPack.queryPlanSummary->promptFingerprint);
    EXPECT_EQ(approval.indexFingerprint, *state.contextPack.indexFingerprint);
    EXPECT_EQ(approval.policyHash, state.projectPolicy.policyHash);
    EXPECT_EQ(approval.executionBindingFingerprint, state.contextPack.manifest->approvalBindingFingerprint());
    EXPECT_EQ(approval.issuedAt, hub->now());
    EXPECT_FALSE(pipeline().needsDegradedContextApproval());

    // The gate never spends it.
    EXPECT_TRUE(pipeline().requireApprovedCapabilityPreflight());
    EXPECT_TRUE(pipeline().requireApprovedCapabilityPreflight());
    EXPECT_EQ(hub->state().degradedContextApproval, approval);

    // Another index no longer matches it; a new approval replaces it.
    editPack([](ContextPack& pack) { pack.indexFingerprint = std::string(64, 'e'); });
    EXPECT_TRUE(pipeline().needsDegradedContextApproval());
    EXPECT_FALSE(pipeline().requireApprovedCapabilityPreflight());
    pipeline().approveDegradedContext();
    EXPECT_NE(hub->state().degradedContextApproval->nonce, approval.nonce);
    EXPECT_TRUE(pipeline().requireApprovedCapabilityPreflight());

    // Without a manifest it is bound to "legacy", which no model call accepts.
    editPack([](ContextPack& pack) { pack.manifest.reset(); });
    pipeline().approveDegradedContext();
    EXPECT_EQ(hub->state().degradedContextApproval->executionBindingFingerprint, "legacy");
    EXPECT_FALSE(pipeline().needsDegradedContextApproval());
    EXPECT_FALSE(pipeline().requireApprovedCapabilityPreflight());
    EXPECT_EQ(hub->state().statusMessage, "A fresh context manifest is required before model execution");

    // None is needed, nor given, for a review, or for a pack whose mandatory context exceeded its budget.
    const auto kept = hub->state().degradedContextApproval;
    hub->update<WorkbenchField::taskRun>([](TaskRun& task) { task.taskType = TaskType::review; });
    EXPECT_FALSE(pipeline().needsDegradedContextApproval());
    pipeline().approveDegradedContext();
    EXPECT_EQ(hub->state().statusMessage, notRequired);
    EXPECT_EQ(hub->state().degradedContextApproval, kept);
    prepareTask(TaskType::implementation, RAGRetrievalStatus::incomplete);
    editPack([](ContextPack& pack) { pack.manifest->budget.status = ContextBudgetStatus::budgetExceeded; });
    EXPECT_FALSE(pipeline().needsDegradedContextApproval());

    // The policy file was edited before the approval, by then read by the context's collection but not yet shown
    // by the hub: the approval binds the file as it stands, so the next call finds no drift in it.
    world.directory.write("projects/project/.tolvarine/policy.json", R"({"version":1,"rules":[]})");
    const auto edited = hub->services().localPolicyEngine.load(project).policyHash;
    ASSERT_NE(hub->state().projectPolicy.policyHash, edited);
    hub->set<WorkbenchField::contextPack>(
        test::boundContextPack(hub->state().taskRun, project, gatePrompt, edited, RAGRetrievalStatus::incomplete));
    hub->set<WorkbenchField::goalPlanRevision>(std::nullopt);
    hub->set<WorkbenchField::goalPlanHistory>({});
    pipeline().proposeGoalDrivenPlan();
    pipeline().activateGoalPlan();
    drainStore();
    ASSERT_EQ(hub->state().goalPlanRevision->state, PlanRevisionState::active) << hub->state().statusMessage;
    ASSERT_NE(hub->state().projectPolicy.policyHash, edited) << "the hub still shows the policy of before";
    pipeline().approveDegradedContext();
    EXPECT_EQ(hub->state().degradedContextApproval->policyHash, edited);
    EXPECT_TRUE(pipeline().requireApprovedCapabilityPreflight()) << hub->state().statusMessage;

    // A project switch forgets it.
    hub->selectProject(world.makeRepository("other"));
    EXPECT_FALSE(hub->state().degradedContextApproval.has_value());
}

}  // namespace
}  // namespace tolvarine
