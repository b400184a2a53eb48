/*
 * Judges hook events by translating them into policy terms. policyContext maps the event, command
 * and remote flag to an action and category, evaluate passes these to the policy engine, and the
 * resulting effect becomes allow, warn or block.
 */
#include "governance/HookPolicyEngine.hpp"

#include "context/PromptPrivacy.hpp"
#include "foundation/Paths.hpp"

#include <algorithm>

namespace tolvarine {

// The parameter has been moved from by the time policyEngine is built, so that one copies the
// member, which must therefore be declared before it.
HookPolicyEngine::HookPolicyEngine(SecretRedactor redactorToUse)
    : redactor(std::move(redactorToUse)), policyEngine{redactor} {}

PolicyContext HookPolicyEngine::policyContext(const HookContext& context) {
    static const std::vector<std::string> empty;
    const auto& command = context.command ? *context.command : empty;
    // Every element counts, not only the program: "git reset --hard" is as destructive as "/bin/rm".
    const bool destructiveCommand = std::any_of(command.begin(), command.end(), [](const std::string& element) {
        const auto name = lastPathComponent(element);
        return name == "rm" || name == "reset";
    });

    PolicyAction action = PolicyAction::localRead;
    std::optional<PolicyCommandCategory> category;
    if (destructiveCommand) {
        // A destructive remote command becomes cloudMutate but keeps the destructive category, so
        // neither trait is lost.
        action = context.remoteResourceRequested ? PolicyAction::cloudMutate : PolicyAction::destructive;
        category = PolicyCommandCategory::destructive;
    } else if (context.remoteResourceRequested) {
        action = PolicyAction::cloudMutate;
    } else if (context.event == HookEventName::beforeFileWrite) {
        action = PolicyAction::localWrite;
    }

    std::optional<std::string> executable;
    if (!command.empty()) executable = command[0];
    std::optional<std::string> subcommand;
    if (command.size() >= 2) subcommand = command[1];
    return PolicyContext::make(action, context.role, context.touchedPaths, category, std::move(executable),
                               std::move(subcommand), std::nullopt, context.toolPolicy);
}

HookDecision HookPolicyEngine::evaluate(const HookContext& context) const {
    // With neither a project document nor a load error, only built-in rules apply.
    const PolicyLoadResult builtInPolicy{std::nullopt, PromptPrivacy::fingerprint("builtin-v1"), std::nullopt};
    const auto decision = policyEngine.evaluate(policyContext(context), builtInPolicy);
    // For example, "rm -rf build" without a remote resource is destructive, requires approval and
    // so yields warn, unless a built-in rule denies it.
    HookAction action = HookAction::allow;
    if (decision.effect == PolicyEffect::requireApproval) action = HookAction::warn;
    if (decision.effect == PolicyEffect::deny) action = HookAction::block;
    return HookDecision{Uuid::random(), action, decision.explanation};
}

}  // namespace tolvarine
