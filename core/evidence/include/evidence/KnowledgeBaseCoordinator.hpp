// The two rules that join a task's evidence with the knowledge base: which source, in which namespace,
// an evidence item becomes, and how a card's state follows the validity of its sources. Keeps nothing
// between calls.
#pragma once

#include "context/ContextEvidence.hpp"
#include "evidence/KnowledgeCard.hpp"
#include "evidence/KnowledgeSourceReference.hpp"
#include "foundation/Dates.hpp"

#include <string_view>
#include <vector>

namespace tolvarine {

struct KnowledgeBaseCoordinator {
    /// One source per evidence item, in order. Governed documentation whose path does not begin with the
    /// text of the standardised project root goes to shared governance; everything else (another tier,
    /// no path, a path under the root) to the project's namespace. The test is on the text alone, so
    /// "/work/app2/x.md" counts as inside "/work/app". Never fails.
    std::vector<KnowledgeSourceReference> sourceReferences(const std::vector<ContextEvidence>& evidence,
                                                           std::string_view projectRoot) const;

    /// The cards, same order, with their state following their sources: a superseded or revoked card is
    /// returned unchanged; any other is `approved` when every source it cites is present and valid
    /// (also when it cites none) and `needsReview` otherwise. A card whose state changes gets `now` as
    /// its `updatedAt`; an unchanged card is returned exactly as given. Should `sources` hold one id
    /// twice, that source counts as valid only when every record of it is. Never fails.
    std::vector<KnowledgeCard> refreshedCards(std::vector<KnowledgeCard> cards,
                                              const std::vector<KnowledgeSourceReference>& sources,
                                              Date now = currentDate()) const;
};

}  // namespace tolvarine
