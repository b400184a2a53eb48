// A fingerprinted, body-free view of the knowledge one namespace may use at one moment: the sources in
// scope, the live cards, the links between them, a fingerprint per family and the subjects on which
// live cards disagree. Plans record its fingerprint to tell later whether their knowledge drifted.
#pragma once

#include "evidence/KnowledgeCard.hpp"
#include "evidence/KnowledgeConflict.hpp"
#include "evidence/KnowledgeLink.hpp"
#include "evidence/KnowledgeNamespace.hpp"
#include "evidence/KnowledgeSourceReference.hpp"
#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"

#include <string>
#include <vector>

namespace tolvarine {

struct KnowledgeSnapshot {
    Uuid id{};
    KnowledgeNamespace projectNamespace{};
    /// The three id lists are ascending (byte order, which is the order of their upper-case text).
    std::vector<Uuid> sourceIDs{};
    /// The live cards in scope, those needing review included.
    std::vector<Uuid> approvedCardIDs{};
    std::vector<Uuid> linkIDs{};
    std::string sourceFingerprint{};
    std::string cardFingerprint{};
    std::string linkFingerprint{};
    /// Ascending by their id, compared by Unicode scalar values after canonical composition.
    std::vector<KnowledgeConflict> conflicts{};
    Date createdAt{};

    /// Builds the view of `projectNamespace` from every record the project knows, in any order; never
    /// fails. In scope: valid sources of this namespace, of shared governance, or explicitly
    /// cross-project; live cards of this namespace, or citing an explicitly cross-project source of
    /// another project; links whose two cards are both in scope. Each family's fingerprint covers one
    /// line per record in scope (sources: id, content fingerprint, validity; cards: id, body
    /// fingerprint, state; links: id, both card ids, kind), sorted, so neither the input order nor a
    /// change of title, kind, subject, location or time moves it.
    static KnowledgeSnapshot make(const Uuid& id, const KnowledgeNamespace& projectNamespace,
                                  const std::vector<KnowledgeSourceReference>& sources,
                                  const std::vector<KnowledgeCard>& cards, const std::vector<KnowledgeLink>& links,
                                  Date createdAt);

    /// The fingerprint of the namespace's id and the three family fingerprints, one per line. The id,
    /// the time, the id lists and the conflicts are not covered, so two snapshots of unchanged knowledge
    /// have the same fingerprint.
    std::string fingerprint() const;

    friend bool operator==(const KnowledgeSnapshot&, const KnowledgeSnapshot&) = default;
};

void to_json(Json& out, const KnowledgeSnapshot& snapshot);
/// Every key is required and nothing is recomputed.
void from_json(const Json& in, KnowledgeSnapshot& snapshot);

}  // namespace tolvarine
