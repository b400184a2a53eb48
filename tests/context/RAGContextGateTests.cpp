/*
 * Checks the decision whether a model may be called, given the state of retrieval, the type of
 * task and an optional approval for degraded context. The status is decisive except when retrieval
 * is incomplete: then implementation and release tasks need an approval that matches the current
 * task and fingerprints. The two helpers share default values, so a call without extra arguments
 * is a full match and a test changes just the argument it is about.
 */
#include "context/RAGContextGate.hpp"

#include <gtest/gtest.h>

using namespace tolvarine;

namespace {

const Uuid gatedTask = *Uuid::parse("AAAAAAAA-0000-4000-8000-000000000001");

DegradedContextApproval approval(std::string binding = "bind") {
    // These values mirror the defaults of gate() below; changing one side alone would turn the
    // matching cases into mismatches.
    return DegradedContextApproval{
        gatedTask, "qf", "ix", "ph", std::move(binding), *parseIso8601("2026-01-01T00:00:00Z"), Uuid::random()};
}

// Passing nullopt for query, index or binding stands for a value that is not available, which
// differs from an empty string.
bool gate(TaskType type, RAGRetrievalStatus status, const std::optional<DegradedContextApproval>& held,
          std::optional<std::string> query = "qf", std::optional<std::string> index = "ix", std::string policy = "ph",
          std::optional<std::string> binding = "bind", Uuid taskID = gatedTask) {
    return RAGContextGate::permitsModelInvocation(taskID, type, status, query, index, policy, binding, held);
}

}  // namespace

TEST(RAGContextGate, DecidesFromStatusAndTaskType) {
    for (auto type : allCases<TaskType>()) {
        const bool needsApproval = type == TaskType::implementation || type == TaskType::release;
        // A failed retrieval blocks even with a fully matching approval, and for task types that
        // need none.
        EXPECT_FALSE(gate(type, RAGRetrievalStatus::failed, approval())) << enumName(type);
        EXPECT_FALSE(gate(type, RAGRetrievalStatus::failed, std::nullopt)) << enumName(type);
        EXPECT_TRUE(gate(type, RAGRetrievalStatus::legacy, std::nullopt)) << enumName(type);
        EXPECT_TRUE(gate(type, RAGRetrievalStatus::complete, std::nullopt)) << enumName(type);
        // Without an approval, incomplete retrieval stops implementation and release tasks and
        // lets the other types through.
        EXPECT_EQ(gate(type, RAGRetrievalStatus::incomplete, std::nullopt), !needsApproval) << enumName(type);
        EXPECT_TRUE(gate(type, RAGRetrievalStatus::incomplete, approval())) << enumName(type);
        // Missing fingerprints only matter where an approval is needed.
        EXPECT_EQ(gate(type, RAGRetrievalStatus::incomplete, approval(), std::nullopt), !needsApproval);
        EXPECT_EQ(gate(type, RAGRetrievalStatus::incomplete, approval(), "qf", std::nullopt), !needsApproval);
    }
}

TEST(RAGContextGate, IncompleteImplementationNeedsAMatchingApproval) {
    const auto type = TaskType::implementation;
    const auto incomplete = RAGRetrievalStatus::incomplete;
    EXPECT_TRUE(gate(type, incomplete, approval()));
    EXPECT_FALSE(gate(type, incomplete, approval(), "qf", "ix", "ph", "bind", Uuid::random()));
    EXPECT_FALSE(gate(type, incomplete, approval(), "qg"));
    EXPECT_FALSE(gate(type, incomplete, approval(), "qf", "iy"));
    EXPECT_FALSE(gate(type, incomplete, approval(), "qf", "ix", "pi"));
    EXPECT_TRUE(gate(type, incomplete, approval(), "qf", "ix", "ph"));  // changed back: the same approval works
    EXPECT_FALSE(gate(type, incomplete, approval(), "qf", "ix", "ph", "other"));
    // With no current binding the comparison is skipped, so whatever binding the approval holds is
    // accepted. Once a binding is given, it must be equal.
    EXPECT_TRUE(gate(type, incomplete, approval("legacy"), "qf", "ix", "ph", std::nullopt));
    EXPECT_TRUE(gate(type, incomplete, approval("anything"), "qf", "ix", "ph", std::nullopt));
    EXPECT_TRUE(gate(type, incomplete, approval("legacy"), "qf", "ix", "ph", "legacy"));

    // An empty query fingerprint is present, and matches an approval that holds the empty text too.
    auto emptyQuery = approval();
    emptyQuery.queryFingerprint = "";
    EXPECT_TRUE(gate(type, incomplete, emptyQuery, ""));
    // A missing query fingerprint is not treated as empty text, so it cannot match even an
    // approval that holds "".
    EXPECT_FALSE(gate(type, incomplete, emptyQuery, std::nullopt));

    // Time and nonce never take part in the decision.
    auto older = approval();
    older.issuedAt -= std::chrono::hours(24 * 365);
    older.nonce = Uuid::random();
    // Both outcomes are compared: "bind" permits and "other" refuses, and a year-old approval with
    // a new nonce gives the same answer in each case.
    for (const char* binding : {"bind", "other"}) {
        EXPECT_EQ(gate(type, incomplete, older, "qf", "ix", "ph", binding),
                  gate(type, incomplete, approval(), "qf", "ix", "ph", binding));
    }
}

TEST(DegradedContextApproval, PermitsIsTheMatchingStep) {
    const auto held = approval();
    EXPECT_TRUE(held.permits(gatedTask, "qf", "ix", "ph", std::nullopt));
    EXPECT_TRUE(held.permits(gatedTask, "qf", "ix", "ph", std::string("bind")));
    // Texts are compared exactly, including upper and lower case.
    EXPECT_FALSE(held.permits(gatedTask, "qf", "ix", "ph", std::string("Bind")));
    EXPECT_FALSE(held.permits(gatedTask, "QF", "ix", "ph", std::nullopt));
    EXPECT_FALSE(held.permits(Uuid(), "qf", "ix", "ph", std::nullopt));
    EXPECT_NE(approval(), approval());  // a fresh nonce each time
}
