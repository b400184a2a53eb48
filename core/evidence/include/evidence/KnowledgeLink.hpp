// A typed, directed relation between two knowledge cards. It checks nothing: it may name a card that
// does not exist, or the same card twice.
#pragma once

#include "evidence/KnowledgeLinkKind.hpp"
#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"

namespace tolvarine {

struct KnowledgeLink {
    Uuid id{};
    Uuid sourceCardID{};
    Uuid targetCardID{};
    /// What the source card does to the target card: supports, contradicts, supersedes or derives from it.
    KnowledgeLinkKind kind = KnowledgeLinkKind::supports;
    Date createdAt{};

    friend bool operator==(const KnowledgeLink&, const KnowledgeLink&) = default;
};

void to_json(Json& out, const KnowledgeLink& link);
/// Every key is required; other keys are ignored.
void from_json(const Json& in, KnowledgeLink& link);

}  // namespace tolvarine
