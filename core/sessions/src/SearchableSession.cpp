/*
 * Prepares the texts of one session that a search compares its tokens with: the raw fields and the
 * transcript entries are redacted and lower-cased once, on first use, and the kept copy serves
 * later calls from any thread.
 */
#include "sessions/SearchableSession.hpp"

#include "foundation/EnumNames.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"

namespace tolvarine {

std::array<std::string, SearchableSession::fieldCount> SearchableSession::fieldTexts(
    const ExternalAgentSession& session) {
    const auto& pending = session.transcript.pendingRequestMethod;
    // The order must match `fieldWeights` in the search index, which pairs weights by position.
    return {session.name, lastPathComponent(session.projectPath) + " " + session.projectPath,
            session.persistentThreadID().value_or(""),
            enumString(session.status()) + " " + enumString(session.role) + " " + pending.value_or("")};
}

// The first call's redactor shapes the texts; later calls ignore theirs.
const SearchableSession::Texts& SearchableSession::texts(const SecretRedactor& redactor) const {
    std::call_once(m_made, [&] {
        const auto fields = fieldTexts(m_session);
        for (std::size_t index = 0; index < fieldCount; ++index) {
            m_texts.fields[index] = lowercased(redactor.redact(fields[index]).text);
            m_texts.bytes += m_texts.fields[index].size();
        }
        m_texts.entries.reserve(m_session.transcript.entries.size());
        for (const auto& entry : m_session.transcript.entries) {
            m_texts.entries.push_back(lowercased(redactor.redact(entry.text).text));
            m_texts.bytes += m_texts.entries.back().size();
        }
        // Set last, so a reader that sees true with an acquire load also sees the finished texts.
        m_textsMade.store(true, std::memory_order_release);
    });
    return m_texts;
}

}  // namespace tolvarine
