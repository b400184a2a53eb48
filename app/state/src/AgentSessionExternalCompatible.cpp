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

// The texts that end in "no Provider request was sent." are recorded on the agent as the reason it
// needs input, so they fit only refusals made before sendCompatibleTurn starts its request.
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

/// What the worker that reads the key and opens the history brings back: the vault and the opened history,
/// or the reason the turn is not sent, or that it was cancelled meanwhile.
struct CompatiblePreparation {
    // Made from the project key by the preparing worker and handed on to the sending one, which
    // seals the new turn with it, so the key is read once per turn.
    std::shared_ptr<EncryptedConversationVault> vault;
    CompatibleConversation history;
    // A view is enough here because it points only at the constants above, which outlive every
    // worker and callback.
    std::optional<std::string_view> refusal;
    bool cancelled = false;
};

/// What the worker brings back: the sealed history with the new turn and its reply, or why not.
struct CompatibleTurnOutcome {
    // Filled only when the request, the append and the sealing all succeeded; the delivery tests
    // this field, not the reply, to tell success from failure.
    std::optional<EncryptedConversationRecord> sealed;
    std::string reply;
    std::optional<std::string> error;
    bool cancelled = false;
};

}  // namespace

// Runs the checks that need neither the store nor the keyring, then registers the turn and hands
// it to prepareCompatibleTurn. Nullopt means a check refused and no turn was registered. A
// returned ID means only that the turn was accepted: a missing key, an unreadable history or a
// cancel can still end it before a request goes out.
std::optional<Uuid> AgentSessionController::startPersistentCompatibleAPI(const ExternalAgentSession& session,
                                                                         const std::string& prompt,
                                                                         const std::string& root,
                                                                         const ModelTarget& target,
                                                                         const ProjectModelSettings& settings) {
    const auto& state = m_hub.state();
    const auto sessionID = session.id;
    // Puts the agent into its needs-input state and yields the empty result, so that a check can
    // refuse in one statement.
    const auto mark = [&](std::string_view reason) -> std::optional<Uuid> {
        markExternalSessionNeedsInput(sessionID, std::string(reason));
        return std::nullopt;
    };
    const auto& pack = state.contextPack;
    // A manifest built for another task run counts as missing, even if it is otherwise complete.
    if (!pack.manifest || pack.manifest->taskID != state.taskRun.id) return mark(manifestMissingReason);
    const auto queryFingerprint =
        pack.queryPlanSummary ? std::optional<std::string>(pack.queryPlanSummary->promptFingerprint) : std::nullopt;
    // The gate gets the current values of the task, the policy hash and the index next to the
    // manifest's approval binding. Without a query plan the query fingerprint is passed as
    // nullopt, and the gate decides what that means.
    if (!RAGContextGate::permitsModelInvocation(state.taskRun.id, state.taskRun.taskType, pack.retrievalStatus,
                                                queryFingerprint, pack.indexFingerprint, state.projectPolicy.policyHash,
                                                pack.manifest->approvalBindingFingerprint(),
                                                m_hub.degradedContextApproval())) {
        return mark(bindingStaleReason);
    }
    // The profile is resolved anew from the task type, the root and the policy hash, then compared
    // with the fingerprint kept in the manifest, so a profile that resolves differently now stops
    // the turn.
    const auto sandbox = SandboxProfileResolver().resolve(state.taskRun.taskType, root, state.projectPolicy.policyHash);
    if (sandbox.fingerprint() != pack.manifest->sandboxFingerprint) return mark(sandboxDriftReason);
    // Only implementation and release tasks need an active plan revision. A reconciliation that
    // does not exist does not block; one that exists with a blocking failure does.
    if (state.taskRun.taskType == TaskType::implementation || state.taskRun.taskType == TaskType::release) {
        const bool active = state.goalPlanRevision && state.goalPlanRevision->state == PlanRevisionState::active;
        if (!active || (state.planReconciliation && state.planReconciliation->hasBlockingFailure())) {
            return mark(planRequiredReason);
        }
    }
    // An absent URL and one that does not parse end the same way. Unlike the refusals above, this
    // one and the policy denial below only set the status message and leave the agent's own state
    // alone.
    const auto url = target.chatCompletionsURL ? Url::parse(*target.chatCompletionsURL) : std::nullopt;
    if (!url) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(urlMissingMessage));
        return std::nullopt;
    }
    auto decision = m_hub.services().localPolicyEngine.evaluate(
        PolicyContext::make(PolicyAction::providerInvoke, session.role, {}, std::nullopt, std::nullopt, std::nullopt,
                            url->host(), ModelToolPolicy::readOnlyContext),
        state.projectPolicy, m_hub.now());
    // Published before the effect is tested, so a denial can be seen as the last decision too.
    m_hub.set<WorkbenchField::lastPolicyDecision>(decision);
    if (decision.effect == PolicyEffect::deny) {
        m_hub.set<WorkbenchField::statusMessage>(decision.explanation);
        return std::nullopt;
    }

    // From here the turn is the agent's: it counts as running while the stored history and then the key are
    // read on the store writer's thread (a keyring may take long to answer) and the history is opened on a
    // worker, all off the GUI thread. A cancel meanwhile ends the turn cancelled before anything is sent.
    const auto serial = ++m_externalTurnSerial;
    // Copies of a stop_source share one stop state. The copies kept in both maps and in the
    // lambdas are therefore the same switch: a stop requested through any of them is seen by the
    // store read, the workers and the callbacks.
    std::stop_source stop;
    externalSessionTasks[sessionID] = stop;
    // The turn pointer stays null, since no live turn object stands behind an API request; code
    // that walks this map has to test it, as stopAllSessions does.
    m_externalTurns[sessionID] = ExternalTurn{serial, nullptr, stop};
    CompatibleTurnPlan plan{sessionID, serial, prompt, root, target, settings};
    auto* writer = m_hub.storeWriter();
    // Without a store there is no history to fetch. The default read leaves keyRead unset, which
    // makes the preparing worker ask the keyring itself.
    if (writer == nullptr) {
        prepareCompatibleTurn(std::move(plan), StoredConversationRead{});
        return sessionID;
    }
    writer->request<StoredConversationRead>(
        [sessionID, check = m_hub.platform().storeCallCheck, keychain = m_hub.platform().keychain,
         identity = PromptPrivacy::fingerprint(root), stop](LocalSQLiteStore& store) {
            StoredConversationRead read;
            if (check) check("fetchEncryptedConversations");
            // The loop runs on after a match, so if several records carried this session's ID the
            // last one fetched would be used.
            for (auto& record : store.fetchEncryptedConversations()) {
                if (record.sessionID == sessionID) read.record = record;
            }
            // The key as the stored history needs it; none is made for a turn cancelled meanwhile.
            if (stop.stop_requested()) return read;
            const ProjectConversationKeyStore keys(keychain);
            // Once a history is stored, only the key that sealed it will do: a newly made key
            // could not open it, so a missing one is left missing and refused later. A key is
            // created only when this agent has no record.
            read.key = read.record ? keys.load(identity) : keys.loadOrCreate(identity);
            // Tells "looked for and not found" from "not looked for yet", so the worker does not
            // go to the keyring a second time after a missing key.
            read.keyRead = true;
            return read;
        },
        m_hub.tasks().deliverer<std::optional<StoredConversationRead>>(
            [this, plan = std::move(plan)](std::optional<StoredConversationRead> read) mutable {
                // A read that fails is not "no history": a turn sent without it would orphan what is stored.
                StoredConversationRead failed;
                failed.succeeded = false;
                prepareCompatibleTurn(std::move(plan), read ? std::move(*read) : std::move(failed));
            }));
    return sessionID;
}

// Second stage, entered with the stored record and perhaps the key. It drops a turn that is no
// longer current, ends a cancelled one, refuses one whose read failed, and otherwise opens the
// history on a worker whose callback either refuses the turn or sends it.
void AgentSessionController::prepareCompatibleTurn(CompatibleTurnPlan plan, StoredConversationRead read) {
    if (!ownsExternalTurn(plan.sessionID, plan.serial)) return;
    if (m_externalTurns[plan.sessionID].stop.stop_requested()) {
        // Must come before the finish, because endExternalTurn erases the unsent follow-up and the
        // text would be lost.
        restoreUnsentFollowUp(plan.sessionID);
        finishCompatibleTurn(plan.sessionID, plan.serial, true, std::nullopt, std::nullopt);
        return;
    }
    if (!read.succeeded) {
        refuseCompatibleTurn(plan, historyReason);
        return;
    }
    // Taken out of the map here so that the worker never touches the controller's maps; the copy
    // still sees a later cancel.
    const auto stop = m_externalTurns[plan.sessionID].stop;
    m_hub.tasks().start<CompatiblePreparation>(
        [keychain = m_hub.platform().keychain, clock = m_hub.services().clock,
         identity = PromptPrivacy::fingerprint(plan.root), read = std::move(read), prompt = plan.prompt,
         settings = plan.settings, stop](std::stop_token workerStop) {
            const auto& stored = read.record;
            CompatiblePreparation prepared;
            // Two signals count: the turn's own stop, requested by a cancel, and the token of the
            // task that runs this worker.
            const auto stopped = [&] { return stop.stop_requested() || workerStop.stop_requested(); };
            if (stopped()) {
                prepared.cancelled = true;
                return prepared;
            }
            auto key = read.key;
            if (!read.keyRead) {
                const ProjectConversationKeyStore keys(keychain);
                key = stored ? keys.load(identity) : keys.loadOrCreate(identity);
            }
            // Asked again because the keyring read above may have taken long enough for a cancel
            // to arrive.
            if (stopped()) {
                prepared.cancelled = true;
                return prepared;
            }
            // A key the vault rejects by throwing ends like no key at all: the vault stays null
            // and the turn is refused with the same reason.
            try {
                if (key) prepared.vault = std::make_shared<EncryptedConversationVault>(*key);
            } catch (const std::exception&) {
                prepared.vault.reset();
            }
            if (!prepared.vault) {
                prepared.refusal = keyMissingReason;
                return prepared;
            }
            try {
                if (stored) prepared.history = prepared.vault->open(*stored);
                // A trial run whose result is dropped. The prompt is appended with an empty reply
                // only to let the retention limits throw now, before anything is sent; the real
                // append follows once the reply is known.
                prepared.history.appending({Uuid::random(), prompt, {}, wholeSeconds(clock->now())}, settings);
            } catch (const std::exception&) {
                prepared.refusal = historyReason;
            }
            return prepared;
        },
        [this, plan = std::move(plan)](CompatiblePreparation prepared) mutable {
            // The worker ran while the controller went on, so both ownership and cancel are tested
            // again; a cancel may have come after the worker's last look.
            if (!ownsExternalTurn(plan.sessionID, plan.serial)) return;
            if (prepared.cancelled || m_externalTurns[plan.sessionID].stop.stop_requested()) {
                restoreUnsentFollowUp(plan.sessionID);
                finishCompatibleTurn(plan.sessionID, plan.serial, true, std::nullopt, std::nullopt);
                return;
            }
            if (prepared.refusal) {
                refuseCompatibleTurn(plan, *prepared.refusal);
                return;
            }
            sendCompatibleTurn(plan, std::move(prepared.history), std::move(prepared.vault));
        });
}

// Tells a current turn from a late callback of an earlier one. If turn 7 was cleared and the same
// agent now runs turn 8, a delivery for 7 finds serial 8 and is dropped by the caller; the session
// ID alone could not show this.
bool AgentSessionController::ownsExternalTurn(const Uuid& sessionID, std::uint64_t serial) const {
    const auto own = m_externalTurns.find(sessionID);
    return own != m_externalTurns.end() && own->second.serial == serial;
}

void AgentSessionController::refuseCompatibleTurn(const CompatibleTurnPlan& plan, std::string_view reason) {
    // Nothing was sent: the agent waits for the user, and the turn ends (a queued follow-up it ran is paused
    // by the agent's state).
    markExternalSessionNeedsInput(plan.sessionID, std::string(reason));
    // Before endExternalTurn, which erases the entry this reads.
    restoreUnsentFollowUp(plan.sessionID);
    endExternalTurn(plan.sessionID, plan.serial);
}

// Gives the text of a follow-up that was never sent back to the reply field. The entry is erased
// whether or not the text was put back, so a second call does nothing.
void AgentSessionController::restoreUnsentFollowUp(const Uuid& sessionID) {
    const auto found = m_unsentFollowUps.find(sessionID);
    if (found == m_unsentFollowUps.end()) return;
    // Never over what the user typed since.
    if (replyDraft(sessionID).empty()) setReplyDraft(sessionID, std::move(found->second));
    m_unsentFollowUps.erase(found);
}

void AgentSessionController::sendCompatibleTurn(const CompatibleTurnPlan& plan, CompatibleConversation history,
                                                std::shared_ptr<EncryptedConversationVault> vault) {
    const auto& sessionID = plan.sessionID;
    const auto serial = plan.serial;
    const auto& prompt = plan.prompt;
    const auto& settings = plan.settings;
    const auto& target = plan.target;
    // From here the follow-up counts as sent: a request that fails later does not bring its text
    // back as a draft.
    m_unsentFollowUps.erase(sessionID);
    // The agent may have been removed while its history was being opened. Nothing is left to mark
    // or save, so only the turn's bookkeeping ends.
    if (externalSession(sessionID) == nullptr) {
        endExternalTurn(sessionID, serial);
        return;
    }
    const auto now = m_hub.now();
    auto& tally = m_externalTallies[sessionID];
    m_hub.update<WorkbenchField::externalAgentSessions>([&](std::vector<ExternalAgentSession>& sessions) {
        for (auto& held : sessions) {
            if (held.id != sessionID) continue;
            // Derived from the agent's own ID, so it is the same for each turn.
            held.runtimeSessionID = "api-local:" + lowercased(sessionID.text());
            held.transcript.apply(madeEvent(CodexAppServerEventKind::processStarted, std::string(startedText), now),
                                  tally);
            held.updatedAt = now;
        }
    });
    // Looked up again after the update, so that the copy holds the new runtime ID and the started
    // event. The save, the status text and the role sent with the request come from it.
    const auto started = *externalSession(sessionID);
    saveExternalSession(started);
    m_hub.set<WorkbenchField::statusMessage>("Running locked compatible API Agent " + started.name + "...");

    // The whole history is sent each time, in order, with the new prompt last: two stored turns
    // give user, assistant, user, assistant and then the prompt, five messages in all.
    std::vector<OpenAICompatibleMessage> messages;
    for (const auto& turn : history.turns) {
        messages.push_back({"user", turn.user});
        messages.push_back({"assistant", turn.assistant});
    }
    messages.push_back({"user", prompt});

    const auto stop = m_externalTurns[sessionID].stop;
    const auto& services = m_hub.services();
    m_hub.tasks().start<CompatibleTurnOutcome>(
        [client = services.compatibleModelClient, clock = services.clock, target, role = started.role,
         messages = std::move(messages), prompt, history, settings, vault, sessionID,
         stop](std::stop_token workerStop) {
            // Either the user's cancel or the hub's close ends the request in flight.
            std::stop_callback closing(workerStop, [stop]() mutable { stop.request_stop(); });
            CompatibleTurnOutcome outcome;
            try {
                outcome.reply = client.invoke(target, role, messages, stop.get_token());
                // The limits are applied again, now with the reply included, so a turn that passed
                // the trial append can still fail here and then ends as an error.
                const auto next = history.appending({Uuid::random(), prompt, outcome.reply, clock->now()}, settings);
                outcome.sealed = vault->seal(next, sessionID, clock->now());
            } catch (const std::exception& error) {
                outcome.sealed.reset();
                // An exception after a stop request is taken as the result of the cancel, and its
                // text is dropped; otherwise the text becomes the turn's error.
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
            // Without a store the reply is shown unsaved, and the agent's next turn starts from an
            // empty history.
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
                            // The reply is withheld, so the transcript does not show an answer
                            // that the next turn's history would lack.
                            finishCompatibleTurn(sessionID, serial, false,
                                                 std::string("The encrypted API history could not be stored."), {});
                        }
                    }));
        });
}

// Records the outcome in the transcript, saves the agent and ends the turn. A cancel wins over a
// reply, and a reply over an error; with none of them the turn is recorded as failed with a
// general text.
void AgentSessionController::finishCompatibleTurn(const Uuid& sessionID, std::uint64_t serial, bool cancelled,
                                                  const std::optional<std::string>& error,
                                                  const std::optional<std::string>& reply) {
    const auto own = m_externalTurns.find(sessionID);
    const bool ours = own != m_externalTurns.end() && own->second.serial == serial;
    // Callers may pass false and still end up here as cancelled, since a stop can be requested
    // while the result is on its way.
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
                    // An agent whose transcript has already left the running state keeps the
                    // status it reached.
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
        // Fetched again after the events were applied, so the record and the archive both get the
        // final transcript.
        if (const auto* session = externalSession(sessionID)) {
            saveExternalSession(*session);
            upsertExternalSessionArchive(*session);
        }
    }
    // Last, because it may start the next queued follow-up, and this turn's outcome has to be
    // recorded and saved before that.
    endExternalTurn(sessionID, serial);
}

void AgentSessionController::endExternalTurn(const Uuid& sessionID, std::uint64_t serial) {
    // A turn that no longer holds the entry leaves the maps alone, so it cannot erase those of a
    // newer turn. They are cleared before the next follow-up is considered, which registers its
    // own entries if it starts.
    if (ownsExternalTurn(sessionID, serial)) {
        m_externalTurns.erase(sessionID);
        externalSessionTasks.erase(sessionID);
        m_unsentFollowUps.erase(sessionID);
    }
    m_hub.workspace().updateCrossProjectPlanStatus(false);
    startNextQueuedExternalAgentFollowUpIfEligible(sessionID);
    m_hub.pipeline().refreshAdvancedCapabilities();
    emit m_hub.externalSessionTaskEnded(sessionID);
}

}  // namespace tolvarine
