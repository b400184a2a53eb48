// The remote actions on GitHub that a one-time approval may authorise.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class RemoteActionKind { pushAndCreatePullRequest, synchronizePullRequestComments, refreshPullRequestChecks };

TOLVARINE_ENUM_NAMES(RemoteActionKind, "pushAndCreatePullRequest", "synchronizePullRequestComments",
                     "refreshPullRequestChecks");

}  // namespace tolvarine
