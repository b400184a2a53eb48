/*
 * Exercises the approval of a plan update, which takes a pending proposal and the current revision
 * and gives back three records: the superseded revision, the new active one and the resolved
 * proposal. Approval refuses with a typed error when the proposal is resolved already, was made
 * against another state of the plan, touches a running task or leads to an invalid graph.
 * `ApprovalFixture` supplies a revision with finished work and a fixed clock, and `refusal` turns
 * a thrown error into a value that can be compared. The last test covers the proposal records
 * themselves.
 */
#include "FixedClock.hpp"
#include "PlanFixtures.hpp"
#include "RepeatedText.hpp"

#include "planning/PlanReconciler.hpp"
#include "planning/PlanUpdateError.hpp"

#include <gtest/gtest.h>

using namespace tolvarine;
using namespace tolvarine::test;

namespace {

using UpdateKind = TaskUpdateOperationKind;

/// The error `approve` throws, or nothing.
std::optional<PlanUpdateError::Kind> refusal(const TaskUpdateProposal& proposal, const PlanRevision& current,
                                             const std::unordered_set<Uuid>& running = {}) {
    // Only PlanUpdateError is turned into a value; any other exception escapes and fails the
    // calling test.
    try {
        PlanReconciler().approve(proposal, current, running);
    } catch (const PlanUpdateError& error) {
        // Checked on each refusal, so the message of the exception cannot drift from the fixed
        // description of its kind.
        EXPECT_EQ(std::string(error.what()), PlanUpdateError::description(error.kind()));
        return error.kind();
    }
    return std::nullopt;
}

// A chain of three tasks at version 2, active for an hour, whose first two tasks have succeeded.
// Tests may edit `current` before they make a proposal from it; an edit made afterwards can turn
// the proposal stale.
struct ApprovalFixture {
    FixedClock clock{planTime};
    PlanRevision current = [] {
        auto revision = chainRevision(Uuid::random(), 3, PlanRevisionState::active);
        revision.version = 2;
        // Earlier than the clock, so a test can tell a new activation time from one that was
        // copied.
        revision.activatedAt = planTime - std::chrono::hours(1);
        revision.tasks[0].state = PlannedTaskState::succeeded;
        revision.tasks[1].state = PlannedTaskState::succeeded;
        return revision;
    }();
    // These return references into `current.tasks`, which dangle once that list is replaced or
    // reallocated.
    const Uuid& first() const { return current.tasks[0].id; }
    const Uuid& second() const { return current.tasks[1].id; }
    const Uuid& third() const { return current.tasks[2].id; }

    PlanReconciler::Approval approve(const TaskUpdateProposal& proposal,
                                     const std::unordered_set<Uuid>& running = {}) const {
        // The reconciler gets the address of the fixture's clock, which outlives this temporary.
        return PlanReconciler(&clock).approve(proposal, current, running);
    }
};

TEST(PlanUpdateApproval, GuardsRunInOrderWithTheirFixedMessages) {
    ApprovalFixture fixture;
    EXPECT_EQ(PlanUpdateError::description(PlanUpdateError::Kind::proposalNotPending),
              "The plan update proposal is no longer pending.");
    EXPECT_EQ(PlanUpdateError::description(PlanUpdateError::Kind::staleProposal),
              "The active plan changed after this update was proposed.");
    EXPECT_EQ(PlanUpdateError::description(PlanUpdateError::Kind::affectedTaskRunning),
              "Pause affected running tasks before applying this update.");
    EXPECT_EQ(PlanUpdateError::description(PlanUpdateError::Kind::invalidReplacement),
              "The proposed replacement task graph is invalid.");

    for (const auto state :
         {TaskUpdateProposalState::approved, TaskUpdateProposalState::rejected, TaskUpdateProposalState::stale}) {
        // The proposal fits the current revision in every other respect, so its state alone can
        // cause the refusal.
        auto resolved = proposalAgainst(fixture.current);
        resolved.state = state;
        EXPECT_EQ(refusal(resolved, fixture.current), PlanUpdateError::Kind::proposalNotPending);
    }

    auto rebound = proposalAgainst(fixture.current);
    // A fingerprint that the current revision does not have, while the rest of the proposal still
    // refers to it.
    rebound.baseBindingFingerprint = std::string(64, '0');
    EXPECT_EQ(refusal(rebound, fixture.current), PlanUpdateError::Kind::staleProposal);
    // A proposal made against the revision before: stale, whatever runs.
    const auto older = proposalAgainst(chainRevision(fixture.current.taskID, 3, PlanRevisionState::superseded));
    EXPECT_EQ(refusal(older, fixture.current), PlanUpdateError::Kind::staleProposal);
    // The binding is recomputed: a task renamed since the proposal makes it stale.
    auto renamed = fixture.current;
    renamed.tasks[2].title = "Renamed";
    EXPECT_EQ(refusal(proposalAgainst(fixture.current), renamed), PlanUpdateError::Kind::staleProposal);

    // A running task blocks only when an operation names it, listed in the replacement or not.
    const auto ghost = Uuid::random();
    // No task of the plan has this id. It is refused all the same, because the running set is
    // compared with the ids in the operations and not with the task list.
    const auto naming = proposalAgainst(fixture.current, {operationOn(UpdateKind::reorder, {ghost})});
    EXPECT_EQ(refusal(naming, fixture.current, {ghost}), PlanUpdateError::Kind::affectedTaskRunning);
    // Here the third task runs while the operation names the first, so the update goes through.
    const auto other = proposalAgainst(fixture.current, {operationOn(UpdateKind::reorder, {fixture.first()})});
    EXPECT_EQ(refusal(other, fixture.current, {fixture.third()}), std::nullopt);
}

TEST(PlanUpdateApproval, TheNextRevisionTakesTheReplacementGraphUnderANewIdentity) {
    ApprovalFixture fixture;
    const auto proposal = proposalAgainst(fixture.current);
    const auto [superseded, active, approved] = fixture.approve(proposal);

    EXPECT_NE(active.id, fixture.current.id);
    // One more than the version of the current revision, which the fixture sets to 2.
    EXPECT_EQ(active.version, 3);
    EXPECT_EQ(active.parentRevisionID, fixture.current.id);
    EXPECT_EQ(active.state, PlanRevisionState::active);
    EXPECT_EQ(active.createdAt, planTime);
    EXPECT_EQ(active.activatedAt, planTime);
    // The tasks of the new revision carry another revision id and still give the same fingerprint,
    // so that id is no part of it.
    EXPECT_EQ(active.taskGraphFingerprint(), fixture.current.taskGraphFingerprint());
    // Pointers to members, so that the six values which must be carried over share one check.
    for (const auto field :
         {&PlanRevision::promptFingerprint, &PlanRevision::contextFingerprint, &PlanRevision::knowledgeFingerprint,
          &PlanRevision::policyHash, &PlanRevision::toolCatalogFingerprint, &PlanRevision::sandboxFingerprint}) {
        EXPECT_EQ(active.*field, fixture.current.*field);
    }
    ASSERT_EQ(active.tasks.size(), fixture.current.tasks.size());
    for (std::size_t i = 0; i < active.tasks.size(); ++i) {
        auto expected = fixture.current.tasks[i];
        // The revision id is the only field allowed to change; task ids, states and dependencies
        // have to match the current revision.
        expected.planRevisionID = active.id;
        EXPECT_EQ(active.tasks[i], expected);
    }

    // The old revision changes in its state alone and keeps its own activation time.
    auto expectedSuperseded = fixture.current;
    expectedSuperseded.state = PlanRevisionState::superseded;
    EXPECT_EQ(superseded, expectedSuperseded);
    auto expectedProposal = proposal;
    expectedProposal.state = TaskUpdateProposalState::approved;
    expectedProposal.resolvedAt = planTime;
    EXPECT_EQ(approved, expectedProposal);
}

TEST(PlanUpdateApproval, TouchedSucceededTasksRunAgainUnlessOnlyTheirAcceptanceChanged) {
    ApprovalFixture fixture;
    // A replace operation on the first task, an acceptance change on the second.
    const auto proposal = proposalAgainst(
        fixture.current, {operationOn(UpdateKind::replace, {fixture.first()}),
                          operationOn(UpdateKind::changeAcceptance, {fixture.second(), fixture.third()})});
    const auto active = fixture.approve(proposal).active;
    // Three tasks from the replacement and one reverify task, which is appended at the end.
    ASSERT_EQ(active.tasks.size(), 4U);
    // This task had succeeded; the replace operation sends it back to the queue.
    EXPECT_EQ(active.tasks[0].state, PlannedTaskState::queued);
    // A changed acceptance leaves the success on record. The new check is done by the reverify
    // task instead.
    EXPECT_EQ(active.tasks[1].state, PlannedTaskState::succeeded);
    // The third task was named in the same acceptance change but had not succeeded, so there is
    // nothing to reverify.
    EXPECT_EQ(active.tasks[2].state, PlannedTaskState::queued);

    // Only the succeeded task whose acceptance changed gets a reverify task.
    const auto& completed = fixture.current.tasks[1];
    const auto& reverify = active.tasks[3];
    EXPECT_EQ(reverify.title, "Reverify " + completed.title);
    EXPECT_EQ(reverify.objective,
              "Reverify the completed task against the approved acceptance change without rewriting its completion "
              "history.");
    EXPECT_EQ(reverify.kind, PlannedTaskKind::test);
    EXPECT_EQ(reverify.state, PlannedTaskState::queued);
    EXPECT_EQ(reverify.owner, AgentRole::reviewer);
    EXPECT_EQ(reverify.planRevisionID, active.id);
    // Depending on the completed task ties the check to it, and also means that the task must be
    // present in the replacement graph.
    EXPECT_EQ(reverify.dependencyIDs, std::vector{completed.id});
    // Owning no path, the task cannot collide with the ownership of another one, although its kind
    // is `test`.
    EXPECT_TRUE(reverify.ownedPaths.empty());
    EXPECT_EQ(reverify.goalIDs, completed.goalIDs);
    EXPECT_EQ(reverify.acceptanceChecks,
              (std::vector<std::string>{"It works.", "Record fresh evidence for the changed acceptance contract."}));
    // The requirement is spelled out in full because it is fixed for reverify tasks: a reviewer
    // with read-only access and no network.
    EXPECT_EQ(reverify.modelRequirement, ModelRequirement::make({.role = AgentRole::reviewer,
                                                                 .minimumReasoning = ReasoningEffort::medium,
                                                                 .requiredToolPolicy = ModelToolPolicy::readOnlyContext,
                                                                 .requiredSandboxMode = SandboxMode::readOnly,
                                                                 .minimumContextTokens = 4000,
                                                                 .maximumCostTier = ModelCostTier::high,
                                                                 .maximumLatencyTier = ModelLatencyTier::slow,
                                                                 .networkAllowed = false,
                                                                 .risk = ModelRiskTier::high}));
    EXPECT_EQ(reverify.modelTargetID, std::nullopt);

    // A task that no operation names keeps its state.
    const auto untouched = fixture.approve(proposalAgainst(fixture.current)).active;
    EXPECT_EQ(untouched.tasks[0].state, PlannedTaskState::succeeded);
}

TEST(PlanUpdateApproval, AReplacementThatLosesAReverifiedTaskIsInvalid) {
    ApprovalFixture fixture;
    // The reverify task depends on the second task, which the replacement leaves out.
    auto replacement = fixture.current.tasks;
    // The second task goes, and the third moves up to index 1.
    replacement.erase(replacement.begin() + 1);
    // Rewired to the first task, so that the shorter graph is sound in itself and the missing
    // dependency can only come from the reverify task.
    replacement[1].dependencyIDs = {replacement[0].id};
    const auto proposal =
        proposalAgainst(fixture.current, {operationOn(UpdateKind::changeAcceptance, {fixture.second()})}, replacement);
    EXPECT_EQ(refusal(proposal, fixture.current), PlanUpdateError::Kind::invalidReplacement);
    // Without the acceptance change the shorter graph is valid.
    EXPECT_EQ(refusal(proposalAgainst(fixture.current, {}, replacement), fixture.current), std::nullopt);
}

TEST(PlanUpdateApproval, AReverifyTitleIsCutTo240Characters) {
    ApprovalFixture fixture;
    fixture.current.tasks[1].title = repeated("t", 240);
    const auto proposal =
        proposalAgainst(fixture.current, {operationOn(UpdateKind::changeAcceptance, {fixture.second()})});
    const auto title = fixture.approve(proposal).active.tasks.back().title;
    // The prefix takes 9 of the 240 characters, which leaves 231 of the old title; its last nine
    // are lost.
    EXPECT_EQ(title, "Reverify " + repeated("t", 231));
}

TEST(PlanUpdateApproval, ProposalRecordsNormaliseOnlyWhenMade) {
    const auto a = fixedUuid("0A000000-0000-4000-8000-00000000000A");
    const auto b = fixedUuid("0B000000-0000-4000-8000-00000000000B");
    const auto operation = TaskUpdateOperation::make({.id = Uuid::random(),
                                                      .kind = UpdateKind::split,
                                                      .affectedTaskIDs = {b, a, b},
                                                      .summary = repeated("s", 1001)});
    // Affected ids are sorted and lose their repeats, as the id lists of a task do.
    EXPECT_EQ(operation.affectedTaskIDs, (std::vector{a, b}));
    EXPECT_EQ(operation.summary, repeated("s", 1000));
    const auto proposal = TaskUpdateProposal::make(
        {.reasonCodes = {repeated("r", 161), "r"}, .requiredVerification = {repeated("v", 501), "v", "v"}});
    EXPECT_EQ(proposal.reasonCodes, (std::vector<std::string>{repeated("r", 160), "r"}));
    // Repeats stay in the verification list; only the length of an entry is limited, to 500 here
    // and to 160 for a reason code.
    EXPECT_EQ(proposal.requiredVerification, (std::vector<std::string>{repeated("v", 500), "v", "v"}));

    auto stored = proposalAgainst(chainRevision(Uuid::random(), 2), {operation});
    auto document = json::encode(stored);
    EXPECT_FALSE(document.contains("resolvedAt"));
    EXPECT_EQ(json::decode<TaskUpdateProposal>(json::parse(json::dump(document))), stored);
    document["resolvedAt"] = nullptr;
    EXPECT_EQ(json::decode<TaskUpdateProposal>(document).resolvedAt, std::nullopt);
    stored.resolvedAt = planTime;
    EXPECT_EQ(json::decode<TaskUpdateProposal>(json::encode(stored)), stored);
    // Put in descending order on purpose: the decoder has to keep the order that `make` would have
    // changed.
    document["operations"][0]["affectedTaskIDs"] = {b.text(), a.text()};
    EXPECT_EQ(json::decode<TaskUpdateProposal>(document).operations[0].affectedTaskIDs, (std::vector{b, a}));
    document["state"] = "withdrawn";
    EXPECT_THROW(json::decode<TaskUpdateProposal>(document), JsonDecodeError);
    // Encoded afresh, because the unknown state set above would throw by itself and hide the
    // effect of the missing summary.
    document = json::encode(stored);
    document["operations"][0].erase("summary");
    EXPECT_THROW(json::decode<TaskUpdateProposal>(document), JsonDecodeError);
}

}  // namespace
