// One decision the chief agent recorded for a task, with its standing.
#pragma once

#include "foundation/AgentRole.hpp"
#include "foundation/EnumNames.hpp"
#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"

#include <string>
#include <vector>

namespace tolvarine {

// Models one recorded decision as a plain value: its area and standing are enums with text names,
// and free functions carry it to and from JSON.
enum class ChiefDecisionScope { scope, architecture, execution, verification, release };

TOLVARINE_ENUM_NAMES(ChiefDecisionScope, "scope", "architecture", "execution", "verification", "release");

enum class ChiefDecisionState { proposed, accepted, needsAttention, superseded };

// Names stand in enumerator order, so a new state needs its name at the same position.
TOLVARINE_ENUM_NAMES(ChiefDecisionState, "proposed", "accepted", "needsAttention", "superseded");

struct ChiefDecision {
    Uuid id;
    ChiefDecisionScope scope = ChiefDecisionScope::scope;
    std::string title;
    std::string decision;
    std::string rationale;
    AgentRole owner = AgentRole::chief;
    // A fresh decision is not counted by the ledger's `needsAttentionCount`, which looks for
    // `needsAttention` alone.
    ChiefDecisionState state = ChiefDecisionState::proposed;
    std::vector<std::string> evidenceTitles;
    std::vector<std::string> consequences;
    std::vector<std::string> revisitWhen;

    // Compares every field, so decisions with equal text but different ids are unequal.
    friend bool operator==(const ChiefDecision&, const ChiefDecision&) = default;
};

/// Every key is written and required.
void to_json(Json& out, const ChiefDecision& decision);
void from_json(const Json& in, ChiefDecision& decision);

}  // namespace tolvarine
