// The actions the policy engine guards, and which of them are protected or reach a remote.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class PolicyAction {
    localRead,
    localWrite,
    commandExecute,
    gitCommit,
    gitMerge,
    remoteGitPush,
    remotePullRequestCreate,
    remotePullRequestCommentSync,
    remotePullRequestChecksRead,
    providerInvoke,
    cloudMutate,
    destructive,
};

TOLVARINE_ENUM_NAMES(PolicyAction, "localRead", "localWrite", "commandExecute", "gitCommit", "gitMerge",
                     "remoteGitPush", "remotePullRequestCreate", "remotePullRequestCommentSync",
                     "remotePullRequestChecksRead", "providerInvoke", "cloudMutate", "destructive");

/// Every action except `localRead`: a policy file that failed to load denies these.
constexpr bool isProtected(PolicyAction action) {
    return action != PolicyAction::localRead;
}

/// `remoteGitPush` through `cloudMutate`: these need the built-in one-time approval.
constexpr bool isRemote(PolicyAction action) {
    return action >= PolicyAction::remoteGitPush && action <= PolicyAction::cloudMutate;
}

}  // namespace tolvarine
