// Project knowledge: the sources of the current evidence, the cards the user approved from it, and the
// fingerprinted snapshot that plans are bound to, so that a card change makes an active plan stale.
#include "state/TaskPipelineController.hpp"

#include "KnowledgeSourceMerge.hpp"
#include "StoreSaves.hpp"
#include "evidence/KnowledgeBaseCoordinator.hpp"
#include "evidence/KnowledgeCard.hpp"
#include "evidence/KnowledgePromotionError.hpp"
#include "evidence/KnowledgeSnapshot.hpp"
#include "foundation/SecretRedactor.hpp"
#include "state/WorkbenchViewModel.hpp"
#include "store/LocalSQLiteStore.hpp"

#include <algorithm>

namespace tolvarine {
namespace {

constexpr std::string_view evidenceGoneMessage = "The selected evidence is no longer available; refresh context first";
constexpr std::string_view evidenceNotASourceMessage =
    "The selected evidence cannot be represented as a knowledge source";
constexpr std::string_view sharedGovernanceMessage =
    "Shared governance knowledge is read-only and cannot be promoted into a project card";
constexpr std::string_view cardPromotedMessage =
    "Approved one redacted local knowledge card; raw context was not copied elsewhere";
constexpr std::string_view cardRevokedMessage = "Knowledge card revoked; its audit record remains local";

}  // namespace

// The steps build on each other and must keep this order. The sources are merged and published
// first, the cards are then refreshed against the merged sources, and the snapshot is made from
// both. Because `state` refers to the hub's state, each later read sees what the step before it
// has set.
void TaskPipelineController::refreshKnowledgeSnapshot() {
    const auto& state = m_hub.state();
    // One time serves the cards and the snapshot, so the two agree on when this refresh happened.
    const auto now = m_hub.now();
    const auto fresh =
        KnowledgeBaseCoordinator().sourceReferences(state.contextPack.evidence, state.selectedProjectPath);
    m_hub.set<WorkbenchField::knowledgeSources>(KnowledgeSourceMerge::merged(state.knowledgeSources, fresh));
    m_hub.set<WorkbenchField::knowledgeCards>(
        KnowledgeBaseCoordinator().refreshedCards(state.knowledgeCards, state.knowledgeSources, now));
    // The id is random, so two refreshes of the same knowledge give snapshots with different ids.
    // The model-call gate compares a plan with the snapshot's fingerprint, not with this id.
    auto snapshot =
        KnowledgeSnapshot::make(Uuid::random(), KnowledgeNamespace::forProjectRoot(state.selectedProjectPath),
                                state.knowledgeSources, state.knowledgeCards, state.knowledgeLinks, now);
    m_hub.set<WorkbenchField::knowledgeSnapshot>(snapshot);

    // With no store writer the new knowledge stays in memory and the audit event below is still
    // appended. The job takes copies, because the state can change before the writer gets to it.
    if (auto* writer = m_hub.storeWriter()) {
        // One job for all of them; each record's save stands alone, as separate saves would.
        writer->enqueue([sources = state.knowledgeSources, cards = state.knowledgeCards, snapshot,
                         check = m_hub.platform().storeCallCheck](LocalSQLiteStore& store) {
            // The check runs inside the try, so an exception from it costs that one record, just
            // like a failed write, and the loops below go on to the next.
            const auto save = [&](std::string_view operation, const auto& write) {
                try {
                    if (check) check(operation);
                    write();
                } catch (...) {
                    // Left to the next whole-state save.
                }
            };
            // Sources go first because cards name them by id, and the snapshot, made from both,
            // goes last. A source that fails to save does not hold back the cards that name it.
            for (const auto& source : sources) save("saveKnowledgeSource", [&] { store.saveKnowledgeSource(source); });
            for (const auto& card : cards) save("saveKnowledgeCard", [&] { store.saveKnowledgeCard(card); });
            save("saveKnowledgeSnapshot", [&] { store.saveKnowledgeSnapshot(snapshot); });
        });
    }
    // Appended once the saves are queued, so it records that the snapshot was made, not that it
    // reached the store.
    appendAuditEvent(ExecutionAuditEvent{.category = ExecutionEventCategory::memory,
                                         .phase = ExecutionEventPhase::completed,
                                         .name = "knowledge.snapshot",
                                         .fingerprint = snapshot.fingerprint()});
}

// Every refusal comes before the first change, so a rejected promotion leaves nothing behind but
// its status message. After that the source and the card enter the state, the snapshot is rebuilt
// from them, and the plan is brought in line with it.
void TaskPipelineController::promoteContextEvidenceToKnowledge(const Uuid& evidenceID) {
    const auto& state = m_hub.state();
    const auto& evidence = state.contextPack.evidence;
    const auto item = std::find_if(evidence.begin(), evidence.end(),
                                   [&](const ContextEvidence& candidate) { return candidate.id == evidenceID; });
    if (item == evidence.end()) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(evidenceGoneMessage));
        return;
    }
    // Just the chosen item is passed, so an empty result means that this very evidence has no
    // source form.
    const auto candidates = KnowledgeBaseCoordinator().sourceReferences({*item}, state.selectedProjectPath);
    if (candidates.empty()) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(evidenceNotASourceMessage));
        return;
    }
    const auto& candidate = candidates.front();
    // Both fingerprints must match. A held source with the same source fingerprint but different
    // content is not a match, and the candidate then goes on as a source of its own. On a match
    // the held entry is used, so the card names an id the state already has.
    const auto known = std::find_if(state.knowledgeSources.begin(), state.knowledgeSources.end(),
                                    [&](const KnowledgeSourceReference& source) {
                                        return source.sourceFingerprint == candidate.sourceFingerprint &&
                                               source.contentFingerprint == candidate.contentFingerprint;
                                    });
    // Copied out, because `known` points into the source list, which is added to further down.
    const auto source = known != state.knowledgeSources.end() ? *known : candidate;
    if (source.knowledgeNamespace.isSharedGovernance()) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(sharedGovernanceMessage));
        return;
    }

    const auto now = m_hub.now();
    KnowledgeCard card;
    try {
        // The excerpt becomes the approved body, handed over together with a redactor. The card is
        // put in the selected project's namespace, whatever namespace its source carries.
        card = KnowledgeCard::make({.id = Uuid::random(),
                                    .knowledgeNamespace = KnowledgeNamespace::forProjectRoot(state.selectedProjectPath),
                                    .kind = KnowledgeCardKind::fact,
                                    .subject = item->title,
                                    .title = item->title,
                                    .approvedBody = item->excerpt,
                                    .sourceReferenceIDs = {source.id},
                                    .state = KnowledgeCardState::approved,
                                    .createdAt = now,
                                    .updatedAt = now},
                                   SecretRedactor());
    } catch (const KnowledgePromotionError& error) {
        m_hub.set<WorkbenchField::statusMessage>(error.what());
        return;
    }

    // Looked up by id this time: a source taken from `known` is found and not added twice, while a
    // new candidate is added unless an entry already has its id.
    const bool sourceKnown = std::any_of(state.knowledgeSources.begin(), state.knowledgeSources.end(),
                                         [&](const KnowledgeSourceReference& entry) { return entry.id == source.id; });
    if (!sourceKnown) {
        m_hub.update<WorkbenchField::knowledgeSources>(
            [&](std::vector<KnowledgeSourceReference>& sources) { sources.push_back(source); });
        enqueueStoreSave(m_hub, "saveKnowledgeSource",
                         [source](LocalSQLiteStore& store) { store.saveKnowledgeSource(source); });
    }
    // The card has to be in the state before the refresh below, since the snapshot is made from
    // the cards held there.
    m_hub.update<WorkbenchField::knowledgeCards>([&](std::vector<KnowledgeCard>& cards) { cards.push_back(card); });
    enqueueStoreSave(m_hub, "saveKnowledgeCard", [card](LocalSQLiteStore& store) { store.saveKnowledgeCard(card); });

    refreshKnowledgeSnapshot();
    appendAuditEvent(ExecutionAuditEvent{.category = ExecutionEventCategory::memory,
                                         .phase = ExecutionEventPhase::completed,
                                         .name = "knowledge.card.promoted",
                                         .fingerprint = card.bodyFingerprint});
    // An active plan is marked stale and left for the user to replace. With no plan, or one in
    // another state, a new proposal is made at once, and it binds to the snapshot just rebuilt.
    if (!markActivePlanStaleForKnowledge()) proposeGoalDrivenPlan();
    m_hub.saveCurrentState();
    // Set last, because proposing a plan can set a status message of its own.
    m_hub.set<WorkbenchField::statusMessage>(std::string(cardPromotedMessage));
}

// The card is kept and changes state rather than being removed. An unknown id does nothing and
// leaves the status message as it was.
void TaskPipelineController::revokeKnowledgeCard(const Uuid& cardID) {
    const auto& cards = m_hub.state().knowledgeCards;
    const auto found =
        std::find_if(cards.begin(), cards.end(), [&](const KnowledgeCard& card) { return card.id == cardID; });
    if (found == cards.end()) return;
    auto revoked = *found;
    revoked.state = KnowledgeCardState::revoked;
    revoked.updatedAt = m_hub.now();
    // The iterator found above is read-only, so the update reaches the same card by its position.
    const auto position = static_cast<std::size_t>(found - cards.begin());
    m_hub.update<WorkbenchField::knowledgeCards>([&](std::vector<KnowledgeCard>& all) { all[position] = revoked; });
    enqueueStoreSave(m_hub, "saveKnowledgeCard",
                     [revoked](LocalSQLiteStore& store) { store.saveKnowledgeCard(revoked); });

    refreshKnowledgeSnapshot();
    // The result is ignored on purpose: unlike a promotion, a revocation does not propose a new
    // plan.
    markActivePlanStaleForKnowledge();
    m_hub.saveCurrentState();
    m_hub.set<WorkbenchField::statusMessage>(std::string(cardRevokedMessage));
}

// Returns true when an active plan was turned stale, and false when there is no plan or it is in
// another state, in which case nothing changes.
bool TaskPipelineController::markActivePlanStaleForKnowledge() {
    const auto& revision = m_hub.state().goalPlanRevision;
    if (!revision || revision->state != PlanRevisionState::active) return false;
    // A copy, because publishing replaces the very revision that the reference points to.
    auto stale = *revision;
    stale.state = PlanRevisionState::stale;
    // The history takes the stale revision in place of its active copy: left there, the copy would be
    // saved and restored as active, and taken as the parent of the next proposal.
    publishPlanRevision(stale);
    enqueueStoreSave(m_hub, "savePlanRevision", [stale](LocalSQLiteStore& store) { store.savePlanRevision(stale); });
    reconcileGoalPlan(TaskCheckTrigger::bindingDrift, std::nullopt);
    return true;
}

}  // namespace tolvarine
