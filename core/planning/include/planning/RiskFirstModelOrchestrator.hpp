// Chooses the model for one planned task: rejects every candidate that does not meet the task's
// requirement (or its pinned target), ranks the survivors, takes the first as primary and keeps as
// automatic fallbacks only those inside the primary's execution boundary.
#pragma once

#include "foundation/Dates.hpp"
#include "models/ModelBindingSource.hpp"
#include "planning/ModelCapabilityProfile.hpp"
#include "planning/ModelSelectionRecord.hpp"
#include "planning/PlanRevision.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tolvarine {

class RiskFirstModelOrchestrator {
public:
    /// Stamps records with `clock`'s time (the system's when null); the clock must outlive the service.
    explicit RiskFirstModelOrchestrator(const Clock* clock = nullptr) : m_clock(clock) {}

    /// The record of choosing among `candidates` for `task` of `plan`. The pin is `pinnedTargetID`, else
    /// the task's own target; with a pin every other candidate is rejected first. `policyAllows` false
    /// rejects every candidate that passes the pin. Survivors rank by execution affinity, stronger
    /// reasoning, lower cost, lower latency, then id. Never fails: without a survivor the assignment has no
    /// primary and needs input.
    ModelSelectionRecord select(const PlannedTask& task, const PlanRevision& plan,
                                const std::vector<ModelCapabilityProfile>& candidates, bool policyAllows,
                                const std::optional<std::string>& pinnedTargetID,
                                ModelBindingSource bindingSource) const;
    /// The same, with `planBindingFingerprint` the plan's binding fingerprint, computed by the caller once for
    /// all of the plan's tasks: it covers the whole task graph, so one per task would cost the tasks squared.
    ModelSelectionRecord select(const PlannedTask& task, const PlanRevision& plan,
                                const std::string& planBindingFingerprint,
                                const std::vector<ModelCapabilityProfile>& candidates, bool policyAllows,
                                const std::optional<std::string>& pinnedTargetID,
                                ModelBindingSource bindingSource) const;

    /// The first reason code that disqualifies `profile` for `requirement`, or nothing.
    static std::optional<std::string> rejectionReason(const ModelCapabilityProfile& profile,
                                                      const ModelRequirement& requirement, bool policyAllows);

    /// 2 when the profile's provider and adapter are the native runner of its tool policy (local commands
    /// through the harness, repository writes through Codex), 0 for those two policies otherwise, 1 for
    /// every other policy.
    static int executionAffinity(const ModelCapabilityProfile& profile);

    /// True when a switch between the two leaves the execution boundary: another provider, adapter or
    /// tool policy, or another set of sandbox modes.
    static bool crossProviderFallbackRequiresApproval(const ModelCapabilityProfile& from,
                                                      const ModelCapabilityProfile& to);

    /// What a switch from the primary `from` to the fallback `to` would be: needing input when it leaves
    /// the boundary or newly needs the network, else ready when `to` meets the requirement and
    /// unavailable when it does not.
    static ModelAssignmentState fallbackState(const ModelCapabilityProfile& from, const ModelCapabilityProfile& to,
                                              const ModelRequirement& requirement);

private:
    const Clock* m_clock = nullptr;
};

}  // namespace tolvarine
