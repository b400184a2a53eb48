// A subject within one namespace on which live knowledge cards disagree. Found when a snapshot is built
// and kept only inside it.
#pragma once

#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"

#include <string>
#include <vector>

namespace tolvarine {

struct KnowledgeConflict {
    /// The namespace's id: "project:" and its key, or "shared-governance".
    std::string namespaceID{};
    /// As the first card of the disagreeing group carries it.
    std::string subject{};
    /// Every card of the group, ascending.
    std::vector<Uuid> cardIDs{};

    /// The conflict's identity, computed and never stored: the namespace id, ":" and the subject.
    std::string id() const { return namespaceID + ":" + subject; }

    friend bool operator==(const KnowledgeConflict&, const KnowledgeConflict&) = default;
};

/// The three stored fields; the computed id is not written.
void to_json(Json& out, const KnowledgeConflict& conflict);
/// Every key is required; other keys are ignored.
void from_json(const Json& in, KnowledgeConflict& conflict);

}  // namespace tolvarine
