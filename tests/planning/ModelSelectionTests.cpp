/*
 * Checks how a planned task is matched to a model, from the test of a single profile up to a whole
 * plan. A profile is first held against the task's requirement, the survivors are ranked, the best
 * becomes the primary and those inside its boundary become automatic fallbacks; the resolver
 * repeats this for the tasks of a plan, with the pin it finds for each. Most checks start from one
 * profile that passes and change a few fields, so a result can be traced to those fields. Each
 * test builds its own fixture, so edits to its task or clock do not reach another test.
 */
#include "FixedClock.hpp"
#include "PlanFixtures.hpp"

#include "context/PromptPrivacy.hpp"
#include "planning/PlanModelSelectionResolver.hpp"
#include "planning/RiskFirstModelOrchestrator.hpp"

#include <gtest/gtest.h>

#include <functional>

using namespace tolvarine;
using namespace tolvarine::test;

namespace {

/// An available profile for `role` that meets `readOnlyRequirement` unless changed.
ModelCapabilityProfile candidate(std::string id, AgentRole role = AgentRole::reviewer) {
    // Network use, medium cost and balanced latency pass the plain requirement but break all three
    // limits of the `strict` one below, so a changed default here can shift which reason is
    // expected there.
    return ModelCapabilityProfile::make({.id = std::move(id),
                                         .provider = ModelProvider::openAI,
                                         .adapter = ExecutionAdapter::nativeOrchestrator,
                                         .modelID = "m",
                                         .displayName = "M",
                                         .roles = {role},
                                         .reasoningEffort = ReasoningEffort::medium,
                                         .contextWindowTokens = 12000,
                                         .toolPolicy = ModelToolPolicy::readOnlyContext,
                                         .sandboxModes = {SandboxMode::readOnly, SandboxMode::workspaceWrite},
                                         .costTier = ModelCostTier::medium,
                                         .latencyTier = ModelLatencyTier::balanced,
                                         .requiresNetwork = true,
                                         .available = true});
}

// Takes the profile by value, so the caller's profile stays as it was and one base such as
// `primary` can yield several variants.
template <typename Change>
ModelCapabilityProfile changed(ModelCapabilityProfile profile, Change change) {
    change(profile);
    return profile;
}

// One task and its plan with a clock that starts at `planTime`. Members are initialised in
// declaration order and `task` reads `plan`, so `plan` must stay declared above it.
struct Selection {
    FixedClock clock{planTime};
    PlanRevision plan = chainRevision(Uuid::random(), 1);
    // This is a copy of the plan's single task, so a test can edit `task` while `plan`, and with
    // it the plan's binding fingerprint, stays the same. Owner and requirement are both set to
    // reviewer, the role `candidate` serves by default.
    PlannedTask task = [this] {
        auto reviewed = plan.tasks.front();
        reviewed.owner = AgentRole::reviewer;
        reviewed.modelRequirement = readOnlyRequirement(AgentRole::reviewer);
        return reviewed;
    }();

    // With `pin` left empty the target on `task` can still act as one, so a test that wants a free
    // choice must leave `task.modelTargetID` unset.
    ModelSelectionRecord select(const std::vector<ModelCapabilityProfile>& candidates, bool policyAllows = true,
                                const std::optional<std::string>& pin = std::nullopt) const {
        // The orchestrator gets a pointer to the fixture's clock and lives only for this call, so
        // advancing the clock between two calls shows in the second record. The source is
        // `automatic` even with a pin; the resolver test covers the other sources.
        return RiskFirstModelOrchestrator(&clock).select(task, plan, candidates, policyAllows, pin,
                                                         ModelBindingSource::automatic);
    }
};

// Each entry joins the profile id and the reason, as in "a-profile:strict-target-mismatch", so one
// comparison covers who was rejected, why and in what order.
std::vector<std::string> reasonsOf(const ModelSelectionRecord& record) {
    std::vector<std::string> reasons;
    for (const auto& rejection : record.rejectedCandidates) reasons.push_back(rejection.id());
    return reasons;
}

TEST(RiskFirstModelOrchestrator, EachRequirementRejectsWithItsReasonInFixedOrder) {
    const auto requirement = readOnlyRequirement(AgentRole::reviewer);
    using Change = std::function<void(ModelCapabilityProfile&)>;
    // Each row changes a passing profile and names the reason expected, with `std::nullopt` for no
    // rejection. The context row uses 3999 tokens, which is too few, while the unchanged 12000 are
    // enough.
    const std::vector<std::pair<Change, std::optional<std::string>>> cases = {
        {[](auto&) {}, std::nullopt},
        {[](auto& p) { p.available = false; }, "unavailable"},
        {[](auto& p) {
             // Two faults at once fix the order: the profile is unavailable and serves no role,
             // yet the result is "disabled" and not "role-mismatch". It also shows that a given
             // availability reason replaces the plain "unavailable".
             p.available = false;
             p.availabilityReason = "disabled";
             p.roles.clear();
         },
         "disabled"},
        {[](auto& p) { p.roles = {AgentRole::chief}; }, "role-mismatch"},
        {[](auto& p) { p.reasoningEffort = ReasoningEffort::low; }, "reasoning-below-requirement"},
        {[](auto& p) { p.toolPolicy = ModelToolPolicy::repoWrite; }, "tool-policy-mismatch"},
        {[](auto& p) { p.sandboxModes = {SandboxMode::readOnly}; }, "sandbox-mismatch"},
        {[](auto& p) { p.contextWindowTokens = 3999; }, "context-window-too-small"},
        {[](auto& p) {
             // The plain requirement sets no ceiling that these tiers exceed, so even high cost
             // and slow latency pass.
             p.costTier = ModelCostTier::high;
             p.latencyTier = ModelLatencyTier::slow;
         },
         std::nullopt},
        {[](auto& p) { p.reasoningEffort = ReasoningEffort::high; }, std::nullopt},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The rows have no labels, so the index is what tells a failing row from the others.
        SCOPED_TRACE(i);
        EXPECT_EQ(
            RiskFirstModelOrchestrator::rejectionReason(changed(candidate("p"), cases[i].first), requirement, true),
            cases[i].second);
    }
    // The unchanged candidate breaks all three limits set here. Clearing one fault at a time
    // brings up the next reason, which proves the order network, cost, latency.
    auto strict = requirement;
    strict.networkAllowed = false;
    strict.maximumCostTier = ModelCostTier::low;
    strict.maximumLatencyTier = ModelLatencyTier::fast;
    EXPECT_EQ(RiskFirstModelOrchestrator::rejectionReason(candidate("p"), strict, true), "network-not-approved");
    auto local = changed(candidate("p"), [](auto& p) { p.requiresNetwork = false; });
    EXPECT_EQ(RiskFirstModelOrchestrator::rejectionReason(local, strict, true), "cost-ceiling");
    // Low cost now meets the ceiling, and the balanced latency carried over from `candidate` is
    // the one fault left.
    local.costTier = ModelCostTier::low;
    EXPECT_EQ(RiskFirstModelOrchestrator::rejectionReason(local, strict, true), "latency-ceiling");
    // Policy comes before everything, availability included.
    EXPECT_EQ(RiskFirstModelOrchestrator::rejectionReason(changed(candidate("p"), [](auto& p) { p.available = false; }),
                                                          requirement, false),
              "policy-denied");

    // A tool policy must match exactly; a write route never runs read-only.
    auto writing = requirement;
    // The profile offers `repoWrite` where `localCommands` is asked for. The policies are not
    // treated as a scale on which a broader one covers a narrower one.
    writing.requiredToolPolicy = ModelToolPolicy::localCommands;
    EXPECT_EQ(RiskFirstModelOrchestrator::rejectionReason(
                  changed(candidate("p"), [](auto& p) { p.toolPolicy = ModelToolPolicy::repoWrite; }), writing, true),
              "tool-policy-mismatch");
    // Policy and reasoning now fit the route below, so the check gets as far as the sandbox.
    writing.requiredToolPolicy = ModelToolPolicy::repoWrite;
    writing.requiredSandboxMode = SandboxMode::readOnly;
    const auto route = ModelRoute{.role = AgentRole::reviewer,
                                  .provider = ModelProvider::delegatedCodex,
                                  .modelID = "gpt-5",
                                  .reasoningEffort = ReasoningEffort::high,
                                  .toolPolicy = ModelToolPolicy::repoWrite};
    EXPECT_EQ(RiskFirstModelOrchestrator::rejectionReason(ModelCapabilityProfile::forRoute(route, {}), writing, true),
              "sandbox-mismatch");
}

TEST(RiskFirstModelOrchestrator, APinRejectsEveryOtherTargetFirst) {
    // The three candidates go in as c, b, a and their rejections are expected as a, b, c, so the
    // order of the result does not follow the order of the input.
    Selection selection;
    const auto unavailable = changed(candidate("b-profile"), [](auto& p) {
        p.available = false;
        p.availabilityReason = "missing-environment-reference";
        p.targetID = "custom:b";
    });
    const std::vector candidates{changed(candidate("c-profile"), [](auto& p) { p.targetID = "custom:c"; }), unavailable,
                                 changed(candidate("a-profile"), [](auto& p) { p.targetID = "custom:a"; })};

    // The unavailable b-profile is reported as a target mismatch too, because the pin is tested
    // before availability.
    const auto nowhere = selection.select(candidates, true, "custom:none");
    EXPECT_EQ(reasonsOf(nowhere),
              (std::vector<std::string>{"a-profile:strict-target-mismatch", "b-profile:strict-target-mismatch",
                                        "c-profile:strict-target-mismatch"}));
    EXPECT_EQ(nowhere.assignment.primaryProfileID, std::nullopt);
    EXPECT_EQ(nowhere.assignment.selectedTargetID, std::nullopt);
    EXPECT_EQ(nowhere.assignment.state, ModelAssignmentState::needsInput);
    EXPECT_EQ(nowhere.reasonCodes,
              (std::vector<std::string>{"strict-model-unavailable", "cross-provider-fallback-requires-approval"}));

    // Now b-profile matches the pin, so its own fault comes through while the other two still fail
    // on the target. The pin does not fall back to a-profile or c-profile, though both are
    // available.
    const auto pinnedUnavailable = selection.select(candidates, true, "custom:b");
    EXPECT_EQ(reasonsOf(pinnedUnavailable),
              (std::vector<std::string>{"a-profile:strict-target-mismatch", "b-profile:missing-environment-reference",
                                        "c-profile:strict-target-mismatch"}));

    const auto pinned = selection.select(candidates, true, "custom:a");
    EXPECT_EQ(pinned.assignment.primaryProfileID, "a-profile");
    EXPECT_EQ(pinned.assignment.selectedTargetID, "custom:a");
    EXPECT_EQ(pinned.reasonCodes,
              (std::vector<std::string>{"strict-model-pinned", "policy-compatible", "same-boundary-fallback-only"}));

    // A profile without a target matches a pin equal to its id; the task's own target is the pin by default.
    auto untargeted = candidate("plain");
    // With no target to compare, the id "plain" stands in for it, and it is also what the record
    // reports as the selected target.
    untargeted.targetID.reset();
    selection.task.modelTargetID = "plain";
    const auto byID = selection.select({untargeted, candidates[0]});
    EXPECT_EQ(byID.assignment.primaryProfileID, "plain");
    EXPECT_EQ(byID.assignment.selectedTargetID, "plain");

    // Without a pin, a denying policy rejects every candidate, an unavailable one too.
    selection.task.modelTargetID.reset();
    // The pin has to be cleared first, since a target mismatch would otherwise be able to hide the
    // policy reason.
    const auto denied = selection.select(candidates, false);
    for (const auto& rejection : denied.rejectedCandidates) EXPECT_EQ(rejection.reason, "policy-denied");
    EXPECT_EQ(denied.reasonCodes,
              (std::vector<std::string>{"no-compatible-model", "cross-provider-fallback-requires-approval"}));
    // With no candidates there is nothing to reject, so the list is empty and holds no placeholder
    // entry.
    EXPECT_TRUE(selection.select({}).rejectedCandidates.empty());
}

// In the first three comparisons the expected winner has an id starting with z, so it would lose
// if the id alone decided. Each pair therefore isolates the criterion that was changed.
TEST(RiskFirstModelOrchestrator, SurvivorsRankByAffinityReasoningCostLatencyThenId) {
    Selection selection;
    // Captures the fixture by reference, so the changes made to the requirement further down apply
    // to later calls.
    const auto primaryOf = [&](const std::vector<ModelCapabilityProfile>& candidates) {
        return selection.select(candidates).assignment.primaryProfileID.value_or("none");
    };
    const auto cheap = changed(candidate("z-cheap"), [](auto& p) { p.costTier = ModelCostTier::low; });
    EXPECT_EQ(primaryOf({candidate("a-dear"), cheap}), "z-cheap");
    // High reasoning beats `cheap` in spite of the high cost, so reasoning is compared before
    // cost.
    const auto strong = changed(candidate("z-strong"), [](auto& p) {
        p.reasoningEffort = ReasoningEffort::high;
        p.costTier = ModelCostTier::high;
    });
    EXPECT_EQ(primaryOf({cheap, strong}), "z-strong");
    const auto fast = changed(candidate("z-fast"), [](auto& p) { p.latencyTier = ModelLatencyTier::fast; });
    EXPECT_EQ(primaryOf({candidate("a-slow"), fast}), "z-fast");
    EXPECT_EQ(primaryOf({candidate("b"), candidate("a")}), "a");

    // The native runner of a write policy outranks every other writer, however it reasons.
    selection.task.modelRequirement.requiredToolPolicy = ModelToolPolicy::repoWrite;
    // Without this the codex profile, at low reasoning, could be rejected before ranking, and
    // affinity would never be put to the test.
    selection.task.modelRequirement.minimumReasoning = ReasoningEffort::none;
    // Cost, latency and sandbox modes stay as in `candidate`, so the writers differ only in id,
    // provider, adapter and reasoning.
    const auto writer = [](std::string id, ModelProvider provider, ExecutionAdapter adapter, ReasoningEffort effort) {
        return changed(candidate(std::move(id)), [&](auto& p) {
            p.toolPolicy = ModelToolPolicy::repoWrite;
            p.provider = provider;
            p.adapter = adapter;
            p.reasoningEffort = effort;
        });
    };
    const auto codex =
        writer("z-codex", ModelProvider::delegatedCodex, ExecutionAdapter::codexAppServer, ReasoningEffort::low);
    const auto claude =
        writer("a-claude", ModelProvider::anthropicClaude, ExecutionAdapter::claudeCode, ReasoningEffort::high);
    // Affinity is 2 for codex, 1 for the plain read-only candidate and 0 for claude. Claude has
    // both the higher reasoning and the earlier id, so only a comparison of affinity ahead of
    // these lets codex win.
    EXPECT_EQ(RiskFirstModelOrchestrator::executionAffinity(codex), 2);
    EXPECT_EQ(RiskFirstModelOrchestrator::executionAffinity(claude), 0);
    EXPECT_EQ(RiskFirstModelOrchestrator::executionAffinity(candidate("x")), 1);
    EXPECT_EQ(primaryOf({claude, codex}), "z-codex");
}

TEST(RiskFirstModelOrchestrator, FallbacksStayInsideThePrimarysBoundary) {
    Selection selection;
    const auto primary = changed(candidate("a-primary"), [](auto& p) { p.reasoningEffort = ReasoningEffort::high; });
    const auto same = candidate("b-same");
    // The same two modes in another order, one of them twice. This still counts as the same
    // boundary, so modes must be compared as a set and not element by element.
    const auto sameModesReordered = changed(candidate("c-same"), [](auto& p) {
        p.sandboxModes = {SandboxMode::workspaceWrite, SandboxMode::readOnly, SandboxMode::readOnly};
    });
    const auto otherProvider = changed(candidate("d-other"), [](auto& p) { p.provider = ModelProvider::deepSeek; });
    // This profile keeps `workspaceWrite` and so meets the requirement, but its set of modes
    // differs from the primary's, which is enough to keep it out of the fallbacks.
    const auto otherModes = changed(candidate("e-modes"), [](auto& p) {
        p.sandboxModes = {SandboxMode::workspaceWrite, SandboxMode::dangerFullAccess};
    });
    // The candidates go in with the primary last. High reasoning lifts it to first place, and the
    // two fallbacks, equal in rank, follow by id.
    const auto record = selection.select({otherModes, otherProvider, sameModesReordered, same, primary});
    EXPECT_EQ(record.assignment.primaryProfileID, "a-primary");
    EXPECT_EQ(record.assignment.automaticFallbackProfileIDs, (std::vector<std::string>{"b-same", "c-same"}));
    EXPECT_EQ(record.assignment.state, ModelAssignmentState::ready);
    EXPECT_EQ(record.reasonCodes,
              (std::vector<std::string>{"risk-quality-first", "policy-compatible", "same-boundary-fallback-only"}));

    const auto& requirement = selection.task.modelRequirement;
    EXPECT_FALSE(RiskFirstModelOrchestrator::crossProviderFallbackRequiresApproval(primary, sameModesReordered));
    EXPECT_TRUE(RiskFirstModelOrchestrator::crossProviderFallbackRequiresApproval(primary, otherProvider));
    EXPECT_TRUE(RiskFirstModelOrchestrator::crossProviderFallbackRequiresApproval(primary, otherModes));
    // The three states differ in cause: `ready` for a fallback that fits and stays inside the
    // boundary, `needsInput` for one that fits but crosses it, `unavailable` for one that fails
    // the requirement itself.
    EXPECT_EQ(RiskFirstModelOrchestrator::fallbackState(primary, same, requirement), ModelAssignmentState::ready);
    EXPECT_EQ(RiskFirstModelOrchestrator::fallbackState(primary, otherProvider, requirement),
              ModelAssignmentState::needsInput);
    // Going from a primary that needs no network to a fallback that does also crosses the
    // boundary, even with the same provider and modes.
    const auto local = changed(primary, [](auto& p) { p.requiresNetwork = false; });
    EXPECT_EQ(RiskFirstModelOrchestrator::fallbackState(local, same, requirement), ModelAssignmentState::needsInput);
    const auto weak = changed(candidate("w"), [](auto& p) { p.reasoningEffort = ReasoningEffort::none; });
    EXPECT_EQ(RiskFirstModelOrchestrator::fallbackState(primary, weak, requirement), ModelAssignmentState::unavailable);
}

TEST(RiskFirstModelOrchestrator, TheBindingFingerprintIsReproducibleAndCoversItsSixLines) {
    Selection selection;
    const std::vector candidates{changed(candidate("a"), [](auto& p) { p.reasoningEffort = ReasoningEffort::high; }),
                                 candidate("b")};
    const auto first = selection.select(candidates);
    // Moving the clock makes `createdAt` differ, so the equal fingerprints below show that neither
    // the time nor the random record ids enter them.
    selection.clock.advance(std::chrono::seconds(5));
    const auto second = selection.select(candidates);
    EXPECT_NE(first.id, second.id);
    EXPECT_NE(first.assignment.id, second.assignment.id);
    EXPECT_NE(first.createdAt, second.createdAt);
    EXPECT_EQ(first.assignment.bindingFingerprint, second.assignment.bindingFingerprint);
    // The six lines are the plan's fingerprint, the task id, the primary "a", the pin, the source
    // and the fallback "b". A pin or source that is not set reads "automatic".
    EXPECT_EQ(first.assignment.bindingFingerprint,
              PromptPrivacy::fingerprint(selection.plan.bindingFingerprint() + "\n" + selection.task.id.text() +
                                         "\na\nautomatic\nautomatic\nb"));
    const auto none = selection.select({});
    // With no primary the third line reads "unavailable", and with no fallback the text stops
    // after the source, so it has five lines.
    EXPECT_EQ(none.assignment.bindingFingerprint,
              PromptPrivacy::fingerprint(selection.plan.bindingFingerprint() + "\n" + selection.task.id.text() +
                                         "\nunavailable\nautomatic\nautomatic"));
    EXPECT_EQ(first.planRevisionID, selection.plan.id);
    EXPECT_EQ(first.taskID, selection.task.id);
    // The first selection ran before the clock was advanced, so it carries the starting time.
    EXPECT_EQ(first.assignment.selectedAt, planTime);
}

TEST(PlanModelSelectionResolver, PinsATasksOwnTargetOverItsOwnersBinding) {
    // The three tasks cover three sources of a pin: the task itself, the binding of its owner, and
    // none.
    auto plan = chainRevision(Uuid::random(), 3);
    plan.tasks[0].modelTargetID = "custom:task";
    plan.tasks[1].owner = AgentRole::reviewer;
    plan.tasks[2].owner = AgentRole::planner;
    // Bindings are looked up by the owner, not by the requirement's role.
    const std::vector<RoleModelBinding> bindings{
        RoleModelBinding::make(Uuid::random(), AgentRole::implementer, "custom:implementer", planTime),
        RoleModelBinding::make(Uuid::random(), AgentRole::reviewer, "custom:reviewer", planTime),
        RoleModelBinding::make(Uuid::random(), AgentRole::planner, std::nullopt, planTime),
        RoleModelBinding::make(Uuid::random(), AgentRole::planner, "custom:ignored", planTime),
    };
    // The lone candidate becomes primary for none of the tasks, so the third line of each expected
    // text is "unavailable" and only pin and source vary.
    const auto records = PlanModelSelectionResolver().select(plan, {candidate("a")}, bindings);
    ASSERT_EQ(records.size(), 3U);
    const auto fingerprint = [&](std::size_t index, const std::string& pin, const std::string& source) {
        return PromptPrivacy::fingerprint(plan.bindingFingerprint() + "\n" + plan.tasks[index].id.text() +
                                          "\nunavailable\n" + pin + "\n" + source);
    };
    EXPECT_EQ(records[0].assignment.bindingFingerprint, fingerprint(0, "custom:task", "taskOverride"));
    EXPECT_EQ(records[1].assignment.bindingFingerprint, fingerprint(1, "custom:reviewer", "roleDefault"));
    // The planner has two bindings and the first, which has no target, decides. "custom:ignored"
    // is not used as a substitute, so the order of the bindings matters.
    EXPECT_EQ(records[2].assignment.bindingFingerprint, fingerprint(2, "automatic", "automatic"));
    EXPECT_EQ(records[2].taskID, plan.tasks[2].id);
    // Records follow the tasks and not the bindings, so a plan without tasks gives none.
    EXPECT_TRUE(PlanModelSelectionResolver().select(revisionWith(Uuid::random(), {}, {}), {}, bindings).empty());
}

TEST(ModelSelectionRecordJson, LeavesAnAbsentPrimaryOutAndRequiresTheRest) {
    Selection selection;
    // The pin matches nothing, which leaves primary and target empty. They must then be missing
    // from the JSON, not written as null.
    auto record = selection.select({candidate("a")}, true, "custom:none");
    auto document = json::encode(record);
    EXPECT_FALSE(document["assignment"].contains("primaryProfileID"));
    EXPECT_FALSE(document["assignment"].contains("selectedTargetID"));
    // Goes through text, so ids and times must survive printing and parsing for the records to
    // compare equal.
    EXPECT_EQ(json::decode<ModelSelectionRecord>(json::parse(json::dump(document))), record);
    record = selection.select({candidate("a")});
    EXPECT_EQ(json::decode<ModelSelectionRecord>(json::encode(record)), record);
    document.erase("reasonCodes");
    EXPECT_THROW(json::decode<ModelSelectionRecord>(document), JsonDecodeError);
    // Encoded afresh to bring `reasonCodes` back, so that the unknown state name is the only cause
    // of the next error.
    document = json::encode(record);
    document["assignment"]["state"] = "chosen";
    EXPECT_THROW(json::decode<ModelSelectionRecord>(document), JsonDecodeError);
}

}  // namespace
