/*
 * Links evidence to knowledge namespaces and keeps card states in step with their sources. One
 * method turns evidence into source references; the other takes such references and moves live
 * cards between approved and needing review, according to whether their sources are still valid.
 */
#include "evidence/KnowledgeBaseCoordinator.hpp"

#include "foundation/Paths.hpp"

#include <algorithm>
#include <unordered_map>

namespace tolvarine {

std::vector<KnowledgeSourceReference> KnowledgeBaseCoordinator::sourceReferences(
    const std::vector<ContextEvidence>& evidence, std::string_view projectRoot) const {
    const auto root = standardizedPath(projectRoot);
    const auto project = KnowledgeNamespace::forProjectRoot(root);
    std::vector<KnowledgeSourceReference> sources;
    sources.reserve(evidence.size());
    for (const auto& item : evidence) {
        const auto& path = item.source.path;
        // Governed documentation goes to the shared namespace only when it has a path and that
        // path does not begin with the root's text; without a path it stays with the project.
        const bool shared =
            item.source.trustTier == TrustTier::governedDocumentation && path && !path->starts_with(root);
        sources.push_back(
            KnowledgeSourceReference::fromEvidence(item, shared ? KnowledgeNamespace::sharedGovernance() : project));
    }
    return sources;
}

std::vector<KnowledgeCard> KnowledgeBaseCoordinator::refreshedCards(
    std::vector<KnowledgeCard> cards, const std::vector<KnowledgeSourceReference>& sources, Date now) const {
    std::unordered_map<Uuid, bool> valid;
    for (const auto& source : sources) {
        const auto [entry, inserted] = valid.try_emplace(source.id, source.isValid);
        // When an id occurs more than once, a single invalid occurrence makes it invalid, whatever
        // the order.
        if (!inserted) entry->second = entry->second && source.isValid;
    }
    for (auto& card : cards) {
        if (!isLive(card.state)) continue;
        // An id missing from `sources` counts as invalid. A card that names no sources is backed,
        // since all_of holds for an empty list.
        const bool backed = std::ranges::all_of(card.sourceReferenceIDs, [&](const Uuid& id) {
            const auto found = valid.find(id);
            return found != valid.end() && found->second;
        });
        const auto state = backed ? KnowledgeCardState::approved : KnowledgeCardState::needsReview;
        // An unchanged card keeps its updatedAt, so that date marks real changes of state.
        if (state == card.state) continue;
        card.state = state;
        card.updatedAt = now;
    }
    return cards;
}

}  // namespace tolvarine
