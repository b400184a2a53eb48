// Answers at a hook point whether the step may go ahead, under the built-in policy only (the project's
// policy file is not consulted).
#pragma once

#include "foundation/SecretRedactor.hpp"
#include "governance/HookContext.hpp"
#include "governance/HookDecision.hpp"
#include "governance/LocalPolicyEngine.hpp"
#include "governance/PolicyContext.hpp"

namespace tolvarine {

struct HookPolicyEngine {
    SecretRedactor redactor;
    LocalPolicyEngine policyEngine;

    /// The policy engine is built from the same redactor.
    explicit HookPolicyEngine(SecretRedactor redactor = {});

    /// allow, warn or block for the built-in policy's allow, requireApproval or deny, with the policy
    /// decision's explanation as the reason. Never fails.
    HookDecision evaluate(const HookContext& context) const;

    /// The policy context a hook point stands for: a command with an element named "rm" or "reset" is
    /// destructive (a cloud change when the step also reaches a remote resource), a remote resource
    /// alone is a cloud change, a file write a local write, anything else a local read.
    static PolicyContext policyContext(const HookContext& context);
};

}  // namespace tolvarine
