// Why text could not become a knowledge card; the message is shown to the user as it stands.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tolvarine {

class KnowledgePromotionError : public std::runtime_error {
public:
    enum class Kind { bodyTooLong, readOnlyNamespace, emptyBody };

    /// "Knowledge cards are limited to " `maximum` " characters."
    static KnowledgePromotionError bodyTooLong(std::int64_t maximum);
    /// "Shared governance knowledge is read-only."
    static KnowledgePromotionError readOnlyNamespace();
    /// "Knowledge card content is empty after redaction."
    static KnowledgePromotionError emptyBody();

    Kind kind() const { return m_kind; }
    /// The limit of `bodyTooLong`; 0 for the other kinds.
    std::int64_t maximum() const { return m_maximum; }

    friend bool operator==(const KnowledgePromotionError& left, const KnowledgePromotionError& right) {
        return left.m_kind == right.m_kind && left.m_maximum == right.m_maximum;
    }

private:
    KnowledgePromotionError(Kind kind, const std::string& message, std::int64_t maximum)
        : std::runtime_error(message), m_kind(kind), m_maximum(maximum) {}

    Kind m_kind;
    std::int64_t m_maximum;
};

}  // namespace tolvarine
