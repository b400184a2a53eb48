// Where a knowledge card stands: in use, waiting for the user because a source changed, or retired.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class KnowledgeCardState { approved, needsReview, superseded, revoked };

TOLVARINE_ENUM_NAMES(KnowledgeCardState, "approved", "needsReview", "superseded", "revoked");

/// True for the states whose cards reach a task's context and a snapshot: approved and needsReview.
constexpr bool isLive(KnowledgeCardState state) {
    return state == KnowledgeCardState::approved || state == KnowledgeCardState::needsReview;
}

}  // namespace tolvarine
