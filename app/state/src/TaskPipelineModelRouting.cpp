// Model routing: the route table, the target a role is bound to in the selected project or another of the
// roster, the targets a role may be given, the role defaults the user saves, and the drift of an active
// plan's model choices that a change of routes or defaults reveals.
#include "state/TaskPipelineController.hpp"

#include "PlanSelectionDrift.hpp"
#include "RoleBindingLookup.hpp"
#include "StoreSaves.hpp"
#include "WholeSecondClock.hpp"
#include "foundation/Paths.hpp"
#include "models/ModelBindingResolver.hpp"
#include "models/ModelPersistenceError.hpp"
#include "models/ModelTargetCatalog.hpp"
#include "models/RoleModelBindingCommitter.hpp"
#include "planning/ModelCapabilityCatalog.hpp"
#include "planning/PlanModelSelectionResolver.hpp"
#include "state/WorkbenchServices.hpp"
#include "state/WorkbenchStoreWriter.hpp"
#include "state/WorkbenchTasks.hpp"
#include "state/WorkbenchViewModel.hpp"
#include "store/LocalSQLiteStore.hpp"

#include <algorithm>

namespace tolvarine {
namespace {

constexpr std::string_view roleLockedMessage = "This role is locked to deterministic local execution";
constexpr std::string_view roleChangedPlanStaleMessage =
    "Role model changed; the active plan is stale and needs a new revision";
constexpr std::string_view roleDefaultSavedMessage = "Role model default saved locally";
constexpr std::string_view roleReturnedToAutoMessage = "Role model returned to Auto";
/// Each role-default save holds a claim of its own while the store writer commits it.
constexpr std::string_view roleDefaultClaimPrefix = "roleModelDefault:";

/// What the role-default commit gave: nothing, or the text of its failure.
using CommitFailure = std::optional<std::string>;

}  // namespace

// The check of the plan may still be outstanding when this returns. If every credential has an
// answer it runs here; otherwise it runs once the lookup has delivered. Callers must not count on
// an outdated plan being stale already.
void TaskPipelineController::refreshModelRoutes() {
    const auto& services = m_hub.services();
    m_hub.set<WorkbenchField::modelRoutes>(services.orchestrator.routes(m_hub.state().customModels));

    // Another project: the keyring is asked again, as its items may have changed since.
    if (m_credentialsProject != m_hub.state().selectedProjectPath) {
        // Forgotten before the unanswered references are gathered, so that the answers kept for
        // the previous project do not hide any of them.
        m_credentials.forget();
        m_credentialsProject = m_hub.state().selectedProjectPath;
    }
    auto unanswered = m_credentials.unanswered(m_hub.state().customModels);
    if (!unanswered.empty()) {
        // A credential counted missing only because it was not looked up yet would make the plan drift.
        lookUpCredentials(std::move(unanswered));
        // The lookup checks the plan itself when its answers arrive.
        return;
    }
    checkPlanBindings();
}

// The keyring is asked on a worker, which gets the shared services and its own list of references
// instead of the controller. The controller's members are touched in the delivery alone.
void TaskPipelineController::lookUpCredentials(std::vector<SecretReference> references) {
    using Answers = std::vector<std::pair<SecretReference, bool>>;
    m_hub.tasks().start<Answers>(
        [services = m_hub.sharedServices(), references = std::move(references)](std::stop_token) {
            Answers answers;
            // Each reference gets an entry, also when its credential is missing, so a negative
            // answer is recorded as an answer too.
            for (const auto& reference : references) {
                answers.emplace_back(reference, credentialIsAvailable(services->credentialAvailable, reference));
            }
            return answers;
        },
        [this](Answers answers) {
            // Recorded before the check, because the selection it makes reads these answers.
            m_credentials.record(answers);
            checkPlanBindings();
        });
}

// Selects a model for each planned task under the current routes, credentials and role defaults,
// and changes no state. Publishing and saving are left to the callers, so it can also be used just
// to compare.
std::vector<ModelSelectionRecord> TaskPipelineController::freshModelSelections(const PlanRevision& revision) const {
    const auto& state = m_hub.state();
    const auto profiles = ModelCapabilityCatalog().profiles(state.modelRoutes, m_hub.environment().variables,
                                                            m_credentials.availability());
    // The resolver takes the clock by pointer, so the clock has to live until the selection is
    // done.
    const WholeSecondClock clock(*m_hub.services().clock);
    return PlanModelSelectionResolver(&clock).select(revision, profiles, state.roleModelBindings);
}

// Brings the shown plan in line with the current routes and defaults. A proposal gets new
// selections and stays proposed, an active plan turns stale when its choices drifted, and a plan
// in another state is left alone.
void TaskPipelineController::checkPlanBindings() {
    const auto& state = m_hub.state();
    if (!state.goalPlanRevision) return;
    if (state.goalPlanRevision->state == PlanRevisionState::proposed) {
        // A proposal is chosen models for again under the routes and defaults it would be activated under:
        // its model lines and the checks its activation runs must not hold what was true before the change.
        const auto proposal = *state.goalPlanRevision;
        // Without this return each refresh of the routes would publish the same selections again
        // and append another audit event.
        if (!planSelectionsChanged(freshModelSelections(proposal), state.modelSelectionRecords)) return;
        selectModels(proposal);
        reconcileGoalPlan(TaskCheckTrigger::bindingDrift, std::nullopt);
        return;
    }
    if (state.goalPlanRevision->state != PlanRevisionState::active) return;
    // Selected here rather than asked of modelChoicesDrifted, because the records themselves are
    // needed below, not just the verdict.
    auto fresh = freshModelSelections(*state.goalPlanRevision);
    if (!planSelectionsDrifted(fresh, state.modelSelectionRecords)) return;

    auto stale = *state.goalPlanRevision;
    stale.state = PlanRevisionState::stale;
    publishPlanRevision(stale);
    // The fresh choices replace the recorded ones although the plan is now stale, so the model
    // lines show what the new routes and defaults give.
    m_hub.set<WorkbenchField::modelSelectionRecords>(fresh);
    enqueueStoreSave(m_hub, "savePlanRevision", [stale](LocalSQLiteStore& store) { store.savePlanRevision(stale); });
    for (const auto& selection : fresh) {
        enqueueStoreSave(m_hub, "saveModelSelectionRecord",
                         [selection](LocalSQLiteStore& store) { store.saveModelSelectionRecord(selection); });
    }
    reconcileGoalPlan(TaskCheckTrigger::bindingDrift, std::nullopt);
}

// Makes a revision the shown one and the last in the history, replacing an entry with the same id.
// A history of A active and B proposed becomes B, then A stale, when A is published as stale. The
// argument must be a copy, not a reference into the state, which is overwritten here. Nothing is
// saved, so callers queue the save themselves.
void TaskPipelineController::publishPlanRevision(const PlanRevision& revision) {
    m_hub.set<WorkbenchField::goalPlanRevision>(revision);
    m_hub.update<WorkbenchField::goalPlanHistory>([&](std::vector<PlanRevision>& history) {
        std::erase_if(history, [&](const PlanRevision& entry) { return entry.id == revision.id; });
        history.push_back(revision);
    });
}

ResolvedModelBinding TaskPipelineController::resolvedModelBinding(
    AgentRole role, const std::optional<std::string>& agentOverrideTargetID,
    const std::optional<std::string>& taskOverrideTargetID, const std::optional<std::string>& automaticTargetID) const {
    const auto& state = m_hub.state();
    const RoleBindingLookup lookup{state.modelRoutes, state.customModels, state.roleModelBindings};
    return lookup.resolve(role, agentOverrideTargetID, taskOverrideTargetID, automaticTargetID,
                          m_credentials.availability());
}

void TaskPipelineController::resolvedModelBindingForProject(AgentRole role, const std::string& projectRoot,
                                                            bool usesSelectedProjectSettings,
                                                            const std::optional<std::string>& agentOverrideTargetID,
                                                            std::function<void(ResolvedModelBinding)> deliver) {
    // The paths are standardized, so two spellings of one folder count as the same project. In
    // this case `deliver` runs before the method returns, in the other case later, and callers
    // must cope with both.
    if (usesSelectedProjectSettings ||
        standardizedPath(projectRoot) == standardizedPath(m_hub.state().selectedProjectPath)) {
        deliver(resolvedModelBinding(role, agentOverrideTargetID));
        return;
    }
    // Opening a store runs its schema script and privacy scrubs: too slow for the GUI thread.
    m_hub.tasks().start<ResolvedModelBinding>(
        [services = m_hub.sharedServices(), role, projectRoot, agentOverrideTargetID,
         supportRoot = m_hub.environment().applicationSupportRoot(), check = m_hub.platform().storeCallCheck,
         credentials = m_credentials.availability(m_hub.services().credentialAvailable)](std::stop_token) {
            // The settings come from the other project, not from the hub's state. No task override
            // or automatic target is passed, since those would belong to the selected project's
            // task.
            const auto lookup = RoleBindingLookup::ofProject(projectRoot, supportRoot, services->clock, check);
            return lookup.resolve(role, agentOverrideTargetID, std::nullopt, std::nullopt, credentials);
        },
        std::move(deliver));
}

std::vector<ModelTarget> TaskPipelineController::compatibleModelTargets(AgentRole role) const {
    auto targets = ModelTargetCatalog().targets(m_hub.state().modelRoutes, m_hub.state().customModels);
    // A target that lists no roles is dropped for every role.
    std::erase_if(targets, [&](const ModelTarget& target) {
        return std::find(target.allowedRoles.begin(), target.allowedRoles.end(), role) == target.allowedRoles.end();
    });
    return targets;
}

std::optional<std::string> TaskPipelineController::roleModelTargetID(AgentRole role) const {
    const auto& bindings = m_hub.state().roleModelBindings;
    const auto found = std::find_if(bindings.begin(), bindings.end(),
                                    [&](const RoleModelBinding& binding) { return binding.role == role; });
    // Empty in two cases that callers cannot tell apart: the role has no saved default, or its
    // default is Auto, a binding without a target.
    return found == bindings.end() ? std::nullopt : found->targetID;
}

// Saves a role's default, where no target means Auto. The store comes first and the state follows
// in the delivery, so a default that failed to save is never shown as set.
void TaskPipelineController::setRoleModelTarget(AgentRole role, std::optional<std::string> targetID) {
    if (ModelBindingResolver::isDeterministic(role)) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(roleLockedMessage));
        return;
    }
    // Each save makes a binding with a new id, even for a role that has one. The id also names the
    // claim, so two quick saves for one role do not release each other's.
    const auto binding = RoleModelBinding::make(Uuid::random(), role, std::move(targetID), m_hub.now());
    auto* writer = m_hub.storeWriter();
    // Without a store the choice is refused, not kept for the session alone.
    if (!writer) {
        m_hub.set<WorkbenchField::statusMessage>(
            std::string(persistenceMessage(RoleModelBindingPersistenceFailure::stateStoreUnavailable)));
        return;
    }
    const auto claim = std::string(roleDefaultClaimPrefix) + binding.id.text();
    m_hub.tasks().claim(claim);
    writer->request<CommitFailure>(
        [binding, check = m_hub.platform().storeCallCheck](LocalSQLiteStore& store) -> CommitFailure {
            // Known failures keep their own text, and anything else gets the general one. Nothing
            // is thrown out of the job, so a failure reaches the delivery as a value.
            try {
                if (check) check("saveRoleModelBinding");
                RoleModelBindingCommitter().commit(binding, &store);
                return std::nullopt;
            } catch (const RoleModelBindingPersistenceError& error) {
                return std::string(error.what());
            } catch (...) {
                return std::string(persistenceMessage(RoleModelBindingPersistenceFailure::bindingSaveFailed));
            }
        },
        m_hub.tasks().deliverer<std::optional<CommitFailure>>([this, binding,
                                                               claim](std::optional<CommitFailure> failure) {
            m_hub.tasks().release(claim);
            // There are two levels here. An empty outer value means that the request brought no
            // result and gets the general text. An outer value holding a text is a failure with
            // that text. An outer value holding nothing is the success that goes on below.
            if (!failure || *failure) {
                m_hub.set<WorkbenchField::statusMessage>(
                    failure ? **failure
                            : std::string(persistenceMessage(RoleModelBindingPersistenceFailure::bindingSaveFailed)));
                return;
            }
            m_hub.update<WorkbenchField::roleModelBindings>([&](std::vector<RoleModelBinding>& bindings) {
                // The old entry is removed by role, not by id, as the new binding has another id.
                // This keeps one default for each role.
                std::erase_if(bindings, [&](const RoleModelBinding& entry) { return entry.role == binding.role; });
                bindings.push_back(binding);
            });
            const auto& revision = m_hub.state().goalPlanRevision;
            // Read before the routes are refreshed, because the refresh can itself turn the plan
            // stale and the message below would then miss that it was active.
            const bool planWasActive = revision && revision->state == PlanRevisionState::active;
            refreshModelRoutes();
            m_hub.set<WorkbenchField::statusMessage>(std::string(planWasActive      ? roleChangedPlanStaleMessage
                                                                 : binding.targetID ? roleDefaultSavedMessage
                                                                                    : roleReturnedToAutoMessage));
            m_hub.saveCurrentState();
        }));
}

}  // namespace tolvarine
