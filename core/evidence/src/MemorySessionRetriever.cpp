/*
 * Turns local notes and session logs into evidence items for a prompt. The public entry builds one
 * query from the prompt and the project folder, collects excerpts of the memory files with it, and
 * on request adds a single item that lists recent sessions. Memory text is cut to an excerpt and
 * then redacted. Of a session log this code uses just the file name and the modification time, and
 * the joined list is redacted as well.
 */
#include "evidence/MemorySessionRetriever.hpp"

#include "evidence/EvidenceFiles.hpp"
#include "evidence/EvidenceItem.hpp"
#include "evidence/EvidenceQuery.hpp"
#include "foundation/Text.hpp"

#include <algorithm>
#include <utility>

namespace tolvarine {

namespace fs = std::filesystem;

namespace {

// The order is the order of preference: when the limit is 1 and the first file gives an excerpt,
// the second is not read.
constexpr std::string_view memoryFileNames[] = {"memory_summary.md", "MEMORY.md"};

// A file name as one line of text: names are bytes, and one holding a line break would start a line of
// its own.
std::string shownFileName(const std::string& name) {
    std::string shown = decodeUtf8Lossy(name);
    // Works byte by byte: "a", a line break and "b.jsonl" become "a?b.jsonl". Bytes of multi-byte
    // UTF-8 characters are 0x80 or higher, and the cast keeps them from comparing as negative
    // numbers and being replaced too.
    std::replace_if(
        shown.begin(), shown.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }, '?');
    return shown;
}

}  // namespace

MemorySessionRetriever::MemorySessionRetriever(fs::path memoryRoot, fs::path sessionRoot, SecretRedactor redactor,
                                               KnowledgeExcerptSelector excerptSelector)
    : m_memoryRoot(std::move(memoryRoot)),
      m_sessionRoot(std::move(sessionRoot)),
      m_redactor(std::move(redactor)),
      m_excerptSelector(excerptSelector) {}

MemorySessionRetriever MemorySessionRetriever::forCodexHome(const fs::path& codexHome) {
    return MemorySessionRetriever(codexHome / "memories", codexHome / "sessions", SecretRedactor(),
                                  KnowledgeExcerptSelector());
}

std::vector<ContextEvidence> MemorySessionRetriever::evidence(std::string_view prompt, const fs::path& projectRoot,
                                                              std::int64_t limit, bool includeSessionMetadata) const {
    auto items = memoryEvidence(EvidenceQuery::of(prompt, projectRoot), limit);
    if (includeSessionMetadata) {
        // The session item comes on top of the limit, which bounds memory items alone: with a
        // limit of 2 and both memory files present, three items can be returned.
        if (auto sessions = recentSessionMetadataEvidence(sessionLogLimit)) items.push_back(std::move(*sessions));
    }
    return items;
}

std::vector<ContextEvidence> MemorySessionRetriever::memoryEvidence(std::string_view query, std::int64_t limit) const {
    std::vector<ContextEvidence> items;
    for (const auto name : memoryFileNames) {
        // Counts items kept, not files tried, so a missing or empty first file leaves its place to
        // the second. A limit of zero or less ends the loop at once.
        if (static_cast<std::int64_t>(items.size()) >= limit) break;
        const auto path = (m_memoryRoot / name).string();
        // Judged by path before the read, so the content of a blocked file is not loaded.
        if (m_redactor.status(path) == RedactionStatus::blocked) continue;
        const auto text = EvidenceFiles::readText(path);
        if (!text) continue;
        auto excerpt =
            m_redactor.redact(m_excerptSelector.excerpt(*text, query, memoryFallbackLines, memoryCharacterLimit));
        if (excerpt.text.empty()) continue;
        items.push_back(EvidenceItem::make("Local memory: " + std::string(name), "local memory", path, std::nullopt,
                                           std::move(excerpt), TrustTier::localMemory, true));
    }
    return items;
}

std::optional<ContextEvidence> MemorySessionRetriever::recentSessionMetadataEvidence(std::int64_t limit) const {
    struct SessionLog {
        std::string name;
        Date modified;
    };
    std::vector<SessionLog> logs;
    const bool walked = EvidenceFiles::walk(m_sessionRoot, [&](const EvidenceFiles::WalkEntry& entry) {
        // A hidden folder is left out with everything below it.
        if (entry.isHidden()) return EvidenceFiles::WalkStep::skipChildren;
        if (!entry.isRegularFile() || entry.entry.path().extension() != ".jsonl") {
            return EvidenceFiles::WalkStep::proceed;
        }
        // A log whose date cannot be read gets the distant past and so sorts behind the dated ones
        // instead of being lost.
        logs.push_back({shownFileName(entry.entry.path().filename().string()),
                        EvidenceFiles::modificationDate(entry.entry).value_or(distantPast)});
        // Tested after the push, so the list can hold one log more than the maximum before the
        // walk ends. The newest are then chosen among the logs met so far.
        return logs.size() > maximumRecordedSessionLogs ? EvidenceFiles::WalkStep::stop
                                                        : EvidenceFiles::WalkStep::proceed;
    });
    if (!walked) return std::nullopt;

    // Newest first; logs with equal times keep the order in which the walk met them.
    std::stable_sort(logs.begin(), logs.end(),
                     [](const SessionLog& left, const SessionLog& right) { return left.modified > right.modified; });
    std::vector<std::string> lines;
    for (const auto& log : logs) {
        if (static_cast<std::int64_t>(lines.size()) >= limit) break;
        lines.push_back(iso8601(log.modified) + " " + log.name);
    }
    // Reached with no lines when no log was found or the limit is below 1; no item is made then.
    if (lines.empty()) return std::nullopt;
    // A file name could also hold secret-shaped text.
    return EvidenceItem::make("Recent Codex sessions", "session metadata", m_sessionRoot.string(), std::nullopt,
                              m_redactor.redact(join(lines, "\n")), TrustTier::historicalSession, true);
}

}  // namespace tolvarine
