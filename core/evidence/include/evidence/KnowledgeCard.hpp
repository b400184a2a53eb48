// One short, redacted statement the user approved for reuse within a project, tied to the knowledge
// sources it was drawn from. Cards are made only through `make`, which enforces the promotion rules.
#pragma once

#include "context/ContextEvidence.hpp"
#include "evidence/KnowledgeCardExportReference.hpp"
#include "evidence/KnowledgeCardKind.hpp"
#include "evidence/KnowledgeCardState.hpp"
#include "evidence/KnowledgeNamespace.hpp"
#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "foundation/SecretRedactor.hpp"
#include "foundation/Uuid.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tolvarine {

struct KnowledgeCard {
    Uuid id{};
    /// `namespace` in the stored form; never shared governance for a card made by `make`.
    KnowledgeNamespace knowledgeNamespace{};
    KnowledgeCardKind kind = KnowledgeCardKind::fact;
    /// With the namespace, the key of conflict detection.
    std::string subject{};
    std::string title{};
    /// Redacted.
    std::string body{};
    /// PromptPrivacy's fingerprint of `body`.
    std::string bodyFingerprint{};
    /// Without repeats, ascending (byte order, which is the order of their upper-case text).
    std::vector<Uuid> sourceReferenceIDs{};
    KnowledgeCardState state = KnowledgeCardState::approved;
    Date createdAt{};
    Date updatedAt{};

    static constexpr std::size_t maximumBodyCharacters = 2000;
    static constexpr std::size_t maximumSubjectCharacters = 160;
    static constexpr std::size_t maximumTitleCharacters = 200;

    /// The promotion's arguments; every one is the caller's to give.
    struct Arguments {
        Uuid id{};
        KnowledgeNamespace knowledgeNamespace{};
        KnowledgeCardKind kind = KnowledgeCardKind::fact;
        std::string subject{};
        std::string title{};
        std::string approvedBody{};
        std::vector<Uuid> sourceReferenceIDs{};
        KnowledgeCardState state = KnowledgeCardState::approved;
        Date createdAt{};
        Date updatedAt{};
    };

    /// Promotes text to a card, or throws KnowledgePromotionError and builds nothing: `readOnlyNamespace`
    /// for shared governance (before the body is looked at), `emptyBody` for a body that is blank before
    /// or after redaction, `bodyTooLong` (2000) for a trimmed body of more than 2000 characters, counted
    /// before redaction. The body kept is the redacted trimmed body. The subject and the title pass the
    /// redactor too and are trimmed, then cut to 160 and 200 characters; either may end up empty. Source
    /// ids lose their repeats and are sorted.
    static KnowledgeCard make(Arguments arguments, const SecretRedactor& redactor);

    /// The card as context for the next task, collected at `collectedAt`: fresh while approved, stale
    /// while it needs review, nothing once superseded or revoked.
    std::optional<ContextEvidence> contextEvidence(Date collectedAt = currentDate()) const;

    /// The card without its subject, title, body or creation time.
    KnowledgeCardExportReference exportReference() const;

    friend bool operator==(const KnowledgeCard&, const KnowledgeCard&) = default;
};

void to_json(Json& out, const KnowledgeCard& card);
/// Every key is required; the card is read as stored, without the promotion rules.
void from_json(const Json& in, KnowledgeCard& card);

}  // namespace tolvarine
