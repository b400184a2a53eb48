/*
 * Builds one piece of context evidence from an already redacted excerpt, giving it a fresh random
 * id and the current time as its collection date. Its stored text, token estimate and redaction
 * status all come from that same redaction result.
 */
#include "evidence/EvidenceItem.hpp"

#include "evidence/EvidenceText.hpp"
#include "foundation/Uuid.hpp"

#include <utility>

namespace tolvarine {

ContextEvidence EvidenceItem::make(std::string title, std::string label, std::optional<std::string> path,
                                   std::optional<std::string> command, Redaction excerpt, TrustTier tier, bool stale) {
    ContextEvidence item;
    item.id = Uuid::random();
    item.title = std::move(title);
    item.source.label = std::move(label);
    item.source.path = std::move(path);
    item.source.command = std::move(command);
    item.source.collectedAt = currentDate();
    item.source.trustTier = tier;
    // Measured before the next line moves the text away; 10 characters give 10 / 4 = 2 tokens.
    item.tokenEstimate = EvidenceText::characterTokenEstimate(excerpt.text);
    item.excerpt = std::move(excerpt.text);
    item.stale = stale;
    item.redactionStatus = excerpt.status;
    return item;
}

}  // namespace tolvarine
