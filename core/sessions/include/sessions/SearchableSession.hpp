// A session as the session search holds it: an immutable copy with its searched texts (the name, project, thread
// and status fields and every transcript entry) redacted and lower-cased once, the first time a search reads them,
// and kept while the copy lives. A copy stands for one revision of its session: a session that changes gets a new
// copy, whose texts are made afresh, so a repeated search over unchanged sessions only scans.
#pragma once

#include "foundation/SecretRedactor.hpp"
#include "sessions/ExternalAgentSession.hpp"

#include <array>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace tolvarine {

class SearchableSession {
public:
    /// The searched fields, in the order of ExternalSessionSearchField's first four cases.
    static constexpr std::size_t fieldCount = 4;

    struct Texts {
        /// Redacted, then lower-cased: name, project, thread, status.
        std::array<std::string, fieldCount> fields;
        /// Redacted, then lower-cased; one per transcript entry, in order.
        std::vector<std::string> entries;
        /// Their bytes, for the figure of what the kept texts cost.
        std::size_t bytes = 0;
    };

    explicit SearchableSession(ExternalAgentSession session) : m_session(std::move(session)) {}

    const ExternalAgentSession& session() const { return m_session; }
    /// Made at the first call with `redactor` (the one built-in set of patterns, so every call's would be the
    /// same), on whichever thread calls; any thread may call at once.
    const Texts& texts(const SecretRedactor& redactor) const;
    /// Whether `texts` made them already, on any thread.
    bool textsMade() const { return m_textsMade.load(std::memory_order_acquire); }

    /// The session's searched fields as they stand, before redaction.
    static std::array<std::string, fieldCount> fieldTexts(const ExternalAgentSession& session);

private:
    ExternalAgentSession m_session;
    mutable std::once_flag m_made;
    mutable Texts m_texts;
    mutable std::atomic<bool> m_textsMade = false;
};

}  // namespace tolvarine
