// The supervisor rules: queueing with its checks in order, the relaunch pause against real folders, the
// re-arm checks and the mark for attention, none of which change their input.
#include "sessions/SupervisorCoordinator.hpp"

#include "SessionPrinters.hpp"
#include "TemporaryDirectory.hpp"
#include "context/PromptPrivacy.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

using namespace tolvarine;
namespace fs = std::filesystem;

namespace {

using CoordinatorCase = SupervisorCoordinatorError::Case;
using CoordinatorItemState = SupervisorQueueItemState;
using CoordinatorState = SupervisorLifecycleState;

// Checks the coordinator by building small snapshots of one checkpoint and a few queue items,
// passing them through a call, and comparing the returned record with fixed expectations. The
// helpers stamp their records with one early time and the calls receive a later one, so a changed
// stamp shows what the coordinator touched. Refusals arrive as exceptions, which a helper turns
// into plain values so that tables of cases can list them. Tests that need folders share a fixture
// with real directories, while the others need only a default coordinator or its static functions.
const Date coordinatorEpoch{std::chrono::seconds(1'800'000'000)};
// Three hours after the fixture stamp, so a record carrying this time must have been stamped by
// the call under test and not by a helper.
const Date coordinatorNow = coordinatorEpoch + std::chrono::hours(3);

// A secret-shaped token the shared redactor replaces.
const std::string coordinatorSecret = "sk-proj-" + std::string(40, 'A');

// Each item gets a random id, so two items of the same session stay distinct and a lookup by id
// can match just one. Both stamps are the early time, which lets a test tell an untouched item
// from an updated one.
SupervisorQueueItem coordinatorItem(const Uuid& sessionID, CoordinatorItemState state,
                                    std::optional<SupervisorPauseReason> reason = std::nullopt) {
    return SupervisorQueueItem(Uuid::random(), sessionID, "next step", state, reason, coordinatorEpoch,
                               coordinatorEpoch);
}

// Runs the call and hands back the case of the coordinator's own error. An exception of another
// type is not caught here and reaches the test framework, which reports it as a failure.
CoordinatorCase refusalOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const SupervisorCoordinatorError& error) {
        return error.failure();
    }
    // Reached when the call returns normally. The failure is recorded here because the value
    // returned next could match the expected case: a test expecting policyDenied would otherwise
    // pass without any refusal.
    ADD_FAILURE() << "no refusal";
    return CoordinatorCase::policyDenied;
}

// Only the effect and the explanation vary. The explanation matters because a denied re-arm is
// expected to show it word for word as the error text.
PolicyDecision coordinatorDecision(PolicyEffect effect, std::string explanation) {
    return PolicyDecision::make(Uuid::random(), effect, explanation, {}, "hash", "fingerprint", false,
                                coordinatorEpoch);
}

// Gives each test its own temporary directory holding a project and a worktree folder, so path
// checks run against the disk and not a stub. GoogleTest builds a new fixture object for every
// test, so no folder state carries over.
class SupervisorCoordinatorFolders : public ::testing::Test {
protected:
    SupervisorCoordinatorFolders() {
        fs::create_directories(project());
        fs::create_directories(worktree());
    }
    std::string project() const { return (scratch.path() / "project").string(); }
    std::string worktree() const { return (scratch.path() / "worktree").string(); }
    // The constructor never creates this folder, so the path is well formed but absent. Creating
    // it would break each case that expects a missing project or worktree.
    std::string gone() const { return (scratch.path() / "gone").string(); }

    // The snapshot's own path is always the existing project folder, even when the checkpoint
    // points to the absent one. A missingProject result in these tests therefore comes from the
    // checkpoint's path.
    SupervisorSnapshot snapshotWith(SupervisorSessionCheckpoint checkpoint, std::vector<SupervisorQueueItem> items,
                                    CoordinatorState state = CoordinatorState::running) const {
        return SupervisorSnapshot(Uuid::random(), Uuid::random(), project(), state, {std::move(checkpoint)},
                                  std::move(items), coordinatorEpoch, coordinatorEpoch);
    }
    // The three optional arguments treat an absent value differently. No project path falls back
    // to the existing project folder, whereas no thread and no worktree path are stored as absent,
    // which is how the tests describe a session lacking them.
    SupervisorSessionCheckpoint checkpoint(const Uuid& session, CoordinatorState state,
                                           std::optional<std::string> thread = "thread-1",
                                           std::optional<std::string> projectPath = std::nullopt,
                                           std::optional<std::string> worktreePath = std::nullopt) const {
        return SupervisorSessionCheckpoint(session, std::move(thread), projectPath.value_or(project()),
                                           std::move(worktreePath), state, std::nullopt, coordinatorEpoch);
    }

    test::TemporaryDirectory scratch;
    SupervisorCoordinator coordinator;
    // The existence check is passed into the coordinator's calls as an argument; this one looks at
    // the real file system, which is why the fixture has to create its folders first.
    SupervisorCoordinator::PathExistence files = SupervisorCoordinator::fileSystem();
};

TEST(SupervisorCoordinatorEnqueue, ReturnsATrimmedQueuedItemStampedAtTheGivenTime) {
    const SupervisorCoordinator coordinator;
    const Uuid session = Uuid::random();
    const auto item = coordinator.enqueue("\n  run the tests again  \n", session, {}, coordinatorNow);
    EXPECT_EQ(item.text, "run the tests again");
    // The fingerprint must be taken after trimming. One computed over the raw input, with its line
    // breaks and spaces, would not match.
    EXPECT_EQ(item.textFingerprint, PromptPrivacy::fingerprint("run the tests again"));
    EXPECT_EQ(item.sessionID, session);
    EXPECT_EQ(item.state, CoordinatorItemState::queued);
    EXPECT_FALSE(item.pauseReason);
    EXPECT_EQ(item.createdAt, coordinatorNow);
    EXPECT_EQ(item.updatedAt, coordinatorNow);
}

TEST(SupervisorCoordinatorEnqueue, ChecksTextThenQueueThenSecretsInThatOrder) {
    const SupervisorCoordinator coordinator;
    const Uuid session = Uuid::random();
    const Uuid other = Uuid::random();
    std::vector<SupervisorQueueItem> full;
    // Five items is exactly the limit, so one more follow-up for this session must be refused.
    for (int index = 0; index < 5; ++index) full.push_back(coordinatorItem(session, CoordinatorItemState::queued));

    std::string emoji;
    // Each round adds one visible emoji made of five code points: three people and two joiners.
    // The string thus holds 4,000 characters as a reader sees them but 20,000 code points, and it
    // is accepted only if the limit counts the former.
    for (int index = 0; index < 4000; ++index) emoji += "\U0001F468\u200D\U0001F469\u200D\U0001F467";
    // Rows that break two rules at once fix the order: blank text with a full queue reports the
    // text, and a secret with a full queue reports the queue. The padded row is 4,006 characters
    // long before trimming and 4,000 after, so it passes only if the length is measured on the
    // trimmed text.
    const struct {
        const char* name;
        std::string text;
        std::vector<SupervisorQueueItem> items;
        std::optional<CoordinatorCase> refusal;
    } cases[] = {
        {"blank", " \n\t \n", {}, CoordinatorCase::emptyFollowUp},
        {"4,000 characters padded", "  \n" + std::string(4000, 'x') + "\n  ", {}, std::nullopt},
        {"4,001 characters", std::string(4001, 'x'), {}, CoordinatorCase::followUpTooLong},
        {"4,000 emoji of several code points", emoji, {}, std::nullopt},
        {"blank with a full queue", "  ", full, CoordinatorCase::emptyFollowUp},
        {"secret with a full queue", "use " + coordinatorSecret, full, CoordinatorCase::queueFull},
        {"secret", "use " + coordinatorSecret, {}, CoordinatorCase::secretBearingFollowUp},
        {"five held", "ok", full, CoordinatorCase::queueFull},
    };
    for (const auto& c : cases) {
        if (c.refusal) {
            EXPECT_EQ(refusalOf([&] { coordinator.enqueue(c.text, session, c.items, coordinatorNow); }), *c.refusal)
                << c.name;
        } else {
            EXPECT_NO_THROW(coordinator.enqueue(c.text, session, c.items, coordinatorNow)) << c.name;
        }
    }

    // Cancelled items do not count; completed ones and every other state do; other sessions never do.
    std::vector<SupervisorQueueItem> mixed = {coordinatorItem(session, CoordinatorItemState::queued),
                                              coordinatorItem(session, CoordinatorItemState::paused),
                                              coordinatorItem(session, CoordinatorItemState::needsAttention),
                                              coordinatorItem(session, CoordinatorItemState::completed),
                                              coordinatorItem(session, CoordinatorItemState::cancelled)};
    // These seven items would exceed the limit on their own if the count ignored the session id.
    for (int index = 0; index < 7; ++index) mixed.push_back(coordinatorItem(other, CoordinatorItemState::queued));
    // Five of the twelve items belong to this session and one of those is cancelled, so four count
    // and a fifth still fits.
    EXPECT_NO_THROW(coordinator.enqueue("ok", session, mixed, coordinatorNow));
    // The dispatching item brings the count from four to five, and the same call that passed above
    // is now refused.
    mixed.push_back(coordinatorItem(session, CoordinatorItemState::dispatching));
    EXPECT_EQ(refusalOf([&] { coordinator.enqueue("ok", session, mixed, coordinatorNow); }),
              CoordinatorCase::queueFull);
}

TEST(SupervisorCoordinatorEnqueue, ErrorsCarryTheirFixedTexts) {
    // The texts are compared in full, so rewording a message, or changing the limits of 4000 or 5
    // quoted in them, means updating this table too.
    const struct {
        CoordinatorCase failure;
        const char* text;
    } cases[] = {
        {CoordinatorCase::emptyFollowUp, "Enter an explicit follow-up."},
        {CoordinatorCase::followUpTooLong, "Follow-ups are limited to 4000 characters."},
        {CoordinatorCase::secretBearingFollowUp,
         "Secret-bearing follow-ups cannot be persisted. Remove the secret and try again."},
        {CoordinatorCase::queueFull, "This session already has the maximum of 5 queued follow-ups."},
        {CoordinatorCase::queueItemUnavailable, "The selected queued follow-up is unavailable."},
        {CoordinatorCase::missingProject, "The queued session project is unavailable."},
        {CoordinatorCase::missingThread, "The queued session has no persistent thread identity."},
        {CoordinatorCase::missingWorktree, "The queued session worktree is unavailable."},
    };
    for (const auto& c : cases) EXPECT_STREQ(SupervisorCoordinatorError(c.failure).what(), c.text);
    // A policy refusal has no fixed text: it carries the explanation it was made with. Equality
    // covers that text as well, so two denials with different explanations are not equal.
    const auto denied = SupervisorCoordinatorError::policyDenied("Commands are not allowed here.");
    EXPECT_STREQ(denied.what(), "Commands are not allowed here.");
    EXPECT_EQ(denied, SupervisorCoordinatorError::policyDenied("Commands are not allowed here."));
    EXPECT_FALSE(denied == SupervisorCoordinatorError::policyDenied("Other."));
}

TEST_F(SupervisorCoordinatorFolders, RelaunchPausesInFlightCheckpointsWithTheFirstReasonThatApplies) {
    // The first row lacks both project and thread and expects missingProject, which puts the
    // project check ahead of the thread check. An empty thread string counts as missing, but an
    // absent worktree path does not: the last row gets the plain relaunch reason.
    const struct {
        const char* name;
        std::string projectPath;
        std::optional<std::string> thread;
        std::optional<std::string> worktreePath;
        SupervisorPauseReason reason;
    } cases[] = {
        {"project gone, no thread either", gone(), std::nullopt, std::nullopt, SupervisorPauseReason::missingProject},
        {"empty thread", project(), "", std::nullopt, SupervisorPauseReason::missingThread},
        {"worktree gone", project(), "thread-1", gone(), SupervisorPauseReason::missingWorktree},
        {"everything present", project(), "thread-1", worktree(), SupervisorPauseReason::appRelaunch},
        {"no worktree", project(), "thread-1", std::nullopt, SupervisorPauseReason::appRelaunch},
    };
    // Idle and running both count as in flight, so every row is run once for each state.
    for (auto state : {CoordinatorState::idle, CoordinatorState::running}) {
        for (const auto& c : cases) {
            // The snapshot starts as completed, so the paused state expected below has to come
            // from the restore and cannot be left over from the input.
            const auto snapshot =
                snapshotWith(checkpoint(Uuid::random(), state, c.thread, c.projectPath, c.worktreePath), {},
                             CoordinatorState::completed);
            const auto restored = coordinator.restoredAfterRelaunch(snapshot, files, coordinatorNow);
            EXPECT_EQ(restored.state, CoordinatorState::paused) << c.name;
            EXPECT_EQ(restored.sessions[0].state, CoordinatorState::paused) << c.name;
            EXPECT_EQ(restored.sessions[0].pauseReason, c.reason) << c.name;
            EXPECT_EQ(restored.sessions[0].updatedAt, coordinatorNow) << c.name;
            EXPECT_EQ(restored.updatedAt, coordinatorNow) << c.name;
            // The restore works on a copy; the caller's snapshot must still show the state it had
            // before the call.
            EXPECT_EQ(snapshot.sessions[0].state, state) << "the input changed: " << c.name;
        }
    }
}

TEST_F(SupervisorCoordinatorFolders, RelaunchLeavesSettledWorkAloneAndPausesQueuedItems) {
    const Uuid session = Uuid::random();
    // Kept in a variable so that the restored checkpoint can be compared with it as a whole
    // further down, not just by its state.
    auto settled = checkpoint(session, CoordinatorState::completed);
    const auto snapshot = snapshotWith(
        settled,
        {coordinatorItem(session, CoordinatorItemState::dispatching),
         coordinatorItem(session, CoordinatorItemState::queued),
         coordinatorItem(session, CoordinatorItemState::needsAttention, SupervisorPauseReason::policyDenied),
         coordinatorItem(session, CoordinatorItemState::completed)},
        CoordinatorState::completed);
    const auto restored = coordinator.restoredAfterRelaunch(snapshot, files, coordinatorNow);
    EXPECT_EQ(restored.state, CoordinatorState::paused);
    EXPECT_EQ(restored.sessions[0], settled);
    // Positions 0 and 1 are the dispatching and the queued item. Both end up paused for the
    // relaunch, so neither goes on without being re-armed.
    for (std::size_t index : {0u, 1u}) {
        EXPECT_EQ(restored.queueItems[index].state, CoordinatorItemState::paused);
        EXPECT_EQ(restored.queueItems[index].pauseReason, SupervisorPauseReason::appRelaunch);
        EXPECT_EQ(restored.queueItems[index].updatedAt, coordinatorNow);
    }
    // An item already marked for attention keeps its own reason, here policyDenied. Overwriting it
    // with the relaunch reason would lose why it stopped.
    EXPECT_EQ(restored.queueItems[2], snapshot.queueItems[2]);
    EXPECT_EQ(restored.queueItems[3], snapshot.queueItems[3]);

    // The snapshot's state depends on whether it holds any records, not on whether one was
    // changed. A single completed item with no checkpoint still gives paused, and only with both
    // lists empty does the result become idle.
    SupervisorSnapshot itemsOnly = snapshot;
    itemsOnly.sessions.clear();
    itemsOnly.queueItems = {coordinatorItem(session, CoordinatorItemState::completed)};
    EXPECT_EQ(coordinator.restoredAfterRelaunch(itemsOnly, files, coordinatorNow).state, CoordinatorState::paused);
    itemsOnly.queueItems.clear();
    EXPECT_EQ(coordinator.restoredAfterRelaunch(itemsOnly, files, coordinatorNow).state, CoordinatorState::idle);
}

TEST_F(SupervisorCoordinatorFolders, RearmChecksItemCheckpointFoldersThreadAndPolicyInOrder) {
    const Uuid session = Uuid::random();
    const auto paused = coordinatorItem(session, CoordinatorItemState::paused, SupervisorPauseReason::appRelaunch);
    const auto deny = coordinatorDecision(PolicyEffect::deny, "Command execution is denied for reviewers.");
    // The folder and thread rows also carry a denying decision, yet each expects its own refusal,
    // so policy is judged last. The project row has no thread either, which places the project
    // first. An item whose session has no checkpoint is refused as missingThread.
    const struct {
        const char* name;
        SupervisorSnapshot snapshot;
        Uuid itemID;
        std::optional<PolicyDecision> decision;
        CoordinatorCase refusal;
    } cases[] = {
        {"unknown item", snapshotWith(checkpoint(session, CoordinatorState::paused), {paused}), Uuid::random(),
         std::nullopt, CoordinatorCase::queueItemUnavailable},
        {"no checkpoint", snapshotWith(checkpoint(Uuid::random(), CoordinatorState::paused), {paused}), paused.id,
         std::nullopt, CoordinatorCase::missingThread},
        {"project gone", snapshotWith(checkpoint(session, CoordinatorState::paused, std::nullopt, gone()), {paused}),
         paused.id, deny, CoordinatorCase::missingProject},
        {"no thread", snapshotWith(checkpoint(session, CoordinatorState::paused, ""), {paused}), paused.id, deny,
         CoordinatorCase::missingThread},
        {"worktree gone",
         snapshotWith(checkpoint(session, CoordinatorState::paused, "t", std::nullopt, gone()), {paused}), paused.id,
         deny, CoordinatorCase::missingWorktree},
        {"policy denies", snapshotWith(checkpoint(session, CoordinatorState::paused), {paused}), paused.id, deny,
         CoordinatorCase::policyDenied},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusalOf([&] { coordinator.rearm(c.itemID, c.snapshot, c.decision, files, coordinatorNow); }),
                  c.refusal)
            << c.name;
    }
    // The loop above has already shown that this call refuses; this part looks at the message,
    // which must be the decision's explanation. The index 5 picks the policy row, so inserting a
    // row before it would make this use another snapshot.
    try {
        coordinator.rearm(paused.id, cases[5].snapshot, deny, files, coordinatorNow);
    } catch (const SupervisorCoordinatorError& error) {
        EXPECT_STREQ(error.what(), "Command execution is denied for reviewers.");
    }
}

TEST_F(SupervisorCoordinatorFolders, RearmQueuesTheItemAndPausesItsCheckpointAndTheSnapshot) {
    const Uuid session = Uuid::random();
    const auto attention =
        coordinatorItem(session, CoordinatorItemState::needsAttention, SupervisorPauseReason::policyDenied);
    auto failedCheckpoint = checkpoint(session, CoordinatorState::needsAttention, "thread-1", std::nullopt, worktree());
    failedCheckpoint.pauseReason = SupervisorPauseReason::policyDenied;
    const auto snapshot = snapshotWith(failedCheckpoint, {attention}, CoordinatorState::needsAttention);
    // No decision, a request for approval and an allowance all let the re-arm through; of the
    // effects tried in these tests, only a denial stops it. Each pass starts from the same const
    // snapshot, so no result builds on the one before.
    for (const auto& decision :
         {std::optional<PolicyDecision>{}, std::optional(coordinatorDecision(PolicyEffect::requireApproval, "ask")),
          std::optional(coordinatorDecision(PolicyEffect::allow, "fine"))}) {
        const auto rearmed = coordinator.rearm(attention.id, snapshot, decision, files, coordinatorNow);
        EXPECT_EQ(rearmed.queueItems[0].state, CoordinatorItemState::queued);
        EXPECT_FALSE(rearmed.queueItems[0].pauseReason);
        EXPECT_EQ(rearmed.queueItems[0].updatedAt, coordinatorNow);
        // Re-arming updates the existing item and does not replace it, so its creation time stays
        // while its update time moves.
        EXPECT_EQ(rearmed.queueItems[0].createdAt, coordinatorEpoch);
        // The item goes back to queued, but its checkpoint and the snapshot are only paused.
        // Re-arming therefore clears the old reasons without putting the session into the running
        // state.
        EXPECT_EQ(rearmed.sessions[0].state, CoordinatorState::paused);
        EXPECT_FALSE(rearmed.sessions[0].pauseReason);
        EXPECT_EQ(rearmed.state, CoordinatorState::paused);
        EXPECT_EQ(rearmed.updatedAt, coordinatorNow);
    }
    EXPECT_EQ(snapshot.queueItems[0], attention);
}

TEST_F(SupervisorCoordinatorFolders, MarkNeedsAttentionChangesTheItemItsCheckpointAndTheSnapshot) {
    const Uuid session = Uuid::random();
    const auto item = coordinatorItem(session, CoordinatorItemState::paused, SupervisorPauseReason::appRelaunch);
    const auto withCheckpoint = snapshotWith(checkpoint(session, CoordinatorState::paused), {item});
    const auto marked =
        coordinator.markNeedsAttention(item.id, SupervisorPauseReason::missingWorktree, withCheckpoint, coordinatorNow);
    EXPECT_EQ(marked.queueItems[0].state, CoordinatorItemState::needsAttention);
    // The new reason replaces the appRelaunch reason the item already had, and the checkpoint
    // below receives the same one.
    EXPECT_EQ(marked.queueItems[0].pauseReason, SupervisorPauseReason::missingWorktree);
    EXPECT_EQ(marked.sessions[0].state, CoordinatorState::needsAttention);
    EXPECT_EQ(marked.sessions[0].pauseReason, SupervisorPauseReason::missingWorktree);
    EXPECT_EQ(marked.state, CoordinatorState::needsAttention);

    // This checkpoint belongs to another session, so the item has none of its own. Unlike a
    // re-arm, marking still succeeds: the checkpoints stay as they were, while the item and the
    // snapshot take the new state.
    const auto orphan = snapshotWith(checkpoint(Uuid::random(), CoordinatorState::paused), {item});
    const auto markedOrphan =
        coordinator.markNeedsAttention(item.id, SupervisorPauseReason::resumeFailed, orphan, coordinatorNow);
    EXPECT_EQ(markedOrphan.sessions, orphan.sessions);
    EXPECT_EQ(markedOrphan.queueItems[0].state, CoordinatorItemState::needsAttention);
    EXPECT_EQ(markedOrphan.state, CoordinatorState::needsAttention);
    // An unknown item id is refused with the same case that a re-arm uses.
    EXPECT_EQ(refusalOf([&] {
                  coordinator.markNeedsAttention(Uuid::random(), SupervisorPauseReason::failed, orphan, coordinatorNow);
              }),
              CoordinatorCase::queueItemUnavailable);
}

TEST(SupervisorCoordinatorRearmFailure, MapsEachRefusalToThePauseReasonRecordedForIt) {
    // Only the missing project, thread and worktree keep a reason of their own here. The text,
    // queue and lookup refusals all fall back to resumeFailed.
    const struct {
        CoordinatorCase failure;
        SupervisorPauseReason reason;
    } cases[] = {
        {CoordinatorCase::emptyFollowUp, SupervisorPauseReason::resumeFailed},
        {CoordinatorCase::followUpTooLong, SupervisorPauseReason::resumeFailed},
        {CoordinatorCase::secretBearingFollowUp, SupervisorPauseReason::resumeFailed},
        {CoordinatorCase::queueFull, SupervisorPauseReason::resumeFailed},
        {CoordinatorCase::queueItemUnavailable, SupervisorPauseReason::resumeFailed},
        {CoordinatorCase::missingProject, SupervisorPauseReason::missingProject},
        {CoordinatorCase::missingThread, SupervisorPauseReason::missingThread},
        {CoordinatorCase::missingWorktree, SupervisorPauseReason::missingWorktree},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SupervisorCoordinator::pauseReasonAfterFailedRearm(SupervisorCoordinatorError(c.failure)), c.reason);
    // Checked apart from the table because a policy refusal is built from its explanation, not
    // from the case alone.
    EXPECT_EQ(SupervisorCoordinator::pauseReasonAfterFailedRearm(SupervisorCoordinatorError::policyDenied("no")),
              SupervisorPauseReason::policyDenied);
    // An exception that is not the coordinator's own also yields resumeFailed, so a caller can
    // pass on such a failure and still get a reason to record.
    EXPECT_EQ(SupervisorCoordinator::pauseReasonAfterFailedRearm(std::runtime_error("other")),
              SupervisorPauseReason::resumeFailed);
}

}  // namespace
