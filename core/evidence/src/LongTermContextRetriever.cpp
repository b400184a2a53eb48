/*
 * Collects long-term context for a prompt from two places: governance files near the project and
 * history files under the memory and automation folders. Governance files are taken in a fixed
 * order of folders and names, while history files are ranked by how well they match the query. In
 * both paths the text is read, cut to an excerpt, redacted and wrapped as evidence, and an excerpt
 * left empty is dropped.
 */
#include "evidence/LongTermContextRetriever.hpp"

#include "evidence/EvidenceFiles.hpp"
#include "evidence/EvidenceItem.hpp"
#include "evidence/EvidenceQuery.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"
#include "retrieval/RAGTextSearch.hpp"
#include "retrieval/TermMatchScore.hpp"

#include <algorithm>
#include <functional>
#include <set>
#include <utility>

namespace tolvarine {

namespace fs = std::filesystem;

namespace {

// Standardised, first occurrence kept, only what exists.
std::vector<fs::path> existingDistinct(const std::vector<fs::path>& candidates) {
    std::vector<fs::path> kept;
    std::set<std::string> seen;
    for (const auto& candidate : candidates) {
        auto standardized = standardizedPath(candidate.string());
        // The path is recorded before the existence test, so a repeated missing path is not looked
        // up on disk again.
        if (!seen.insert(standardized).second) continue;
        if (pathExists(standardized)) kept.emplace_back(std::move(standardized));
    }
    return kept;
}

// The regular files below a folder (hidden entries and links passed over) that pass the test, in walk
// order, at most `maxCount`.
std::vector<fs::path> files(const fs::path& folder, const std::function<bool(const fs::path&)>& matching,
                            std::size_t maxCount) {
    std::vector<fs::path> found;
    // The walk tests the limit after adding a file, so without this check a limit of 0 could still
    // return one.
    if (maxCount == 0) return found;
    EvidenceFiles::walk(folder, [&](const EvidenceFiles::WalkEntry& entry) {
        // Hidden entries are turned away before the match test, and a hidden folder takes its
        // whole subtree with it.
        if (entry.isHidden()) return EvidenceFiles::WalkStep::skipChildren;
        if (entry.isRegularFile() && matching(entry.entry.path())) found.push_back(entry.entry.path());
        return found.size() >= maxCount ? EvidenceFiles::WalkStep::stop : EvidenceFiles::WalkStep::proceed;
    });
    return found;
}

}  // namespace

LongTermContextRetriever::LongTermContextRetriever(fs::path memoryRoot, fs::path sessionRoot, fs::path automationRoot,
                                                   std::vector<fs::path> sharedGovernanceRoots, SecretRedactor redactor,
                                                   KnowledgeExcerptSelector excerptSelector)
    : m_memoryRoot(std::move(memoryRoot)),
      m_sessionRoot(std::move(sessionRoot)),
      m_automationRoot(std::move(automationRoot)),
      m_sharedGovernanceRoots(std::move(sharedGovernanceRoots)),
      m_redactor(std::move(redactor)),
      m_excerptSelector(excerptSelector) {}

// No extra governance roots are set here, so governance comes from the project and its sibling
// folder alone.
LongTermContextRetriever LongTermContextRetriever::forCodexHome(const fs::path& codexHome) {
    return LongTermContextRetriever(codexHome / "memories", codexHome / "sessions", codexHome / "automations", {},
                                    SecretRedactor(), KnowledgeExcerptSelector());
}

// Lists the governance folder beside the project first, then the project, then the configured
// roots. The order is a priority, since governanceEvidence stops once its limit is reached. For a
// project at /work/app the first candidate lies directly in /work. A configured root that repeats
// the project is kept once.
std::vector<fs::path> LongTermContextRetriever::effectiveSharedGovernanceRoots(const fs::path& projectRoot) const {
    const std::string root = standardizedPath(projectRoot.string());
    std::vector<fs::path> candidates{appendingPathComponent(deletingLastPathComponent(root), siblingGovernanceFolder),
                                     root};
    candidates.insert(candidates.end(), m_sharedGovernanceRoots.begin(), m_sharedGovernanceRoots.end());
    return existingDistinct(candidates);
}

// Returns items in folder and file-name order without scoring them. The query shapes the excerpts,
// not the choice of files, so a file that matches nothing can still contribute its opening lines.
std::vector<ContextEvidence> LongTermContextRetriever::governanceEvidence(std::string_view prompt,
                                                                          const fs::path& projectRoot,
                                                                          std::int64_t limit) const {
    std::vector<ContextEvidence> items;
    if (limit < 1) return items;
    const std::string query = EvidenceQuery::of(prompt, projectRoot);
    for (const auto& root : effectiveSharedGovernanceRoots(projectRoot)) {
        const std::string folderName = lastPathComponent(root.string());
        for (const auto name : governanceFileNames) {
            // Checked before each read, and the limit counts items from all folders together, so
            // later folders may not be reached.
            if (static_cast<std::int64_t>(items.size()) >= limit) return items;
            // The folders holding the files are the user's choice; only the names below them could
            // mark a secret. The project is one of the folders, and its repository could link a name to
            // a file outside it.
            if (m_redactor.status(name) == RedactionStatus::blocked) continue;
            const auto file = appendingPathComponent(root.string(), name);
            const auto text = EvidenceFiles::readTextBeneath(root, name);
            if (!text) continue;
            // The character limit applies to the excerpt before redaction, and the emptiness test
            // follows redaction because that step may change the text.
            auto excerpt = m_redactor.redact(
                m_excerptSelector.excerpt(*text, query, governanceFallbackLines, governanceCharacterLimit));
            if (excerpt.text.empty()) continue;
            items.push_back(EvidenceItem::make("Workspace governance: " + folderName + "/" + std::string(name),
                                               "long-term context", file, std::nullopt, std::move(excerpt),
                                               TrustTier::governedDocumentation, false));
        }
    }
    return items;
}

// Puts the two fixed memory files first, then rollout summaries, then automation notes, each of
// the last two with its own cap. Extensions are compared in lower case, so .MD passes, but a note
// must be named exactly memory.md. The final filter drops fixed files that do not exist.
std::vector<fs::path> LongTermContextRetriever::historyCandidateFiles() const {
    std::vector<fs::path> candidates{m_memoryRoot / "memory_summary.md", m_memoryRoot / "MEMORY.md"};
    const auto rollouts = files(
        m_memoryRoot / "rollout_summaries",
        [](const fs::path& file) {
            const auto extension = lowercased(file.extension().string());
            return extension == ".md" || extension == ".jsonl";
        },
        maximumRolloutSummaries);
    const auto notes = files(
        m_automationRoot, [](const fs::path& file) { return file.filename() == "memory.md"; }, maximumAutomationNotes);
    candidates.insert(candidates.end(), rollouts.begin(), rollouts.end());
    candidates.insert(candidates.end(), notes.begin(), notes.end());
    return existingDistinct(candidates);
}

// Works in two passes. The first scores every candidate but keeps just its path, score and date,
// so the full texts are not held in memory together; the second reads the best files again to make
// excerpts. A query without terms returns nothing, as there would be no basis for ranking.
std::vector<ContextEvidence> LongTermContextRetriever::historicalEvidence(std::string_view prompt,
                                                                          const fs::path& projectRoot,
                                                                          std::int64_t limit) const {
    if (limit < 1) return {};
    const std::string query = EvidenceQuery::of(prompt, projectRoot);
    const auto terms = RAGTextSearch::terms(query);
    if (terms.empty()) return {};

    // Both passes read through this helper, so a path that the redactor blocks is never opened.
    // Unlike the governance check, it tests the full path.
    const auto readable = [&](const fs::path& file) -> std::optional<std::string> {
        if (m_redactor.status(file.string()) == RedactionStatus::blocked) return std::nullopt;
        return EvidenceFiles::readText(file);
    };
    struct Candidate {
        fs::path file;
        std::int64_t score = 0;
        Date date;
    };
    std::vector<Candidate> candidates;
    for (const auto& file : historyCandidateFiles()) {
        const auto text = readable(file);
        if (!text) continue;
        // The file name is scored with the text, so a file can qualify by its name alone.
        const auto score = TermMatchScore::of(lowercased(*text + " " + file.filename().string()), terms).value();
        if (score == 0) continue;
        // A file whose date cannot be read ranks behind dated files of the same score instead of
        // being dropped.
        candidates.push_back({file, score, EvidenceFiles::modificationDate(file).value_or(distantPast)});
    }
    // Score decides first, then the newer date: an old 5, a new 5 and a newer 3 come out as new 5,
    // old 5, 3. Full ties keep the candidate order.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& left, const Candidate& right) {
        if (left.score != right.score) return left.score > right.score;
        return left.date > right.date;
    });
    // The cut comes before the second read, so a file that then gives no excerpt is not replaced
    // and the result may be shorter than the limit.
    if (static_cast<std::int64_t>(candidates.size()) > limit) candidates.resize(static_cast<std::size_t>(limit));

    std::vector<ContextEvidence> items;
    for (const auto& candidate : candidates) {
        const auto text = readable(candidate.file);
        if (!text) continue;
        // When a file qualified by its name alone, no line matches and the excerpt falls back to
        // the opening lines.
        auto excerpt =
            m_redactor.redact(m_excerptSelector.excerpt(*text, query, historyFallbackLines, historyCharacterLimit));
        if (excerpt.text.empty()) continue;
        items.push_back(EvidenceItem::make(
            "Historical conversation summary: " + decodeUtf8Lossy(candidate.file.filename().string()),
            "long-term context", candidate.file.string(), std::nullopt, std::move(excerpt),
            TrustTier::historicalSession, true));
    }
    return items;
}

}  // namespace tolvarine
