/*
 * Builds the errors for refused card promotions, pairing a kind with a readable message and a
 * number. The number carries the character limit for an overlong body and is 0 for the others.
 */
#include "evidence/KnowledgePromotionError.hpp"

namespace tolvarine {

KnowledgePromotionError KnowledgePromotionError::bodyTooLong(std::int64_t maximum) {
    return {Kind::bodyTooLong, "Knowledge cards are limited to " + std::to_string(maximum) + " characters.", maximum};
}

KnowledgePromotionError KnowledgePromotionError::readOnlyNamespace() {
    return {Kind::readOnlyNamespace, "Shared governance knowledge is read-only.", 0};
}

KnowledgePromotionError KnowledgePromotionError::emptyBody() {
    return {Kind::emptyBody, "Knowledge card content is empty after redaction.", 0};
}

}  // namespace tolvarine
