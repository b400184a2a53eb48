// Whether a remote review comment was published here or read from the pull request.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class RemoteReviewCommentOrigin { localPublished, githubImported };

TOLVARINE_ENUM_NAMES(RemoteReviewCommentOrigin, "localPublished", "githubImported");

}  // namespace tolvarine
