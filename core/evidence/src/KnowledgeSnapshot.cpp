/*
 * Freezes the knowledge that applies to one project into a snapshot of IDs, fingerprints and
 * conflicts. Scope is settled in a fixed order: sources first, then cards, which may enter by
 * citing a cross-project source, then links between the cards kept. The ID lists and the three
 * family fingerprints are built from sorted data, so the order of the input does not change them.
 */
#include "evidence/KnowledgeSnapshot.hpp"

#include "context/PromptPrivacy.hpp"
#include "foundation/Text.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_set>
#include <utility>

namespace tolvarine {

namespace {

// Works for any record with an id member. Repeated IDs are kept, since the list is sorted but not
// made unique.
template <typename Record>
std::vector<Uuid> sortedIDs(const std::vector<const Record*>& records) {
    std::vector<Uuid> ids;
    ids.reserve(records.size());
    for (const auto* record : records) ids.push_back(record->id);
    std::ranges::sort(ids);
    return ids;
}

// Takes the lines by value so they can be sorted here; the same records in another order then give
// the same fingerprint.
std::string familyFingerprint(std::vector<std::string> lines) {
    std::ranges::sort(lines);
    return PromptPrivacy::fingerprint(join(lines, "\n"));
}

// Groups cards by namespace and subject, and reports a group when its bodies differ. Three cards
// with body fingerprints a, a and b make one conflict listing all three IDs; a and a make none.
std::vector<KnowledgeConflict> conflictsIn(const std::vector<const KnowledgeCard*>& cards) {
    // A group holds, in input order, the cards of one namespace whose subjects match without regard to
    // case or to how the text is composed. It is keyed by the pair rather than by one joined text, so
    // that no namespace key and subject can pose as another pair.
    std::map<std::pair<std::string, std::string>, std::size_t> groupIndex;
    std::vector<std::vector<const KnowledgeCard*>> groups;
    for (const auto* card : cards) {
        auto key = std::pair(normalizedNFC(card->knowledgeNamespace.id()), normalizedNFC(lowercased(card->subject)));
        // The current group count is the index the new group will get, so the group must be
        // appended right after a successful insert and before the card is added.
        const auto [found, inserted] = groupIndex.try_emplace(std::move(key), groups.size());
        if (inserted) groups.emplace_back();
        groups[found->second].push_back(card);
    }

    std::vector<std::pair<std::string, KnowledgeConflict>> ordered;
    for (const auto& group : groups) {
        // The views borrow the fingerprints held by the caller's cards, and the set counts
        // distinct bodies rather than cards.
        std::set<std::string_view> bodies;
        for (const auto* card : group) bodies.insert(card->bodyFingerprint);
        if (bodies.size() < 2) continue;
        // The conflict shows the subject as the first card in input order spells it, not the
        // lower-cased form used for grouping.
        const auto& first = *group.front();
        KnowledgeConflict conflict{first.knowledgeNamespace.id(), first.subject, sortedIDs(group)};
        // The sort key is taken before the conflict is moved into the list, and is normalized so
        // that composed and decomposed spellings sort alike.
        auto order = normalizedNFC(conflict.id());
        ordered.emplace_back(std::move(order), std::move(conflict));
    }
    // UTF-8 byte order is the order of Unicode scalar values.
    std::ranges::stable_sort(ordered, {}, [](const auto& entry) -> const std::string& { return entry.first; });
    std::vector<KnowledgeConflict> result;
    result.reserve(ordered.size());
    for (auto& entry : ordered) result.push_back(std::move(entry.second));
    return result;
}

}  // namespace

// Works through pointers into the caller's lists, which must stay unchanged during the call; the
// returned snapshot keeps IDs and texts rather than those pointers.
KnowledgeSnapshot KnowledgeSnapshot::make(const Uuid& id, const KnowledgeNamespace& projectNamespace,
                                          const std::vector<KnowledgeSourceReference>& sources,
                                          const std::vector<KnowledgeCard>& cards,
                                          const std::vector<KnowledgeLink>& links, Date createdAt) {
    std::vector<const KnowledgeSourceReference*> sourcesInScope;
    std::unordered_set<Uuid> crossProjectSourceIDs;
    for (const auto& source : sources) {
        const bool explicitCrossProject = source.explicitCrossProjectReference.value_or(false);
        const bool ownOrShared =
            source.knowledgeNamespace.isSharedGovernance() || source.knowledgeNamespace == projectNamespace;
        // An invalid source is dropped even when it belongs to the project. A valid one from
        // another project needs the explicit flag, and a missing flag counts as false.
        if (!source.isValid || !(ownOrShared || explicitCrossProject)) continue;
        sourcesInScope.push_back(&source);
        // Records just the sources that got in through the flag. Setting the flag on an own or
        // shared source therefore does not open the way for foreign cards that cite it.
        if (!source.knowledgeNamespace.isSharedGovernance() && source.knowledgeNamespace != projectNamespace &&
            explicitCrossProject) {
            crossProjectSourceIDs.insert(source.id);
        }
    }

    std::vector<const KnowledgeCard*> cardsInScope;
    std::unordered_set<Uuid> cardIDsInScope;
    for (const auto& card : cards) {
        if (!isLive(card.state)) continue;
        const bool cited = std::ranges::any_of(
            card.sourceReferenceIDs, [&](const Uuid& source) { return crossProjectSourceIDs.contains(source); });
        // A live card from another namespace enters only by citing a recorded cross-project
        // source. This holds for shared-governance cards too when the snapshot is for a project,
        // although shared sources need no such citation.
        if (card.knowledgeNamespace != projectNamespace && !cited) continue;
        cardsInScope.push_back(&card);
        cardIDsInScope.insert(card.id);
    }

    std::vector<const KnowledgeLink*> linksInScope;
    for (const auto& link : links) {
        // Both ends must be in scope, so the snapshot never lists a link to a card it leaves out.
        if (cardIDsInScope.contains(link.sourceCardID) && cardIDsInScope.contains(link.targetCardID)) {
            linksInScope.push_back(&link);
        }
    }

    std::vector<std::string> sourceLines;
    for (const auto* source : sourcesInScope) {
        // The filter above leaves only valid sources, so the last part reads true here. It is
        // still hashed, and removing it would change the source fingerprints.
        sourceLines.push_back(source->id.text() + ":" + source->contentFingerprint + ":" +
                              (source->isValid ? "true" : "false"));
    }
    std::vector<std::string> cardLines;
    for (const auto* card : cardsInScope) {
        // The state is part of the line, so a card that moves from one live state to another
        // changes the fingerprint even if its body does not.
        cardLines.push_back(card->id.text() + ":" + card->bodyFingerprint + ":" + enumString(card->state));
    }
    std::vector<std::string> linkLines;
    for (const auto* link : linksInScope) {
        // Source comes before target, so reversing a link changes its line.
        linkLines.push_back(link->id.text() + ":" + link->sourceCardID.text() + ":" + link->targetCardID.text() + ":" +
                            enumString(link->kind));
    }

    return KnowledgeSnapshot{id,
                             projectNamespace,
                             sortedIDs(sourcesInScope),
                             sortedIDs(cardsInScope),
                             sortedIDs(linksInScope),
                             familyFingerprint(std::move(sourceLines)),
                             familyFingerprint(std::move(cardLines)),
                             familyFingerprint(std::move(linkLines)),
                             conflictsIn(cardsInScope),
                             createdAt};
}

// Leaves out the snapshot's own ID, creation time and conflicts, so two snapshots of the same
// project with equal content match even if taken at different times. The record IDs count through
// the family fingerprints.
std::string KnowledgeSnapshot::fingerprint() const {
    return PromptPrivacy::compositeFingerprint(
        {projectNamespace.id(), sourceFingerprint, cardFingerprint, linkFingerprint});
}

void to_json(Json& out, const KnowledgeSnapshot& snapshot) {
    out = Json::object();
    out["id"] = json::encode(snapshot.id);
    out["projectNamespace"] = json::encode(snapshot.projectNamespace);
    out["sourceIDs"] = json::encode(snapshot.sourceIDs);
    out["approvedCardIDs"] = json::encode(snapshot.approvedCardIDs);
    out["linkIDs"] = json::encode(snapshot.linkIDs);
    out["sourceFingerprint"] = snapshot.sourceFingerprint;
    out["cardFingerprint"] = snapshot.cardFingerprint;
    out["linkFingerprint"] = snapshot.linkFingerprint;
    out["conflicts"] = json::encode(snapshot.conflicts);
    out["createdAt"] = json::encode(snapshot.createdAt);
}

// Takes the stored ID order, fingerprints and conflicts as they are; nothing is sorted or computed
// again.
void from_json(const Json& in, KnowledgeSnapshot& snapshot) {
    snapshot.id = json::required<Uuid>(in, "id");
    snapshot.projectNamespace = json::required<KnowledgeNamespace>(in, "projectNamespace");
    snapshot.sourceIDs = json::required<std::vector<Uuid>>(in, "sourceIDs");
    snapshot.approvedCardIDs = json::required<std::vector<Uuid>>(in, "approvedCardIDs");
    snapshot.linkIDs = json::required<std::vector<Uuid>>(in, "linkIDs");
    snapshot.sourceFingerprint = json::required<std::string>(in, "sourceFingerprint");
    snapshot.cardFingerprint = json::required<std::string>(in, "cardFingerprint");
    snapshot.linkFingerprint = json::required<std::string>(in, "linkFingerprint");
    snapshot.conflicts = json::required<std::vector<KnowledgeConflict>>(in, "conflicts");
    snapshot.createdAt = json::required<Date>(in, "createdAt");
}

}  // namespace tolvarine
