// The session-history search, run on a worker over a copy of the archive made once per revision (only the
// sessions that changed copied afresh, found without reading the others when only upserts changed the
// archive), its answers kept per query and archive revision. A session's copy keeps the redacted, lower-cased
// texts it was searched by, so later searches only scan them; a changed session's new copy makes them anew.
// Making them for hundreds of long transcripts takes far longer than a search, so a worker makes them once an
// answer landed (the window's first one comes without a query), ahead of the query that needs them.
#include "state/AgentSessionController.hpp"

#include "YieldToTheWindow.hpp"
#include "foundation/Text.hpp"
#include "state/WorkbenchServices.hpp"
#include "state/WorkbenchTasks.hpp"
#include "state/WorkbenchViewModel.hpp"

#include <QTimer>

#include <algorithm>
#include <cstddef>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace tolvarine {
namespace {

/// The sessions a search considers: the most recently updated, as the archive is kept newest first.
constexpr std::size_t searchedSessions = 500;
/// About how much of the archive's text one step of the GUI thread copies for the search.
constexpr std::size_t copiedBytesPerStep = 256 << 10;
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
        continueHistorySearch(key);
    }
    return m_hub.state().externalSessionSearchHits;
}

void AgentSessionController::continueHistorySearch(HistorySearchKey key) const {
    auto& inFlight = m_historySearchesInFlight;
    const auto current = currentHistorySearchKey();
    if (current.generation != key.generation || current.query != key.query) {
        // Typed over or left: the next ask starts the search of what is current.
        std::erase(inFlight, key);
        return;
    }
    if (!(current == key)) {
        // The archive changed while it was being copied: the copy goes on for its new revision.
        std::erase(inFlight, key);
        if (std::find(inFlight.begin(), inFlight.end(), current) != inFlight.end()) return;
        inFlight.push_back(current);
        key = current;
    }
    const HistorySearchKey archiveKey{key.generation, key.archiveStamp, {}};
    if ((!m_searchedArchive || !(m_searchedArchiveKey == archiveKey)) && !refreshSearchedArchive(archiveKey)) {
        // A part was copied in this step of the GUI thread; the rest follows in the next ones.
        QTimer::singleShot(0, &m_hub, [this, key] { continueHistorySearch(key); });
        return;
    }
    const std::ptrdiff_t limit = trimmed(key.query).empty() ? 10 : 24;
    m_hub.tasks().start<std::vector<ExternalSessionSearchResult>>(
        [services = m_hub.sharedServices(), archive = m_searchedArchive, query = key.query, limit](std::stop_token) {
            // The copies are the search's own and never change: read where they are, not copied again.
            std::vector<const SearchableSession*> sessions;
            sessions.reserve(archive->size());
            for (const auto& copy : *archive) sessions.push_back(copy.get());
            return services->externalSessionSearchIndex.search(query, sessions, limit,
                                                               static_cast<std::ptrdiff_t>(searchedSessions));
        },
        [this, key](std::vector<ExternalSessionSearchResult> results) { landHistorySearch(key, std::move(results)); });
}

void AgentSessionController::noteArchiveUpsert(const Uuid& sessionID, std::uint64_t stampBefore) {
    // A write to the archive made elsewhere (a restore, a forget) since the last upsert: the next copy compares
    // every session.
    if (stampBefore != m_archiveStampOfUpserts) m_archiveWrittenElsewhere = true;
    m_archiveUpserted.insert(sessionID);
    m_archiveStampOfUpserts = m_hub.fieldStamp(WorkbenchField::externalAgentSessionArchive);
}

bool AgentSessionController::refreshSearchedArchive(const HistorySearchKey& archiveKey) const {
    const auto& archive = m_hub.state().externalAgentSessionArchive;
    // Since the last copy only upserts changed the archive: only the sessions they wrote are copied afresh, and
    // the GUI thread reads nothing of the others' transcripts. Otherwise a session keeps its copy when it
    // compares equal to it (a read, without allocating).
    const bool onlyUpserts = m_searchedArchive && m_searchedArchiveKey.generation == archiveKey.generation &&
                             !m_archiveWrittenElsewhere && archiveKey.archiveStamp == m_archiveStampOfUpserts;
    if (m_partialCopiesGeneration != archiveKey.generation) {
        m_partialCopies.clear();
        m_partialCopiesGeneration = archiveKey.generation;
    }
    std::map<Uuid, std::shared_ptr<const SearchableSession>> earlier;
    if (m_searchedArchive) {
        for (const auto& copy : *m_searchedArchive) earlier.emplace(copy->session().id, copy);
    }
    auto copies = std::make_shared<std::vector<std::shared_ptr<const SearchableSession>>>();
    const auto count = std::min(archive.size(), searchedSessions);
    copies->reserve(count);
    // Copying hundreds of whole transcripts (after a restore, or at the first search) would hold the GUI thread
    // for hundreds of ms: a step copies about this much, and the next steps go on.
    std::size_t copiedBytes = 0;
    bool complete = true;
    // What an earlier step of this refresh kept or copied stands without a comparison while the archive did
    // not change since.
    const bool partialCurrent = m_partialCopiesStamp == archiveKey.archiveStamp;
    for (std::size_t index = 0; index < count; ++index) {
        const auto& session = archive[index];
        if (const auto partial = m_partialCopies.find(session.id);
            partial != m_partialCopies.end() && (partialCurrent || partial->second->session() == session)) {
            copies->push_back(partial->second);
            continue;
        }
        if (const auto found = earlier.find(session.id); found != earlier.end()) {
            if (onlyUpserts ? !m_archiveUpserted.contains(session.id) : found->second->session() == session) {
                m_partialCopies[session.id] = found->second;
                copies->push_back(found->second);
                continue;
            }
        }
        if (copiedBytes >= copiedBytesPerStep) {
            complete = false;
            continue;
        }
        auto copy = std::make_shared<const SearchableSession>(session);
        for (const auto& entry : session.transcript.entries) copiedBytes += entry.text.size();
        copiedBytes += sizeof(ExternalAgentSession);
        m_partialCopies[session.id] = copy;
        copies->push_back(std::move(copy));
    }
    m_partialCopiesStamp = archiveKey.archiveStamp;
    if (!complete) return false;
    m_searchedArchive = std::move(copies);
    m_searchedArchiveKey = archiveKey;
    m_partialCopies.clear();
    m_archiveUpserted.clear();
    m_archiveWrittenElsewhere = false;
    m_archiveStampOfUpserts = archiveKey.archiveStamp;
    return true;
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
    prepareSearchedArchive();
}

bool AgentSessionController::externalSessionSearchPrepared() const {
    return m_searchedArchive && std::all_of(m_searchedArchive->begin(), m_searchedArchive->end(),
                                            [](const auto& copy) { return copy->textsMade(); });
}

void AgentSessionController::prepareSearchedArchive() const {
    const auto archive = m_searchedArchive;
    if (!archive || m_preparedArchive.lock() == archive || externalSessionSearchPrepared()) return;
    m_preparedArchive = archive;
    // The texts are the ones a search makes with the index's own redactor, so every answer stays the same; a
    // search that comes meanwhile makes or waits for the ones it reads first.
    m_hub.tasks().start<bool>(
        [services = m_hub.sharedServices(), archive](std::stop_token stop) {
            // Work ahead of need, at the start among others: the window goes first.
            yieldToTheWindow();
            for (const auto& copy : *archive) {
                if (stop.stop_requested()) return false;
                copy->texts(services->externalSessionSearchIndex.redactor);
            }
            return true;
        },
        [](bool) {});
}

}  // namespace tolvarine
