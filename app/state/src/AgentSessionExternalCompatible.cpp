// The turns of persistent agents locked to an OpenAI-compatible endpoint: the model-call checks repeated
// against the current context, the endpoint and the policy, the project key from the keyring, the sealed
// history opened and the retention limits checked before anything is sent; then one request on a worker,
// whose answer is sealed into the history and stored before it is shown. A failed or cancelled turn leaves
// the stored history as it was.
#include "state/AgentSessionController.hpp"

#include "StoreSaves.hpp"
#include "context/PromptPrivacy.hpp"
#include "context/RAGContextGate.hpp"
#include "foundation/Text.hpp"
#include "foundation/Url.hpp"
#include "governance/PolicyContext.hpp"
#include "governance/SandboxProfileResolver.hpp"
#include "models/CompatibleConversation.hpp"
#include "models/EncryptedConversationVault.hpp"
#include "models/OpenAICompatibleMessage.hpp"
#include "models/ProjectConversationKeyStore.hpp"
#include "state/TaskPipelineController.hpp"
#include "state/WorkbenchServices.hpp"
#include "state/WorkbenchStoreWriter.hpp"
#include "state/WorkbenchTasks.hpp"
#include "state/WorkbenchViewModel.hpp"
#include "state/WorkspaceController.hpp"
#include "store/LocalSQLiteStore.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

namespace tolvarine {
namespace {

constexpr std::string_view manifestMissingReason =
    "A fresh context manifest is required; no Provider request was sent.";
constexpr std::string_view bindingStaleReason =
    "The current RAG binding is incomplete or stale; no Provider request was sent.";
constexpr std::string_view sandboxDriftReason =
    "The sandbox binding drifted from the approved context; no Provider request was sent.";
constexpr std::string_view planRequiredReason =
    "An active, passing plan revision is required; no Provider request was sent.";
constexpr std::string_view urlMissingMessage = "The locked compatible API URL is missing";
constexpr std::string_view keyMissingReason =
    "The encrypted API conversation key is missing; no Provider request was sent.";
constexpr std::string_view historyReason =
    "Encrypted API history could not be opened or the next turn exceeds retention limits; no Provider request was "
    "sent.";
constexpr std::string_view startedText = "Compatible API request started.";
constexpr std::string_view completedText = "Compatible API turn completed.";

/// What the worker brings back: the sealed history with the new turn and its reply, or why not.
struct CompatibleTurnOutcome {
    std::optional<EncryptedConversationRecord> sealed;
    std::string reply;
    std::optional<std::string> error;
    bool cancelled = false;
};

}  // namespace

std::optional<Uuid> AgentSessionController::startPersistentCompatibleAPI(const ExternalAgentSession& session,
                                                                         const std::string& prompt,
                                                                         const std::string& root,
                                                                         const ModelTarget& target,
                                                                         const ProjectModelSettings& settings) {
    const auto& state = m_hub.state();
    const auto sessionID = session.id;
    const auto mark = [&](std::string_view reason) -> std::optional<Uuid> {
        markExternalSessionNeedsInput(sessionID, std::string(reason));
        return std::nullopt;
    };
    const auto& pack = state.contextPack;
    if (!pack.manifest || pack.manifest->taskID != state.taskRun.id) return mark(manifestMissingReason);
    const auto queryFingerprint =
        pack.queryPlanSummary ? std::optional<std::string>(pack.queryPlanSummary->promptFingerprint) : std::nullopt;
    if (!RAGContextGate::permitsModelInvocation(state.taskRun.id, state.taskRun.taskType, pack.retrievalStatus,
                                                queryFingerprint, pack.indexFingerprint, state.projectPolicy.policyHash,
                                                pack.manifest->approvalBindingFingerprint(),
                                                m_hub.degradedContextApproval())) {
        return mark(bindingStaleReason);
    }
    const auto sandbox = SandboxProfileResolver().resolve(state.taskRun.taskType, root, state.projectPolicy.policyHash);
    if (sandbox.fingerprint() != pack.manifest->sandboxFingerprint) return mark(sandboxDriftReason);
    if (state.taskRun.taskType == TaskType::implementation || state.taskRun.taskType == TaskType::release) {
        const bool active = state.goalPlanRevision && state.goalPlanRevision->state == PlanRevisionState::active;
        if (!active || (state.planReconciliation && state.planReconciliation->hasBlockingFailure())) {
            return mark(planRequiredReason);
        }
    }
    const auto url = target.chatCompletionsURL ? Url::parse(*target.chatCompletionsURL) : std::nullopt;
    if (!url) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(urlMissingMessage));
        return std::nullopt;
    }
    const auto& services = m_hub.services();
    auto decision = services.localPolicyEngine.evaluate(
        PolicyContext::make(PolicyAction::providerInvoke, session.role, {}, std::nullopt, std::nullopt, std::nullopt,
                            url->host(), ModelToolPolicy::readOnlyContext),
        state.projectPolicy, m_hub.now());
    m_hub.set<WorkbenchField::lastPolicyDecision>(decision);
    if (decision.effect == PolicyEffect::deny) {
        m_hub.set<WorkbenchField::statusMessage>(decision.explanation);
        return std::nullopt;
    }

    // A read that fails is not "no history": a turn sent without it would orphan what is stored.
    std::optional<EncryptedConversationRecord> stored;
    if (auto* writer = m_hub.storeWriter()) {
        const auto read = writer->await<std::optional<EncryptedConversationRecord>>(
            [sessionID, check = m_hub.platform().storeCallCheck](
                LocalSQLiteStore& store) -> std::optional<EncryptedConversationRecord> {
                if (check) check("fetchEncryptedConversations");
                for (auto& record : store.fetchEncryptedConversations()) {
                    if (record.sessionID == sessionID) return record;
                }
                return std::nullopt;
            });
        if (!read) return mark(historyReason);
        stored = *read;
    }
    const auto identity = PromptPrivacy::fingerprint(root);
    const ProjectConversationKeyStore keys(m_hub.platform().keychain);
    const auto key = stored ? keys.load(identity) : keys.loadOrCreate(identity);
    std::shared_ptr<EncryptedConversationVault> vault;
    try {
        if (key) vault = std::make_shared<EncryptedConversationVault>(*key);
    } catch (const std::exception&) {
        vault.reset();
    }
    if (!vault) return mark(keyMissingReason);
    CompatibleConversation history;
    try {
        if (stored) history = vault->open(*stored);
        history.appending({Uuid::random(), prompt, {}, m_hub.now()}, settings);
    } catch (const std::exception&) {
        return mark(historyReason);
    }

    const auto now = m_hub.now();
    auto& tally = m_externalTallies[sessionID];
    m_hub.update<WorkbenchField::externalAgentSessions>([&](std::vector<ExternalAgentSession>& sessions) {
        for (auto& held : sessions) {
            if (held.id != sessionID) continue;
            held.runtimeSessionID = "api-local:" + lowercased(sessionID.text());
            held.transcript.apply(madeEvent(CodexAppServerEventKind::processStarted, std::string(startedText), now),
                                  tally);
            held.updatedAt = now;
        }
    });
    const auto started = *externalSession(sessionID);
    saveExternalSession(started);
    m_hub.set<WorkbenchField::statusMessage>("Running locked compatible API Agent " + started.name + "...");

    std::vector<OpenAICompatibleMessage> messages;
    for (const auto& turn : history.turns) {
        messages.push_back({"user", turn.user});
        messages.push_back({"assistant", turn.assistant});
    }
    messages.push_back({"user", prompt});

    const auto serial = ++m_externalTurnSerial;
    std::stop_source stop;
    externalSessionTasks[sessionID] = stop;
    m_externalTurns[sessionID] = ExternalTurn{serial, nullptr, stop};
    m_hub.tasks().start<CompatibleTurnOutcome>(
        [client = services.compatibleModelClient, clock = services.clock, target, role = session.role,
         messages = std::move(messages), prompt, history, settings, vault, sessionID,
         stop](std::stop_token workerStop) {
            // Either the user's cancel or the hub's close ends the request in flight.
            std::stop_callback closing(workerStop, [stop]() mutable { stop.request_stop(); });
            CompatibleTurnOutcome outcome;
            try {
                outcome.reply = client.invoke(target, role, messages, stop.get_token());
                const auto next = history.appending({Uuid::random(), prompt, outcome.reply, clock->now()}, settings);
                outcome.sealed = vault->seal(next, sessionID, clock->now());
            } catch (const std::exception& error) {
                outcome.sealed.reset();
                if (stop.stop_requested()) {
                    outcome.cancelled = true;
                } else {
                    outcome.error = error.what();
                }
            }
            return outcome;
        },
        [this, sessionID, serial](CompatibleTurnOutcome outcome) {
            if (!outcome.sealed) {
                finishCompatibleTurn(sessionID, serial, outcome.cancelled, outcome.error, {});
                return;
            }
            // The answer is shown only once its sealed history is stored.
            auto* writer = m_hub.storeWriter();
            if (writer == nullptr) {
                finishCompatibleTurn(sessionID, serial, false, std::nullopt, outcome.reply);
                return;
            }
            writer->request<bool>(
                [record = *outcome.sealed, check = m_hub.platform().storeCallCheck](LocalSQLiteStore& store) {
                    if (check) check("saveEncryptedConversation");
                    store.saveEncryptedConversation(record);
                    return true;
                },
                m_hub.tasks().deliverer<std::optional<bool>>(
                    [this, sessionID, serial, reply = outcome.reply](std::optional<bool> saved) {
                        if (saved) {
                            finishCompatibleTurn(sessionID, serial, false, std::nullopt, reply);
                        } else {
                            finishCompatibleTurn(sessionID, serial, false,
                                                 std::string("The encrypted API history could not be stored."), {});
                        }
                    }));
        });
    return sessionID;
}

void AgentSessionController::finishCompatibleTurn(const Uuid& sessionID, std::uint64_t serial, bool cancelled,
                                                  const std::optional<std::string>& error,
                                                  const std::optional<std::string>& reply) {
    const auto own = m_externalTurns.find(sessionID);
    const bool ours = own != m_externalTurns.end() && own->second.serial == serial;
    const bool userCancelled = cancelled || (ours && own->second.stop.stop_requested());
    if (externalSession(sessionID) != nullptr) {
        const auto now = m_hub.now();
        if (reply && !userCancelled) {
            applyExternalAgentEvent(madeEvent(CodexAppServerEventKind::assistantDelta, *reply, now), sessionID);
            applyExternalAgentEvent(madeEvent(CodexAppServerEventKind::completed, std::string(completedText), now),
                                    sessionID);
        } else if (userCancelled) {
            auto& tally = m_externalTallies[sessionID];
            m_hub.update<WorkbenchField::externalAgentSessions>([&](std::vector<ExternalAgentSession>& sessions) {
                for (auto& held : sessions) {
                    if (held.id != sessionID || held.status() != CodexAppServerTranscriptStatus::running) continue;
                    held.transcript.markCancelled(now, tally);
                    held.updatedAt = now;
                }
            });
        } else {
            applyExternalAgentEvent(
                madeEvent(CodexAppServerEventKind::failed, error.value_or("The compatible API turn failed."), now),
                sessionID);
        }
        if (const auto* session = externalSession(sessionID)) {
            saveExternalSession(*session);
            upsertExternalSessionArchive(*session);
        }
    }
    if (ours) {
        m_externalTurns.erase(own);
        externalSessionTasks.erase(sessionID);
    }
    m_hub.workspace().updateCrossProjectPlanStatus(false);
    startNextQueuedExternalAgentFollowUpIfEligible(sessionID);
    m_hub.pipeline().refreshAdvancedCapabilities();
    emit m_hub.externalSessionTaskEnded(sessionID);
}

}  // namespace tolvarine
