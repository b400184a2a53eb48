// A knowledge card without any of its text: identity, namespace, kind, body fingerprint, sources, state
// and last change, so that a card can be named, and compared for change, where its body must not go.
#pragma once

#include "evidence/KnowledgeCardKind.hpp"
#include "evidence/KnowledgeCardState.hpp"
#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"

#include <string>
#include <vector>

namespace tolvarine {

struct KnowledgeCardExportReference {
    Uuid id{};
    std::string namespaceID{};
    KnowledgeCardKind kind = KnowledgeCardKind::fact;
    std::string bodyFingerprint{};
    std::vector<Uuid> sourceReferenceIDs{};
    KnowledgeCardState state = KnowledgeCardState::approved;
    Date updatedAt{};

    friend bool operator==(const KnowledgeCardExportReference&, const KnowledgeCardExportReference&) = default;
};

void to_json(Json& out, const KnowledgeCardExportReference& reference);
/// Every key is required; other keys are ignored.
void from_json(const Json& in, KnowledgeCardExportReference& reference);

}  // namespace tolvarine
