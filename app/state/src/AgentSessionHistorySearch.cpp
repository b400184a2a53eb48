// The session-history search, run on a worker over a copy of the archive made once per revision, its
// answers kept per query and archive revision.
#include "state/AgentSessionController.hpp"

#include "foundation/Text.hpp"
#include "state/WorkbenchServices.hpp"
#include "state/WorkbenchTasks.hpp"
#include "state/WorkbenchViewModel.hpp"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace tolvarine {
namespace {

/// The sessions a search considers: the most recently updated, as the archive is kept newest first.
constexpr std::size_t searchedSessions = 500;
/// Answers kept beside the current one, for going back to an earlier query.
constexpr std::size_t keptSearches = 16;

}  // namespace

AgentSessionController::HistorySearchKey AgentSessionController::currentHistorySearchKey() const {
    return {m_hub.tasks().generation(), m_hub.fieldStamp(WorkbenchField::externalAgentSessionArchive),
            m_hub.state().externalSessionSearchQuery};
}

std::vector<ExternalSessionSearchResult> AgentSessionController::externalSessionSearchResults() const {
    auto key = currentHistorySearchKey();
    const auto kept = std::find_if(m_historySearches.begin(), m_historySearches.end(),
                                   [&](const auto& entry) { return entry.first == key; });
    if (kept != m_historySearches.end()) {
        // A return to an earlier query shows its kept answer.
        if (!(m_shownHistorySearch == key)) {
            m_shownHistorySearch = key;
            m_hub.set<WorkbenchField::externalSessionSearchHits>(kept->second);
        }
        return kept->second;
    }

    auto& inFlight = m_historySearchesInFlight;
    // A search of another workspace never lands.
    std::erase_if(inFlight, [&](const HistorySearchKey& held) { return held.generation != key.generation; });
    if (std::find(inFlight.begin(), inFlight.end(), key) == inFlight.end()) {
        inFlight.push_back(key);
        const HistorySearchKey archiveKey{key.generation, key.archiveStamp, {}};
        if (!m_searchedArchive || !(m_searchedArchiveKey == archiveKey)) {
            const auto& archive = m_hub.state().externalAgentSessionArchive;
            const auto end = archive.begin() + static_cast<std::ptrdiff_t>(std::min(archive.size(), searchedSessions));
            m_searchedArchive = std::make_shared<const std::vector<ExternalAgentSession>>(archive.begin(), end);
            m_searchedArchiveKey = archiveKey;
        }
        const std::ptrdiff_t limit = trimmed(key.query).empty() ? 10 : 24;
        m_hub.tasks().start<std::vector<ExternalSessionSearchResult>>(
            [services = m_hub.sharedServices(), archive = m_searchedArchive, query = key.query,
             limit](std::stop_token) {
                return services->externalSessionSearchIndex.search(query, *archive, limit,
                                                                   static_cast<std::ptrdiff_t>(searchedSessions));
            },
            [this, key](std::vector<ExternalSessionSearchResult> results) {
                landHistorySearch(key, std::move(results));
            });
    }
    return m_hub.state().externalSessionSearchHits;
}

void AgentSessionController::landHistorySearch(const HistorySearchKey& key,
                                               std::vector<ExternalSessionSearchResult> results) const {
    std::erase(m_historySearchesInFlight, key);
    std::erase_if(m_historySearches,
                  [&](const auto& entry) { return entry.first == key || entry.first.generation != key.generation; });
    if (m_historySearches.size() >= keptSearches) m_historySearches.erase(m_historySearches.begin());
    m_historySearches.emplace_back(key, results);
    // An answer to a query typed over since is kept for a return to it, but not shown.
    if (key == currentHistorySearchKey()) {
        m_shownHistorySearch = key;
        m_hub.set<WorkbenchField::externalSessionSearchHits>(std::move(results));
    }
}

}  // namespace tolvarine
