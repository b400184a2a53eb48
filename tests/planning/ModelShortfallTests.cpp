// Why a planned task has no ready model: the rejection that decides it and the sentence that names what would
// satisfy the task.
#include "PlanFixtures.hpp"

#include "planning/ModelShortfall.hpp"

#include <gtest/gtest.h>

namespace tolvarine {
namespace {

// Builds the kind of record a selection leaves when nothing fits. `pinned` changes only the first
// reason code, which is how the record says that a pin was set.
ModelSelectionRecord rejected(std::vector<ModelCandidateRejection> rejections, bool pinned) {
    ModelSelectionRecord record;
    record.assignment.state = ModelAssignmentState::needsInput;
    record.rejectedCandidates = std::move(rejections);
    record.reasonCodes = {pinned ? "strict-model-unavailable" : "no-compatible-model",
                          "cross-provider-fallback-requires-approval"};
    return record;
}

TEST(ModelShortfallTest, TheClosestCandidateDecidesAndTheSentenceNamesWhatTheTaskRequires) {
    auto task =
        test::plannedTask("Implement", PlannedTaskKind::implementation, Uuid::random(), {}, {}, AgentRole::implementer);
    // The values set here return in the expected sentences: reasoning high, 4000 tokens, cost
    // medium, latency balanced and workspaceWrite. Changing one means changing its sentence too.
    task.modelRequirement = ModelRequirement::make({.role = AgentRole::implementer,
                                                    .minimumReasoning = ReasoningEffort::high,
                                                    .requiredToolPolicy = ModelToolPolicy::repoWrite,
                                                    .requiredSandboxMode = SandboxMode::workspaceWrite,
                                                    .minimumContextTokens = 4000,
                                                    .maximumCostTier = ModelCostTier::medium,
                                                    .maximumLatencyTier = ModelLatencyTier::balanced,
                                                    .networkAllowed = false,
                                                    .risk = ModelRiskTier::critical});
    // One row of the table. `what` only labels the trace, while `reason` and `sentence` are
    // compared exactly.
    struct Case {
        const char* what;
        // The order matters when two rejections rank alike: of "disabled" and "unavailable" the
        // first one listed is reported.
        std::vector<ModelCandidateRejection> rejections;
        bool pinned;
        const char* reason;
        const char* sentence;
    };
    // The rejection from the latest test wins, since that candidate came closest: a cost ceiling
    // outranks a tool policy mismatch, which shows more tests passed. Role is the exception.
    // Availability is tested before it, yet a missing credential outranks "role-mismatch", as a
    // model of the right role can be made to work. A target mismatch ranks below a role mismatch.
    // In the first row that leaves the reasoning fault of the pinned implementer profile as the
    // answer.
    const Case cases[] = {
        {"a pinned model of too little reasoning; the pin's other roles and the other models do not count",
         {{"a:claude:chief:X", "role-mismatch"},
          {"a:claude:implementer:X", "reasoning-below-requirement"},
          {"d:codex:implementer", "strict-target-mismatch"}},
         true,
         "reasoning-below-requirement",
         "Reasoning below the task's requirement; register or pin a model with reasoning high"},
        {"the candidate rejected by the latest test, whatever the order",
         {{"a", "cost-ceiling"}, {"b", "missing-environment-reference"}, {"c", "tool-policy-mismatch"}},
         false,
         "cost-ceiling",
         "Cost above the task's ceiling; register or pin a model of cost medium or lower"},
        {"an unavailable candidate of the role over one of another role",
         {{"a", "role-mismatch"}, {"b", "missing-environment-reference"}},
         false,
         "missing-environment-reference",
         "The model's credential is missing; set its key or pin another model"},
        {"of equals the first",
         {{"a", "disabled"}, {"b", "unavailable"}},
         false,
         "disabled",
         "The model is disabled; enable it or pin another model"},
        {"an availability reason of another kind",
         {{"a", "quota-exhausted"}},
         false,
         "quota-exhausted",
         "The model is unavailable; pin another model"},
        {"the context window",
         {{"a", "context-window-too-small"}},
         false,
         "context-window-too-small",
         "Context window too small; register or pin a model with at least 4000 tokens"},
        {"the latency",
         {{"a", "latency-ceiling"}, {"b", "sandbox-mismatch"}},
         false,
         "latency-ceiling",
         "Latency above the task's ceiling; register or pin a model of latency balanced or faster"},
        {"the sandbox",
         {{"a", "sandbox-mismatch"}},
         false,
         "sandbox-mismatch",
         "Sandbox mode not supported; register or pin a model that runs in workspaceWrite"},
        {"the network",
         {{"a", "network-not-approved"}},
         false,
         "network-not-approved",
         "The model needs the network, which the task does not allow; register or pin a local model or an agent "
         "program"},
        {"the policy",
         {{"a", "policy-denied"}},
         false,
         "policy-denied",
         "The project's policy denies this model; pin another model"},
        {"a pinned model that serves other roles only",
         {{"a", "role-mismatch"}, {"b", "strict-target-mismatch"}},
         true,
         "role-mismatch",
         "The pinned model does not serve this task's role; pin another model or return to Auto"},
        {"no model of the role at all",
         {{"a", "role-mismatch"}},
         false,
         "role-mismatch",
         "No model serves this task's role; register one or pin a model"},
        {"a pin that names no candidate",
         {{"a", "strict-target-mismatch"}},
         true,
         "strict-target-mismatch",
         "The pinned model is not registered for this task's role; pin another model or return to Auto"},
        {"no candidate at all",
         {},
         false,
         "no-compatible-model",
         "No model serves this task's role; register one or pin a model"},
    };
    // An availability reason without a sentence of its own, such as "quota-exhausted", keeps its
    // code but gets the general sentence. With no rejections at all, the code expected is the
    // record's own "no-compatible-model".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The same role mismatch gives two sentences: with a pin the user is told to change it or
        // return to Auto, without one to register a model.
        const auto shortfall = ModelShortfall::of(rejected(c.rejections, c.pinned), task);
        // Must be an assertion that ends the test, because the lines below dereference the
        // optional.
        ASSERT_TRUE(shortfall.has_value());
        EXPECT_EQ(shortfall->reasonCode, c.reason);
        EXPECT_EQ(shortfall->sentence, c.sentence);
    }

    // A ready record may still list rejections, since other candidates can fail while one is
    // chosen. The state alone must rule out a shortfall here, although the rejection would
    // otherwise produce a sentence.
    auto ready = rejected({{"a", "reasoning-below-requirement"}}, false);
    ready.assignment.state = ModelAssignmentState::ready;
    EXPECT_EQ(ModelShortfall::of(ready, task), std::nullopt);
}

}  // namespace
}  // namespace tolvarine
