#include "planning/ModelShortfall.hpp"

#include "foundation/EnumNames.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace tolvarine {
namespace {

constexpr std::string_view strictTargetMismatch = "strict-target-mismatch";
constexpr std::string_view roleMismatch = "role-mismatch";
constexpr std::string_view noCompatibleModel = "no-compatible-model";

// The selection's tests of the requirement after the role, in the order it applies them: a candidate
// rejected by a later one passed every earlier one, so it came closer to serving the task.
constexpr std::array<std::string_view, 7> requirementTests{
    "reasoning-below-requirement", "tool-policy-mismatch", "sandbox-mismatch", "context-window-too-small",
    "network-not-approved",        "cost-ceiling",         "latency-ceiling"};

/// How close a rejected candidate came. A candidate of another role says nothing about this task, so it
/// ranks only above one the policy denied; an unavailable one (any other reason) above that, then the tests
/// of the requirement in their order.
int progress(std::string_view reason) {
    if (reason == "policy-denied") return 0;
    if (reason == roleMismatch) return 1;
    const auto found = std::find(requirementTests.begin(), requirementTests.end(), reason);
    if (found == requirementTests.end()) return 2;
    return 3 + static_cast<int>(found - requirementTests.begin());
}

bool wasPinned(const ModelSelectionRecord& record) {
    return std::find(record.reasonCodes.begin(), record.reasonCodes.end(), "strict-model-unavailable") !=
           record.reasonCodes.end();
}

std::string sentenceFor(std::string_view reason, const ModelRequirement& requirement, bool pinned) {
    if (reason == "policy-denied") return "The project's policy denies this model; pin another model";
    if (reason == "missing-environment-reference") {
        return "The model's credential is missing; set its key or pin another model";
    }
    if (reason == "disabled") return "The model is disabled; enable it or pin another model";
    if (reason == roleMismatch) {
        return pinned ? "The pinned model does not serve this task's role; pin another model or return to Auto"
                      : "No model serves this task's role; register one or pin a model";
    }
    if (reason == "reasoning-below-requirement") {
        return "Reasoning below the task's requirement; register or pin a model with reasoning " +
               enumString(requirement.minimumReasoning);
    }
    if (reason == "tool-policy-mismatch") {
        return "Tool policy does not fit the task; register or pin a model with tool policy " +
               enumString(requirement.requiredToolPolicy);
    }
    if (reason == "sandbox-mismatch") {
        return "Sandbox mode not supported; register or pin a model that runs in " +
               enumString(requirement.requiredSandboxMode);
    }
    if (reason == "context-window-too-small") {
        return "Context window too small; register or pin a model with at least " +
               std::to_string(requirement.minimumContextTokens) + " tokens";
    }
    if (reason == "network-not-approved") {
        return "The model needs the network, which the task does not allow; register or pin a local model or an "
               "agent program";
    }
    if (reason == "cost-ceiling") {
        return "Cost above the task's ceiling; register or pin a model of cost " +
               enumString(requirement.maximumCostTier) + " or lower";
    }
    if (reason == "latency-ceiling") {
        return "Latency above the task's ceiling; register or pin a model of latency " +
               enumString(requirement.maximumLatencyTier) + " or faster";
    }
    if (reason == strictTargetMismatch) {
        return "The pinned model is not registered for this task's role; pin another model or return to Auto";
    }
    if (reason == noCompatibleModel) return "No model serves this task's role; register one or pin a model";
    return "The model is unavailable; pin another model";
}

}  // namespace

std::optional<ModelShortfall> ModelShortfall::of(const ModelSelectionRecord& record, const PlannedTask& task) {
    if (record.assignment.state == ModelAssignmentState::ready) return std::nullopt;
    const bool pinned = wasPinned(record);
    const ModelCandidateRejection* deciding = nullptr;
    bool onlyStrictMismatches = !record.rejectedCandidates.empty();
    for (const auto& rejection : record.rejectedCandidates) {
        if (rejection.reason == strictTargetMismatch) continue;
        onlyStrictMismatches = false;
        // Of equals the first in the record's order (by profile id) decides, so the sentence is stable.
        if (deciding == nullptr || progress(rejection.reason) > progress(deciding->reason)) deciding = &rejection;
    }
    std::string reason = deciding != nullptr              ? deciding->reason
                         : onlyStrictMismatches && pinned ? std::string(strictTargetMismatch)
                                                          : std::string(noCompatibleModel);
    auto sentence = sentenceFor(reason, task.modelRequirement, pinned);
    return ModelShortfall{std::move(reason), std::move(sentence)};
}

}  // namespace tolvarine
