// Keyword search over persistent external agent sessions: their name, project folder, thread identity,
// status line and transcript entries, ranked, each with a short redacted snippet.
#pragma once

#include "foundation/SecretRedactor.hpp"
#include "sessions/ExternalAgentSession.hpp"
#include "sessions/ExternalSessionSearchResult.hpp"
#include "sessions/SearchableSession.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarine {

/// Keeps no index of its own: every call works on the sessions it is handed, in memory, and scores only
/// redacted text, so neither a score nor a snippet depends on or shows text behind a redaction. Plain sessions
/// are redacted afresh at every call; SearchableSession copies keep their redacted, lower-cased texts, so a
/// search over them that they met before only scans. Many long transcripts are scored on a few threads of the
/// call's own; the answer does not depend on them.
class ExternalSessionSearchIndex {
public:
    static constexpr std::size_t maximumQueryCharacters = 200;
    static constexpr std::size_t maximumResults = 50;
    static constexpr std::size_t snippetCharacters = 280;
    static constexpr std::string_view noSummarySnippet = "No bounded transcript summary is available.";

    explicit ExternalSessionSearchIndex(SecretRedactor secretRedactor = {}) : redactor(secretRedactor) {}

    /// The `maxSessions` most recently updated sessions (at least one) scored against the query's
    /// tokens, best first, at most `limit` (1 to 50) of them. A query without tokens gives the most recent
    /// sessions with their latest snippets; a query holding secret-shaped text gives nothing at all.
    /// Never fails and never changes the sessions.
    std::vector<ExternalSessionSearchResult> search(std::string_view query,
                                                    const std::vector<ExternalAgentSession>& sessions,
                                                    std::ptrdiff_t limit, std::ptrdiff_t maxSessions) const;
    /// The same over sessions held elsewhere, none of them copied.
    std::vector<ExternalSessionSearchResult> search(std::string_view query,
                                                    std::vector<const ExternalAgentSession*> sessions,
                                                    std::ptrdiff_t limit, std::ptrdiff_t maxSessions) const;
    /// The same over the search's own copies, reading the texts they keep (made at their first search).
    std::vector<ExternalSessionSearchResult> search(std::string_view query,
                                                    const std::vector<const SearchableSession*>& sessions,
                                                    std::ptrdiff_t limit, std::ptrdiff_t maxSessions) const;

    /// The distinct runs of letters, numbers, "-", "_" and "/" of the phrase, in order of first occurrence.
    static std::vector<std::string> tokens(std::string_view phrase);
    /// The redacted text with line feeds as spaces, trimmed; when longer than `limit` characters, the
    /// window of `limit` characters that starts a third of the limit before the first token found, with
    /// "…" where it cuts the text.
    std::string excerpt(std::string_view text, const std::vector<std::string>& tokens, std::size_t limit) const;
    /// The excerpt of the newest entry that is not blank, or `noSummarySnippet`.
    std::string latestSnippet(const ExternalAgentSession& session) const;
    /// The session's result for the phrase and its tokens, or nothing when a token is found nowhere.
    std::optional<ExternalSessionSearchResult> score(const ExternalAgentSession& session, std::string_view phrase,
                                                     const std::vector<std::string>& tokens) const;

    SecretRedactor redactor;

private:
    /// What scoring finds in one session, without copying it.
    struct SessionScore {
        std::int64_t total = 0;
        std::vector<ExternalSessionSearchField> matchedFields;
        const CodexAppServerTranscriptEntry* bestEntry = nullptr;
    };
    /// A session to score, and its kept texts when it has them.
    struct Searched {
        const ExternalAgentSession* session;
        const SearchableSession* searchable;
    };
    std::vector<ExternalSessionSearchResult> searchAll(std::string_view query, std::vector<Searched> sessions,
                                                       std::ptrdiff_t limit, std::ptrdiff_t maxSessions) const;
    std::optional<SessionScore> scoreSession(const Searched& searched, std::string_view phrase,
                                             const std::vector<std::string>& tokens) const;
    ExternalSessionSearchResult result(const ExternalAgentSession& session, SessionScore found,
                                       const std::vector<std::string>& tokens) const;
};

}  // namespace tolvarine
