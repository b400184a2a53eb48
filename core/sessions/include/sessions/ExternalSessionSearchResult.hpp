// One session found by the session search, with its score, the fields that matched and a snippet.
#pragma once

#include "foundation/Uuid.hpp"
#include "sessions/ExternalAgentSession.hpp"
#include "sessions/ExternalSessionSearchField.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace tolvarine {

/// Identified by its session's id. It has no stored form.
struct ExternalSessionSearchResult {
    /// As it was handed in.
    ExternalAgentSession session;
    /// 0 for the results of a query without tokens.
    std::int64_t score = 0;
    /// Each field once, in the enumeration's order.
    std::vector<ExternalSessionSearchField> matchedFields;
    /// Redacted; at most 280 characters and ellipsis marks, or the fixed text of a session without entries.
    std::string snippet;

    const Uuid& id() const { return session.id; }

    friend bool operator==(const ExternalSessionSearchResult&, const ExternalSessionSearchResult&) = default;
};

}  // namespace tolvarine
