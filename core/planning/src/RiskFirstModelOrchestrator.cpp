/*
 * Chooses a model profile for a planned task and records why the others were turned down. Each
 * candidate first passes the pin check and rejectionReason; the survivors are sorted by
 * preferenceKey, the first becomes the primary, and later ones serve as automatic fallbacks only
 * if they stay within its boundary. The result is a selection record holding the assignment, the
 * rejections and the reason codes. A separate rule, fallbackState, judges a move from one given
 * profile to another. Apart from the optional clock, the choice depends on the arguments alone.
 */
#include "planning/RiskFirstModelOrchestrator.hpp"

#include "PlanningClock.hpp"

#include "context/PromptPrivacy.hpp"
#include "foundation/Text.hpp"

#include <algorithm>
#include <string_view>
#include <tuple>

namespace tolvarine {

namespace {

// Tiers are ranked by their declaration order: none, low, medium, high for reasoning; the cheapest and
// the fastest first for cost and latency.
template <typename Tier>
int rank(Tier tier) {
    // Reordering the enumerators would therefore change both the limits in rejectionReason and the
    // preference order.
    return static_cast<int>(tier);
}

/// Survivors in ascending order of this key: higher affinity and reasoning first, then cheaper, faster and
/// the smaller id.
std::tuple<int, int, int, int, std::string_view> preferenceKey(const ModelCapabilityProfile& profile) {
    // Negation lets one ascending sort put high values first: affinity 2 becomes -2 and comes
    // before 0. The last element is a view of the profile's id, so the key must not outlive the
    // profile.
    return {-RiskFirstModelOrchestrator::executionAffinity(profile), -rank(profile.reasoningEffort),
            rank(profile.costTier), rank(profile.latencyTier), profile.id};
}

// Compares the modes as sets on sorted copies, so neither order nor repeats matter: a, b, a equals
// b, a.
bool sameSandboxModes(const ModelCapabilityProfile& left, const ModelCapabilityProfile& right) {
    auto leftModes = left.sandboxModes;
    auto rightModes = right.sandboxModes;
    for (auto* modes : {&leftModes, &rightModes}) {
        std::ranges::sort(*modes);
        modes->erase(std::unique(modes->begin(), modes->end()), modes->end());
    }
    return leftModes == rightModes;
}

// Network need is not part of the boundary; fallbackState tests it separately.
bool leavesBoundary(const ModelCapabilityProfile& from, const ModelCapabilityProfile& to) {
    return from.provider != to.provider || from.adapter != to.adapter || from.toolPolicy != to.toolPolicy ||
           !sameSandboxModes(from, to);
}

}  // namespace

// Returns the first failed test only, so the order decides which reason is recorded: a policy
// denial hides everything after it. Nothing returned means the profile fits. Limits are inclusive,
// so a profile exactly at the reasoning minimum or the cost ceiling passes.
std::optional<std::string> RiskFirstModelOrchestrator::rejectionReason(const ModelCapabilityProfile& profile,
                                                                       const ModelRequirement& requirement,
                                                                       bool policyAllows) {
    if (!policyAllows) return "policy-denied";
    // The profile's own reason is passed on when it has one, so the result is not limited to the
    // codes written here.
    if (!profile.available) return profile.availabilityReason.value_or("unavailable");
    if (std::ranges::find(profile.roles, requirement.role) == profile.roles.end()) return "role-mismatch";
    if (rank(profile.reasoningEffort) < rank(requirement.minimumReasoning)) return "reasoning-below-requirement";
    if (profile.toolPolicy != requirement.requiredToolPolicy) return "tool-policy-mismatch";
    if (std::ranges::find(profile.sandboxModes, requirement.requiredSandboxMode) == profile.sandboxModes.end()) {
        return "sandbox-mismatch";
    }
    if (profile.contextWindowTokens < requirement.minimumContextTokens) return "context-window-too-small";
    if (profile.requiresNetwork && !requirement.networkAllowed) return "network-not-approved";
    if (rank(profile.costTier) > rank(requirement.maximumCostTier)) return "cost-ceiling";
    if (rank(profile.latencyTier) > rank(requirement.maximumLatencyTier)) return "latency-ceiling";
    return std::nullopt;
}

// Scores how well provider and adapter suit the tool policy: 2 for the matching pair, 0 for
// another pair, and 1 for policies without a favoured pair. Survivors in select share the required
// tool policy, so there the choice is between 2 and 0, or all score 1.
int RiskFirstModelOrchestrator::executionAffinity(const ModelCapabilityProfile& profile) {
    switch (profile.toolPolicy) {
        case ModelToolPolicy::localCommands:
            return profile.provider == ModelProvider::localCommand && profile.adapter == ExecutionAdapter::harness ? 2
                                                                                                                   : 0;
        case ModelToolPolicy::repoWrite:
            return profile.provider == ModelProvider::delegatedCodex &&
                           profile.adapter == ExecutionAdapter::codexAppServer
                       ? 2
                       : 0;
        default:
            return 1;
    }
}

bool RiskFirstModelOrchestrator::crossProviderFallbackRequiresApproval(const ModelCapabilityProfile& from,
                                                                       const ModelCapabilityProfile& to) {
    return leavesBoundary(from, to);
}

ModelAssignmentState RiskFirstModelOrchestrator::fallbackState(const ModelCapabilityProfile& from,
                                                               const ModelCapabilityProfile& to,
                                                               const ModelRequirement& requirement) {
    // Tested before the requirement, so a target that crosses the boundary or newly needs the
    // network gives needsInput even if it would also be rejected.
    if (leavesBoundary(from, to) || (to.requiresNetwork && !from.requiresNetwork)) {
        return ModelAssignmentState::needsInput;
    }
    // Policy is passed as allowed, so a policy denial never shows up in this state; the caller has
    // to check it.
    return rejectionReason(to, requirement, true) ? ModelAssignmentState::unavailable : ModelAssignmentState::ready;
}

// Computes the plan's fingerprint and forwards; the other overload takes it ready-made, so a
// caller with many tasks of one plan can compute it once.
ModelSelectionRecord RiskFirstModelOrchestrator::select(const PlannedTask& task, const PlanRevision& plan,
                                                        const std::vector<ModelCapabilityProfile>& candidates,
                                                        bool policyAllows,
                                                        const std::optional<std::string>& pinnedTargetID,
                                                        ModelBindingSource bindingSource) const {
    return select(task, plan, plan.bindingFingerprint(), candidates, policyAllows, pinnedTargetID, bindingSource);
}

ModelSelectionRecord RiskFirstModelOrchestrator::select(const PlannedTask& task, const PlanRevision& plan,
                                                        const std::string& planBindingFingerprint,
                                                        const std::vector<ModelCapabilityProfile>& candidates,
                                                        bool policyAllows,
                                                        const std::optional<std::string>& pinnedTargetID,
                                                        ModelBindingSource bindingSource) const {
    // A pin given by the caller wins over the task's own target; with neither, the choice is open.
    const auto& pin = pinnedTargetID ? pinnedTargetID : task.modelTargetID;

    std::vector<ModelCandidateRejection> rejections;
    // These point into candidates, which must stay unchanged until the record is built.
    std::vector<const ModelCapabilityProfile*> survivors;
    for (const auto& candidate : candidates) {
        // A pin narrows the field but waives nothing: the matching candidate still has to pass
        // rejectionReason.
        if (pin && candidate.effectiveTargetID() != *pin) {
            rejections.push_back({candidate.id, "strict-target-mismatch"});
        } else if (auto reason = rejectionReason(candidate, task.modelRequirement, policyAllows)) {
            rejections.push_back({candidate.id, std::move(*reason)});
        } else {
            survivors.push_back(&candidate);
        }
    }
    std::ranges::stable_sort(survivors, {},
                             [](const ModelCapabilityProfile* profile) { return preferenceKey(*profile); });

    const ModelCapabilityProfile* primary = survivors.empty() ? nullptr : survivors.front();
    std::vector<std::string> fallbacks;
    // Starts after the primary and does not run when there are no survivors, so primary is not
    // null here. If A, B and C survive in that order and B has another provider, only C becomes a
    // fallback; B appears in neither the fallbacks nor the rejections.
    for (std::size_t i = 1; i < survivors.size(); ++i) {
        if (!leavesBoundary(*primary, *survivors[i])) fallbacks.push_back(survivors[i]->id);
    }

    ModelAssignment assignment;
    assignment.id = Uuid::random();
    assignment.planRevisionID = plan.id;
    assignment.taskID = task.id;
    if (primary != nullptr) {
        assignment.primaryProfileID = primary->id;
        assignment.selectedTargetID = primary->effectiveTargetID();
    }
    assignment.automaticFallbackProfileIDs = fallbacks;
    // Without a survivor the assignment still exists, with no primary, and waits for input.
    assignment.state = primary != nullptr ? ModelAssignmentState::ready : ModelAssignmentState::needsInput;
    // Ties the assignment to the plan, task, profile, pin, binding source and fallback order.
    // Fixed words stand in for a missing primary or pin so that every position is filled. The
    // random ids and the time are left out, since they differ on each call.
    assignment.bindingFingerprint = PromptPrivacy::compositeFingerprint(
        {planBindingFingerprint, task.id.text(), primary != nullptr ? primary->id : "unavailable",
         pin.value_or("automatic"), enumString(bindingSource), join(fallbacks, ",")});
    assignment.selectedAt = planning_detail::now(m_clock);

    // Sorted by profile id so that the recorded list does not follow the order in which candidates
    // arrived.
    std::ranges::stable_sort(rejections, {}, &ModelCandidateRejection::profileID);
    std::vector<std::string> reasonCodes;
    if (primary != nullptr) {
        reasonCodes = {pin ? "strict-model-pinned" : "risk-quality-first", "policy-compatible",
                       "same-boundary-fallback-only"};
    } else {
        reasonCodes = {pin ? "strict-model-unavailable" : "no-compatible-model",
                       "cross-provider-fallback-requires-approval"};
    }
    // The clock is read again here, so this time can differ from the assignment's selectedAt.
    return ModelSelectionRecord{Uuid::random(),
                                plan.id,
                                task.id,
                                std::move(assignment),
                                std::move(rejections),
                                std::move(reasonCodes),
                                planning_detail::now(m_clock)};
}

}  // namespace tolvarine
