/*
 * Runs the committer against a store kept in memory: the three parts of a transition go to the
 * store in one call and come back as the committed result, and an error from the store reaches the
 * caller as it was thrown.
 */
#include "PlanFixtures.hpp"

#include "planning/PlanTransitionCommitter.hpp"
#include "planning/PlanTransitionPersistenceError.hpp"

#include <gtest/gtest.h>

using namespace tolvarine;
using namespace tolvarine::test;

namespace {

/// A store that records the transitions it is given and fails when told to.
struct RecordingTransitionStore final : PlanTransitionStoring {
    std::vector<CommittedPlanTransition> written;
    bool fail = false;

    void activatePlanRevision(const std::optional<PlanRevision>& superseded, const PlanRevision& active,
                              const std::optional<TaskUpdateProposal>& resolvedProposal) override {
        // Thrown before anything is recorded, so a failed call leaves `written` empty.
        if (fail) throw std::runtime_error("database is locked");
        written.push_back({superseded, active, resolvedProposal});
    }
};

TEST(PlanTransitionCommitter, HandsBackExactlyWhatTheStoreCommitted) {
    RecordingTransitionStore store;
    auto superseded = chainRevision(Uuid::random(), 2, PlanRevisionState::superseded);
    auto active = chainRevision(superseded.taskID, 2, PlanRevisionState::active);
    const auto proposal = proposalAgainst(superseded);
    const CommittedPlanTransition expected{superseded, active, proposal};
    EXPECT_EQ(PlanTransitionCommitter().commit(superseded, active, proposal, &store), expected);
    // One entry proves that the store was called once, with the same values that the caller got
    // back.
    EXPECT_EQ(store.written, std::vector{expected});
}

TEST(PlanTransitionCommitter, PassesTheStoresErrorOnUnchanged) {
    RecordingTransitionStore store;
    store.fail = true;
    // The inner catch checks the message and rethrows, since EXPECT_THROW sees only the type.
    // Without the rethrow the outer check would fail.
    EXPECT_THROW(
        {
            try {
                PlanTransitionCommitter().commit(std::nullopt, chainRevision(Uuid::random(), 1), std::nullopt, &store);
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "database is locked");
                throw;
            }
        },
        std::runtime_error);
    EXPECT_TRUE(store.written.empty());
    EXPECT_EQ(PlanTransitionPersistenceError::description(PlanTransitionPersistenceError::Kind::stateStoreUnavailable),
              "The local state store is unavailable; the plan state was not changed.");
}

}  // namespace
