// The task's context: a collection turns the current prompt into a new task with a fresh context pack and
// its manifest, and the optional local query expansion widens the query plan through a model on this
// machine. Both do their slow part on a worker; the index is written through a store the workflow engine
// opens itself, never through the hub's store writer.
#include "state/TaskPipelineController.hpp"

#include "capabilities/TaskCapabilityPreflight.hpp"
#include "context/ContextManifest.hpp"
#include "context/ContextPack.hpp"
#include "evidence/RAGCollectionOptions.hpp"
#include "evidence/RAGCollectionResult.hpp"
#include "foundation/EnumNames.hpp"
#include "foundation/SecretRedactor.hpp"
#include "foundation/Text.hpp"
#include "foundation/Url.hpp"
#include "governance/LocalPolicyEngine.hpp"
#include "governance/PolicyContext.hpp"
#include "models/UserModelEndpoint.hpp"
#include "retrieval/ContextRanker.hpp"
#include "retrieval/CurlLocalQueryExpansionTransport.hpp"
#include "retrieval/LocalQueryExpansionClient.hpp"
#include "retrieval/RAGQueryPlanner.hpp"
#include "state/WorkbenchServices.hpp"
#include "state/WorkbenchStoreWriter.hpp"
#include "state/WorkbenchTasks.hpp"
#include "state/WorkbenchViewModel.hpp"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvarine {
namespace {

constexpr std::string_view contextPromptEmptyMessage = "Task prompt is empty";
constexpr std::string_view contextNeedsResearchMessage = "Research current task capabilities before collecting context";
constexpr std::string_view contextRebuildingMessage = "Rebuilding the local content-free RAG index...";
constexpr std::string_view contextRefreshingMessage = "Refreshing local hybrid RAG context...";
constexpr std::string_view contextBudgetExceededMessage =
    "Context budget exceeded before retrieval; no model invocation is allowed";
constexpr std::string_view contextFailedPrefix = "Context collection failed: ";
constexpr std::string_view expansionNeedsEndpointMessage =
    "Configure an enabled loopback Ollama-compatible endpoint first";
constexpr std::string_view expansionSendingMessage =
    "Sending the redacted deterministic query plan to the approved loopback model...";
constexpr std::string_view expansionAppliedMessage = "Local add-only query expansion applied";
constexpr std::string_view expansionUnavailableMessage =
    "Local expansion was unavailable or invalid; deterministic plan retained";

/// What a collection's worker gives back: the new task and its pack, or why it could not finish.
struct CollectedContext {
    TaskRun task;
    ContextPack pack;
    std::optional<std::string> failure;
};

/// What an expansion's worker gives back: whether a model widened the plan, and the pack of the plan's
/// retrieval (without its time), or why there is none.
struct ExpandedRetrieval {
    bool usedLocalExpansion = false;
    std::optional<ContextPack> pack;
    std::optional<std::string> failure;
};

/// The pack of an expansion's retrieval, without a manifest: a model call needs a context collected afresh.
/// Made on the worker, whose result then drops the index snapshot there, never on the GUI thread.
ContextPack expandedPack(RAGCollectionResult collected, const Uuid& taskID, std::int64_t tokenBudget) {
    ContextPack pack;
    pack.id = Uuid::random();
    pack.taskID = taskID;
    pack.tokenBudget = tokenBudget;
    pack.evidence = std::move(collected.evidence);
    pack.queryPlanSummary = collected.plan.summary();
    pack.indexFingerprint = collected.snapshot->fingerprint;
    pack.retrievalStatus = collected.diagnostics.status;
    if (!collected.diagnostics.degradedReasons.empty()) {
        pack.degradedReason = collected.diagnostics.degradedReasons.front();
    }
    pack.retrievalDiagnostics = std::move(collected.diagnostics);
    return pack;
}

/// The pack with the research's evidence after its own, ranked into the manifest's retrieval budget and
/// bound by a manifest rebuilt over exactly the ranked items. A pack without a manifest, or whose mandatory
/// context exceeded its budget, stays as it came, and the research's evidence is dropped.
ContextPack joinedResearchEvidence(ContextPack pack, std::vector<ContextEvidence> research, const ContextRanker& ranker,
                                   Date assembledAt) {
    if (!pack.manifest || pack.manifest->budget.status != ContextBudgetStatus::ready) return pack;
    auto joined = std::move(pack.evidence);
    joined.insert(joined.end(), std::make_move_iterator(research.begin()), std::make_move_iterator(research.end()));
    pack.evidence = ranker.ranked(joined, pack.manifest->budget.retrievalTokens);
    const auto& collected = *pack.manifest;
    pack.manifest = ContextManifest::forCollectedEvidence(
        collected.taskID, collected.budget, pack.evidence, collected.queryFingerprint, collected.indexFingerprint,
        collected.policyHash, collected.toolCatalogFingerprint, collected.sandboxFingerprint, assembledAt);
    return pack;
}

/// The endpoint a local expansion uses: the first enabled local Ollama-compatible one whose base URL is not
/// empty.
const UserModelEndpoint* localExpansionEndpoint(const std::vector<UserModelEndpoint>& endpoints) {
    const auto found = std::find_if(endpoints.begin(), endpoints.end(), [](const UserModelEndpoint& endpoint) {
        return endpoint.enabled && endpoint.provider == ModelProvider::localOllamaCompatible && endpoint.baseURL &&
               !endpoint.baseURL->empty();
    });
    return found == endpoints.end() ? nullptr : &*found;
}

/// The error's text, redacted, for the status line.
std::string failureText(const std::exception& error) {
    return SecretRedactor().redact(error.what()).text;
}

}  // namespace

void TaskPipelineController::collectTaskContext(bool forceIndexRebuild) {
    auto prompt = trimmed(m_hub.state().taskPrompt);
    if (prompt.empty()) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(contextPromptEmptyMessage));
        return;
    }
    // The research must be the current task's; its approval is asked for only before a model call.
    if (!capabilityPreflightMatchesCurrentTask()) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(contextNeedsResearchMessage));
        return;
    }

    const auto request = beginContextRequest();
    const auto claim = std::string(contextCollectionClaim) + std::to_string(request);
    m_hub.tasks().claim(claim);
    m_hub.set<WorkbenchField::statusMessage>(
        std::string(forceIndexRebuild ? contextRebuildingMessage : contextRefreshingMessage));
    m_hub.set<WorkbenchField::projectPolicy>(
        m_hub.services().localPolicyEngine.load(m_hub.state().selectedProjectPath));

    // Everything the collection works from is read now, on the GUI thread: the worker never reads the hub.
    const auto& state = m_hub.state();
    std::optional<std::string> indexDatabasePath;
    if (auto* writer = m_hub.storeWriter()) indexDatabasePath = writer->path();
    m_hub.tasks().start<CollectedContext>(
        [services = m_hub.sharedServices(), prompt = std::move(prompt),
         projectRoot = std::filesystem::path(state.selectedProjectPath), forceIndexRebuild,
         research = state.taskCapabilityPreflight, indexDatabasePath = std::move(indexDatabasePath),
         cards = state.knowledgeCards, startedAt = m_hub.now()](std::stop_token stop) {
            try {
                auto [task, pack] =
                    services->workflow.startTask(prompt, projectRoot, WorkbenchViewModel::contextTokenBudget,
                                                 indexDatabasePath, forceIndexRebuild, cards, stop);
                // A stopped collection returns no evidence, the research's neither.
                std::vector<ContextEvidence> researchEvidence;
                if (research && !stop.stop_requested()) {
                    researchEvidence = research->contextEvidence(SecretRedactor(), startedAt);
                }
                return CollectedContext{std::move(task),
                                        joinedResearchEvidence(std::move(pack), std::move(researchEvidence),
                                                               services->workflow.ranker(), startedAt),
                                        std::nullopt};
            } catch (const std::exception& error) {
                // The engine reports its shortfalls in the pack; whatever escapes still ends the collection,
                // so its claim never stays held.
                return CollectedContext{{}, {}, failureText(error)};
            }
        },
        [this, request, claim](CollectedContext collected) {
            if (!isLatestContextRequest(request)) {
                // A later collection or expansion replaces what this one would have shown.
                m_hub.tasks().release(claim);
                return;
            }
            if (collected.failure) {
                m_hub.tasks().release(claim);
                m_hub.set<WorkbenchField::statusMessage>(std::string(contextFailedPrefix) + *collected.failure);
                return;
            }
            // The hub stamps its records with its own clock, to the whole second the store keeps.
            const auto now = m_hub.now();
            collected.task.createdAt = now;
            collected.task.updatedAt = now;
            collected.pack.generatedAt = now;
            if (collected.pack.manifest) collected.pack.manifest->assembledAt = now;
            m_hub.set<WorkbenchField::taskRun>(std::move(collected.task));
            m_hub.set<WorkbenchField::contextPack>(std::move(collected.pack));
            // An approval always refers to a snapshot the user saw after the latest collection.
            m_hub.degradedContextApproval().reset();

            advanceTask(TaskRunState::context);
            refreshKnowledgeSnapshot();
            planChiefBrief();
            planAdvancedExecutionSurfaces();
            proposeGoalDrivenPlan();
            m_hub.saveCurrentState();

            const auto& pack = m_hub.state().contextPack;
            if (pack.manifest && pack.manifest->budget.status == ContextBudgetStatus::budgetExceeded) {
                m_hub.set<WorkbenchField::statusMessage>(std::string(contextBudgetExceededMessage));
            } else {
                m_hub.set<WorkbenchField::statusMessage>("Hybrid RAG " + enumString(pack.retrievalStatus) + " with " +
                                                         std::to_string(pack.evidence.size()) + " evidence chunk(s)");
            }
            m_hub.tasks().release(claim);
        });
}

bool TaskPipelineController::localRAGExpansionAvailable() const {
    return localExpansionEndpoint(m_hub.state().customModels) != nullptr;
}

void TaskPipelineController::expandRAGQueryWithLocalModel() {
    const auto* endpoint = localExpansionEndpoint(m_hub.state().customModels);
    const auto url = endpoint ? Url::parse(*endpoint->baseURL) : std::nullopt;
    if (!url) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(expansionNeedsEndpointMessage));
        return;
    }
    const auto& state = m_hub.state();
    auto plan = RAGQueryPlanner().plan(state.taskPrompt, state.taskRun.taskType, state.selectedProjectPath);

    m_hub.refreshProjectPolicy();
    const auto decision = m_hub.services().localPolicyEngine.evaluate(
        PolicyContext::make(PolicyAction::providerInvoke, AgentRole::router, {}, std::nullopt, std::nullopt,
                            std::nullopt, url->host(), ModelToolPolicy::readOnlyContext),
        state.projectPolicy, m_hub.now());
    m_hub.set<WorkbenchField::lastPolicyDecision>(decision);
    if (decision.effect == PolicyEffect::deny) {
        m_hub.set<WorkbenchField::statusMessage>(decision.explanation);
        return;
    }

    // The call may go on under an approval of its own, for this one request: the client spends its nonce.
    const auto& taskID = state.taskRun.id;
    const auto& policyHash = state.projectPolicy.policyHash;
    LocalQueryExpansionApproval approval{taskID,     plan.promptFingerprint, url->text(), endpoint->modelID,
                                         policyHash, Uuid::random()};
    auto client = expansionClient(taskID, url->text(), endpoint->modelID, policyHash, state.selectedProjectPath);

    // The limits of the engine's own collections, within the current pack's budget.
    auto options = LocalWorkflowEngine::collectionOptions(state.contextPack.tokenBudget);
    if (auto* writer = m_hub.storeWriter()) options.indexDatabasePath = writer->path();
    options.taskID = taskID;
    const auto collectedAt = m_hub.now();
    for (const auto& card : state.knowledgeCards) {
        if (auto evidence = card.contextEvidence(collectedAt)) options.approvedKnowledgeEvidence.push_back(*evidence);
    }

    const auto request = beginContextRequest();
    const auto claim = std::string(queryExpansionClaim) + std::to_string(request);
    m_hub.tasks().claim(claim);
    m_hub.set<WorkbenchField::statusMessage>(std::string(expansionSendingMessage));
    m_hub.tasks().start<ExpandedRetrieval>(
        [services = m_hub.sharedServices(), client = std::move(client), plan = std::move(plan),
         approval = std::move(approval), options = std::move(options), prompt = state.taskPrompt,
         taskType = state.taskRun.taskType, projectRoot = std::filesystem::path(state.selectedProjectPath), taskID,
         tokenBudget = state.contextPack.tokenBudget](std::stop_token stop) mutable {
            try {
                auto expanded = client->expand(plan, approval, stop);
                const bool widened = expanded.usedLocalExpansion;
                options.queryPlanOverride = std::move(expanded);
                return ExpandedRetrieval{widened,
                                         expandedPack(services->workflow.ragCollector().collectDetailed(
                                                          prompt, taskType, projectRoot, options, std::move(stop)),
                                                      taskID, tokenBudget),
                                         std::nullopt};
            } catch (const std::exception& error) {
                return ExpandedRetrieval{false, std::nullopt, failureText(error)};
            }
        },
        [this, request, claim](ExpandedRetrieval expanded) {
            if (!isLatestContextRequest(request)) {
                m_hub.tasks().release(claim);
                return;
            }
            if (!expanded.pack) {
                m_hub.tasks().release(claim);
                m_hub.set<WorkbenchField::statusMessage>(std::string(contextFailedPrefix) +
                                                         expanded.failure.value_or(std::string()));
                return;
            }
            auto& pack = *expanded.pack;
            pack.generatedAt = m_hub.now();
            m_hub.set<WorkbenchField::contextPack>(std::move(pack));
            m_hub.degradedContextApproval().reset();
            m_hub.saveCurrentState();
            m_hub.set<WorkbenchField::statusMessage>(
                std::string(expanded.usedLocalExpansion ? expansionAppliedMessage : expansionUnavailableMessage));
            m_hub.tasks().release(claim);
        });
}

std::shared_ptr<LocalQueryExpansionClient> TaskPipelineController::expansionClient(const Uuid& taskID,
                                                                                   const std::string& endpoint,
                                                                                   const std::string& model,
                                                                                   const std::string& policyHash,
                                                                                   const std::string& projectRoot) {
    const auto& kept = m_expansionClient;
    if (kept && kept->taskID() == taskID && kept->endpoint() == endpoint && kept->model() == model &&
        kept->policyHash() == policyHash && kept->projectRoot() == projectRoot) {
        return kept;
    }
    m_expansionClient = std::make_shared<LocalQueryExpansionClient>(
        taskID, endpoint, model, policyHash, projectRoot,
        std::make_shared<CurlLocalQueryExpansionTransport>(m_hub.platform().httpTransport));
    return m_expansionClient;
}

}  // namespace tolvarine
