/*
 * Gathers what a prompt's context may draw on and ranks it within a token budget. A query plan is
 * made first, then the project index is updated; once that is built, a second thread collects git
 * state, fixed files, harness, history and memory while this one retrieves from the index. After
 * the join the lists are merged by key, items without a score get a provisional one, and the
 * reranker picks the final set. Failures and stops end up in the diagnostics, and a requested stop
 * returns them with no evidence.
 */
#include "evidence/RAGCollector.hpp"

#include "evidence/EvidenceFiles.hpp"
#include "evidence/EvidenceItem.hpp"
#include "evidence/GitStateCommand.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"
#include "retrieval/HybridRAGRetriever.hpp"
#include "retrieval/RAGIndexBuildCancelled.hpp"
#include "retrieval/RAGIndexCoordinator.hpp"
#include "retrieval/RAGQueryPlan.hpp"
#include "retrieval/RAGQueryPlanner.hpp"
#include "retrieval/RAGReranker.hpp"
#include "retrieval/RAGRetrievalOptions.hpp"
#include "retrieval/RAGTokenEstimator.hpp"
#include "retrieval/TermMatchScore.hpp"

#include <algorithm>
#include <exception>
#include <thread>
#include <unordered_set>
#include <utility>

namespace tolvarine {

namespace {

// Used for items that name no channel themselves. The two tiers that break out of the switch share
// the full text channel.
RAGRetrievalChannel defaultChannel(TrustTier tier) {
    switch (tier) {
        case TrustTier::gitDiffOrRuntime:
            return RAGRetrievalChannel::gitDiffHunk;
        case TrustTier::governedDocumentation:
            return RAGRetrievalChannel::governance;
        case TrustTier::approvedKnowledge:
            return RAGRetrievalChannel::approvedKnowledge;
        case TrustTier::localMemory:
            return RAGRetrievalChannel::localMemory;
        case TrustTier::historicalSession:
            return RAGRetrievalChannel::historicalDecision;
        case TrustTier::currentFileFact:
        case TrustTier::externalResearch:
            break;
    }
    return RAGRetrievalChannel::fullText;
}

// How far the provisional score trusts the channel an item came through: as retrieval does for the
// channels of the collector's own sources, as for full text for any other.
double provisionalConfidence(RAGRetrievalChannel channel) {
    // Groups the channels that defaultChannel can assign, apart from full text, which falls to the
    // default branch with the rest. A channel added there needs a case here to keep its own
    // confidence.
    switch (channel) {
        case RAGRetrievalChannel::gitDiffHunk:
        case RAGRetrievalChannel::governance:
        case RAGRetrievalChannel::approvedKnowledge:
        case RAGRetrievalChannel::localMemory:
        case RAGRetrievalChannel::historicalDecision:
            return HybridRAGRetriever::channelConfidence(channel);
        default:
            return HybridRAGRetriever::channelConfidence(RAGRetrievalChannel::fullText);
    }
}

// The three overloads let the one add helper in sourceEvidence take a single item, an optional one
// or a list; an empty optional adds nothing.
void append(std::vector<ContextEvidence>& items, ContextEvidence item) {
    items.push_back(std::move(item));
}
void append(std::vector<ContextEvidence>& items, std::optional<ContextEvidence> item) {
    if (item) items.push_back(std::move(*item));
}
void append(std::vector<ContextEvidence>& items, std::vector<ContextEvidence> more) {
    for (auto& item : more) items.push_back(std::move(item));
}

// The collected list: each item joins it only when no earlier item had its key.
class CollectedEvidence {
public:
    // Retrieval's own items are never dropped against each other.
    explicit CollectedEvidence(std::vector<ContextEvidence> retrieved) : m_items(std::move(retrieved)) {
        // The retrieved items' keys are recorded even where two are equal, so a later source that
        // repeats one of these chunks is turned away.
        for (const auto& item : m_items) m_seen.insert(RAGCollector::evidenceKey(item));
    }

    void add(ContextEvidence item) {
        // The key is built before the item is moved. The insert reports false for a known key, so
        // the earliest item wins.
        if (m_seen.insert(RAGCollector::evidenceKey(item)).second) m_items.push_back(std::move(item));
    }
    void add(std::vector<ContextEvidence> items) {
        for (auto& item : items) add(std::move(item));
    }

    // Open to change so that the caller can move the items out when scoring; nothing should be
    // added after that.
    std::vector<ContextEvidence>& items() { return m_items; }

private:
    std::vector<ContextEvidence> m_items;
    // Holds the key of each item in m_items and must grow together with it.
    std::unordered_set<std::string> m_seen;
};

}  // namespace

// The redactor is copied for the collector's own use and then moved into the command source, so
// both redact by the same rules. Members are initialized in the order of their declaration, so
// m_redactor has to stay declared before m_runtime, or the copy would be taken from a moved-from
// object.
RAGCollector::RAGCollector(std::shared_ptr<ProcessRunning> runner, SecretRedactor redactor, ContextRanker ranker,
                           HarnessAdapter harnessAdapter, MemorySessionRetriever memoryRetriever,
                           LongTermContextRetriever longTermContextRetriever, ProjectFileScanner fileScanner,
                           KnowledgeExcerptSelector excerptSelector, RAGIndexStoreOpener indexStoreOpener)
    : m_redactor(redactor),
      m_ranker(ranker),
      m_harnessAdapter(std::move(harnessAdapter)),
      m_memoryRetriever(std::move(memoryRetriever)),
      m_longTermContextRetriever(std::move(longTermContextRetriever)),
      m_fileScanner(std::move(fileScanner)),
      m_excerptSelector(excerptSelector),
      m_indexStoreOpener(std::move(indexStoreOpener)),
      m_runtime(CommandEvidenceSource(std::move(runner), std::move(redactor))) {}

// For callers without a long-term retriever of their own: one is made for the .codex folder in the
// home directory.
RAGCollector::RAGCollector(std::shared_ptr<ProcessRunning> runner, SecretRedactor redactor, ContextRanker ranker,
                           HarnessAdapter harnessAdapter, MemorySessionRetriever memoryRetriever,
                           ProjectFileScanner fileScanner, KnowledgeExcerptSelector excerptSelector,
                           RAGIndexStoreOpener indexStoreOpener)
    : RAGCollector(std::move(runner), std::move(redactor), ranker, std::move(harnessAdapter),
                   std::move(memoryRetriever),
                   LongTermContextRetriever::forCodexHome(std::filesystem::path(homeDirectory()) / ".codex"),
                   std::move(fileScanner), excerptSelector, std::move(indexStoreOpener)) {}

// The governance paths come first for each task type, followed by the task's own. The order
// carries through to the collected list, where the earlier of two items with one key is kept.
std::vector<std::string_view> RAGCollector::fixedPaths(TaskType taskType) {
    std::vector<std::string_view> paths(governancePaths.begin(), governancePaths.end());
    const auto add = [&](std::initializer_list<std::string_view> more) { paths.insert(paths.end(), more); };
    switch (taskType) {
        case TaskType::question:
        case TaskType::planning:
            break;
        case TaskType::implementation:
        case TaskType::review:
            add({"Package.swift", "Tests/TolvarineCoreTests/TolvarineCoreTests.swift"});
            break;
        case TaskType::release:
            add({"docs/version-history.md", "scripts/check-docs-governance.mjs", "Package.swift"});
            break;
        case TaskType::documentation:
            add({"docs/user-manual.md", "docs/ui-design-guidelines.md", "docs/version-history.md"});
            break;
    }
    return paths;
}

// Takes the most exact identity an item has. A located chunk is keyed by path, lines and
// fingerprint, as in "src/a.cpp:10:20:f1", so two ranges of one file stay apart. A command's text
// stands for its result, so a repeated command counts once. A path is joined with the content
// fingerprint, and an item with none of these falls back to its id, as does a path without a
// fingerprint.
std::string RAGCollector::evidenceKey(const ContextEvidence& evidence) {
    if (const auto& location = evidence.sourceLocation) {
        return location->relativePath + ":" + std::to_string(location->startLine) + ":" +
               std::to_string(location->endLine) + ":" + location->contentFingerprint;
    }
    if (evidence.source.command) return *evidence.source.command;
    if (!evidence.source.path) return evidence.id.text();
    return *evidence.source.path + ":" + evidence.contentFingerprint.value_or(evidence.id.text());
}

// Completes an item for the reranker. An item that already has a breakdown keeps it and just gets
// its channel and token estimate filled in; the others get a score from the same kinds of parts.
ContextEvidence RAGCollector::scored(ContextEvidence item, const std::vector<std::string>& searchTerms) {
    if (item.retrievalChannels.empty()) item.retrievalChannels = {defaultChannel(item.source.trustTier)};
    // Computed again for each item, replacing an estimate its source set, so that the budget is
    // spent by one measure.
    item.tokenEstimate = RAGTokenEstimator::estimate(item.excerpt);
    if (item.scoreBreakdown) return item;

    // The terms are searched as the plan writes them: a symbol with capitals never matches here.
    const auto match = TermMatchScore::of(lowercased(item.excerpt + " " + item.title), searchTerms);
    // A match value of 40 gives 0.4; from 100 upwards relevance stays at 1.
    const double relevance = std::min(1.0, static_cast<double>(match.value()) / 100.0);
    // The first channel stands for the item; the list cannot be empty here because a default was
    // set above.
    const double confidence = provisionalConfidence(item.retrievalChannels.front());
    // Each step in rank costs 0.16: rank 0 gives 1, rank 2 gives 0.68, and from rank 7 on the
    // floor of 0 holds.
    const double trust = std::max(0.0, 1.0 - 0.16 * rank(item.source.trustTier));
    const double freshness = item.stale ? 0.45 : 1.0;
    // A constant here, so it adds the same 0.15 to each provisional total.
    const double structuralDistance = 1.0;
    // The weights sum to 1, which keeps the total between 0 and 1 when the parts are. Relevance
    // 0.5, confidence 0.8, trust 0.84 and a fresh item give 0.225 + 0.12 + 0.126 + 0.10 + 0.15 =
    // 0.721. A change to one weight needs a matching change to another.
    const double total =
        0.45 * relevance + 0.15 * confidence + 0.15 * trust + 0.10 * freshness + 0.15 * structuralDistance;
    item.scoreBreakdown = RAGScoreBreakdown{relevance, confidence,         trust,
                                            freshness, structuralDistance, RAGScoreBreakdown::clampScore(total)};
    return item;
}

std::optional<ContextEvidence> RAGCollector::workspaceFileEvidence(std::string_view relativePath,
                                                                   std::string_view prompt,
                                                                   const std::string& projectRoot) const {
    // The folders above the project are the user's choice; only the path inside it can mark a secret.
    if (m_redactor.status(relativePath) == RedactionStatus::blocked) return std::nullopt;
    // Beneath the project folder without following a link, so that a guidance file the repository
    // points elsewhere (at a key, at a pipe) is never read.
    const auto text = EvidenceFiles::readTextBeneath(projectRoot, relativePath, maximumFixedFileBytes);
    // Many of the fixed paths will be absent in a given project; that is no error and adds no
    // item.
    if (!text) return std::nullopt;

    auto excerpt =
        m_redactor.redact(m_excerptSelector.excerpt(*text, prompt, fixedFileFallbackLines, fixedFileCharacterLimit));
    // The docs folder is matched without regard to case and ranks as governed documentation; other
    // fixed files count as facts of the current files. The tier later decides the default channel
    // and the trust part of the score.
    const auto tier =
        startsWith(lowercased(relativePath), "docs/") ? TrustTier::governedDocumentation : TrustTier::currentFileFact;
    return EvidenceItem::make(std::string(relativePath), "workspace file",
                              appendingPathComponent(projectRoot, relativePath), std::nullopt, std::move(excerpt), tier,
                              false);
}

// Asks the sources one after another and returns what it has as soon as a tested step sees a stop,
// so the result can be partial. It changes no member and is called from the worker thread or, when
// that gave nothing, from the calling one.
RAGCollector::Sources RAGCollector::sourceEvidence(std::string_view prompt, TaskType taskType, const std::string& root,
                                                   const RAGCollectionOptions& options,
                                                   const std::stop_token& stop) const {
    Sources sources;
    auto& items = sources.items;
    // Adds what a source gave; false once a stop is requested.
    const auto add = [&](auto more) {
        // Added before the stop is tested, so what a source has already delivered is kept.
        append(items, std::move(more));
        return !stop.stop_requested();
    };
    const auto& commands = m_runtime.commands();
    // The git state a command gave, or why there is none; false once a stop is requested.
    bool gitReadable = true;
    const auto addGitState = [&](const GitStateCommand& command) {
        auto state = commands.gitState(command, root, stop);
        // A problem is recorded for the diagnostics and closes the way to further git commands;
        // the item that came with it is still handed on.
        if (state.problem) {
            gitReadable = false;
            sources.gitProblems.push_back(std::move(state.problem->message));
        }
        return add(std::move(state.item));
    };

    if (!addGitState(GitStateCommand::status())) return sources;
    // A question gets the status alone. For other tasks each git step requires that those before
    // it could read the state, so a folder without usable git state yields one message rather than
    // one per command.
    if (taskType != TaskType::question && gitReadable) {
        if (!addGitState(GitStateCommand::diffStat())) return sources;
        if (gitReadable && !add(commands.gitDiffHunkEvidence(root, stop))) return sources;
        if (gitReadable && !addGitState(GitStateCommand::changedFiles())) return sources;
    }
    // The result is not tested here or for the governance evidence, so a stop during these steps
    // takes effect at the harness step below.
    for (const auto path : fixedPaths(taskType)) add(workspaceFileEvidence(path, prompt, root));
    if (options.includeWorkspaceGovernance) {
        add(m_longTermContextRetriever.governanceEvidence(prompt, root, options.maxGovernanceEvidence));
    }
    if (!add(RuntimeEvidenceSource::harnessEvidence(m_harnessAdapter.detect(root), root))) return sources;
    if (options.includeConversationHistory) {
        if (!add(m_longTermContextRetriever.historicalEvidence(prompt, root, options.maxHistoricalEvidence))) {
            return sources;
        }
    }
    if (!add(m_memoryRetriever.evidence(prompt, root, options.maxMemoryEvidence, options.includeSessionMetadata))) {
        return sources;
    }
    // Nothing follows but the return, so the stop needs no test here; the probes look at it
    // themselves.
    if (taskType == TaskType::release) add(m_runtime.releaseEvidence(root, stop));
    return sources;
}

// The order is fixed by who needs what: the plan before retrieval, the join before the sources are
// read, and the merge before counting and scoring. Git and index failures are reported in the
// diagnostics, while an exception from the sources leaves from the calling thread.
RAGCollectionResult RAGCollector::collectDetailed(std::string_view prompt, TaskType taskType,
                                                  const std::filesystem::path& projectRoot,
                                                  const RAGCollectionOptions& options, std::stop_token stop) const {
    // All sources get this one form of the root, so that the paths they report start alike.
    const std::string root = standardizedPath(projectRoot.string());
    RAGCollectionResult result;

    result.plan = RAGQueryPlanner().plan(prompt, taskType, root);
    // A caller's plan is taken only when it was made for the same prompt; otherwise the fresh one
    // stays in force.
    if (options.queryPlanOverride && options.queryPlanOverride->promptFingerprint == result.plan.promptFingerprint) {
        result.plan = *options.queryPlanOverride;
    }
    // Raised to at least 1 so that the utilization below does not divide by zero. The final
    // ranking is still given the caller's budget unchanged.
    const std::int64_t retrievalBudget = std::max<std::int64_t>(options.tokenBudget, 1);
    const auto retrieveFrom = [&](const RAGSnapshotIndex& index) {
        HybridRAGRetriever retriever;
        // Retrieval gets the collector's redactor in place of its default one, so its excerpts
        // follow the same rules as the other sources.
        retriever.redactor = m_redactor;
        retriever.reranker = RAGReranker::make(rerankerLambda);
        return retriever.retrieve(result.plan, index,
                                  RAGRetrievalOptions::make(root, options.taskID, retrievalBudget, retrievalCandidates,
                                                            retrievalFinalChunks, retrievalExpansionLimit));
    };
    const auto retrieve = [&](const std::shared_ptr<const RAGIndexSnapshot>& snapshot) {
        return retrieveFrom(RAGSnapshotIndex(snapshot));
    };

    // Once the index is built, the other sources work on a thread of their own while the store writes
    // it and retrieval then reads the stored index, its postings and edges only for the plan's digests.
    // Without a store retrieval works on the snapshot built. A store that fails leaves the empty snapshot,
    // and retrieval is done from it; the other sources do not read the index.
    std::optional<RAGRetrievalResult> retrieval;
    // Written by the worker and read here after the join, with no lock of its own; code between
    // the start and the join must not touch it.
    std::optional<Sources> sources;
    // Declared after the variables the worker uses. Locals are destroyed in reverse order, so if
    // an exception leaves this function the thread is joined while those variables still exist.
    std::jthread sourcesWork;
    const auto startSources = [&] {
        sourcesWork = std::jthread([&] {
            // An exception that leaves a thread's function ends the whole program, so none may
            // pass this block.
            try {
                sources = sourceEvidence(prompt, taskType, root, options, stop);
            } catch (...) {
                // Left to be gathered again on the calling thread, where what it throws belongs.
                sources.reset();
            }
        });
    };
    try {
        const RAGIndexCoordinator coordinator(options.indexDatabasePath, m_redactor, indexLimits, m_indexStoreOpener);
        const auto updated =
            coordinator.update(root, options.forceIndexRebuild, stop, [&](const auto&) { startSources(); });
        if (!stop.stop_requested()) {
            // Released once retrieval is done: it holds the store's read transaction.
            const auto stored = updated.stored ? coordinator.storedIndex() : nullptr;
            // Falls back to the snapshot just built when nothing was stored or the store gives no
            // index. Both branches yield the same index type, so retrieval need not know which it
            // got.
            const auto index = stored ? stored : std::make_shared<const RAGSnapshotIndex>(updated.snapshot);
            result.snapshot = index->sharedSnapshot();
            retrieval = retrieveFrom(*index);
        } else {
            result.snapshot = updated.snapshot;
        }
    } catch (const RAGIndexBuildCancelled&) {
        // A cancelled build is recorded as a stop, without the prefix of an index failure. Like
        // the handler below, it puts an empty snapshot in place, since the diagnostics read from
        // it.
        result.snapshot = std::make_shared<const RAGIndexSnapshot>(RAGIndexSnapshot::empty(stoppedReason));
        retrieval.reset();
    } catch (const std::exception& error) {
        // An error may quote a path or a statement: redacted, cut, and made valid text first.
        const auto description = m_redactor.redact(decodeUtf8Lossy(std::string_view(error.what()))).text;
        // The description is cut by whole characters as a reader sees them, not by bytes, and
        // after redaction, so the cut cannot hide part of a secret from the redactor.
        result.snapshot = std::make_shared<const RAGIndexSnapshot>(RAGIndexSnapshot::empty(
            std::string(indexFailurePrefix) + graphemePrefix(description, indexFailureCharacters)));
        retrieval.reset();
    }
    // Reached without a result mainly when the index failed; retrieval from the empty snapshot
    // still gives diagnostics that carry its reason.
    if (!retrieval && !stop.stop_requested()) retrieval = retrieve(result.snapshot);
    // Makes the worker's writes visible and ends its use of the local variables. When the update
    // failed before its callback ran there is no thread to join, and the next line gathers the
    // sources here.
    if (sourcesWork.joinable()) sourcesWork.join();
    if (!sources && !stop.stop_requested()) sources = sourceEvidence(prompt, taskType, root, options, stop);

    // The retrieved chunks first, never dropped against each other; then the caller's knowledge and the
    // sources in their order, each only when no item before it had its key.
    CollectedEvidence collected(retrieval ? std::move(retrieval->evidence) : std::vector<ContextEvidence>{});
    // Copied one by one because the options belong to the caller.
    for (const auto& item : options.approvedKnowledgeEvidence) collected.add(item);
    if (sources) collected.add(std::move(sources->items));

    auto& diagnostics = result.diagnostics;
    // Without retrieval, which happens on a stop, the counts and reasons are taken straight from
    // the snapshot.
    if (retrieval) {
        diagnostics = std::move(retrieval->diagnostics);
    } else {
        diagnostics.scannedFileCount = result.snapshot->scannedFileCount;
        diagnostics.skippedFileCount = result.snapshot->skippedFileCount;
        diagnostics.skippedFiles = result.snapshot->skippedFiles;
        diagnostics.indexFingerprint = result.snapshot->fingerprint;
        diagnostics.degradedReasons = result.snapshot->degradedReasons;
    }
    if (sources && !sources->gitProblems.empty()) {
        // Said first: the context lacks the project's state, and the user can mend that.
        auto& reasons = sources->gitProblems;
        reasons.insert(reasons.end(), diagnostics.degradedReasons.begin(), diagnostics.degradedReasons.end());
        // Repeated reasons go before the cut, so they take no room from others. As the git
        // problems stand in front, the cut falls on the index's reasons first.
        reasons = RAGQueryPlan::unique(reasons);
        if (reasons.size() > RAGIndexSnapshot::maximumDegradedReasons) {
            reasons.resize(RAGIndexSnapshot::maximumDegradedReasons);
        }
        diagnostics.degradedReasons = std::move(reasons);
        // Holds even when retrieval itself succeeded, because the git part of the context is
        // missing.
        diagnostics.status = RAGRetrievalStatus::incomplete;
    }
    // The number of items after merging by key and before the reranker chooses among them.
    diagnostics.candidateCount = static_cast<std::int64_t>(collected.items().size());
    diagnostics.tokenBudget = retrievalBudget;
    // Retrieval filled these for its own selection; they are counted again below for the final
    // one.
    diagnostics.usedTokens = 0;
    diagnostics.channelCounts.clear();

    if (stop.stop_requested()) {
        diagnostics.status = RAGRetrievalStatus::incomplete;
        diagnostics.finalCount = 0;
        diagnostics.budgetUtilization = 0;
        // A cancelled build has already left this reason at the end of the list, and it should not
        // appear twice.
        if (diagnostics.degradedReasons.empty() || diagnostics.degradedReasons.back() != stoppedReason) {
            diagnostics.degradedReasons.emplace_back(stoppedReason);
        }
        return result;
    }

    // Taken from the plan in force, so an accepted override also steers the provisional scores.
    const auto searchTerms = result.plan.allSearchTerms();
    std::vector<ContextEvidence> candidates;
    candidates.reserve(collected.items().size());
    // Moves each item out of the merged list, which is not read again.
    for (auto& item : collected.items()) candidates.push_back(scored(std::move(item), searchTerms));
    // Ranks retrieved chunks and other sources together, so a chunk chosen by retrieval can still
    // lose its place here to another source.
    result.evidence =
        RAGReranker::make(rerankerLambda).rank(candidates, taskType, options.tokenBudget, maximumFinalItems);

    diagnostics.finalCount = static_cast<std::int64_t>(result.evidence.size());
    for (const auto& item : result.evidence) {
        diagnostics.usedTokens += item.tokenEstimate;
        // An item found through two channels counts in both, so these counts can sum to more than
        // the final count.
        for (const auto channel : item.retrievalChannels) ++diagnostics.channelCounts[enumString(channel)];
    }
    // A share of the budget: 3000 tokens used of 4000 give 0.75. The casts keep the division from
    // being done in whole numbers.
    diagnostics.budgetUtilization = static_cast<double>(diagnostics.usedTokens) / static_cast<double>(retrievalBudget);
    return result;
}

// For callers that need no diagnostics: the work is the same, but reasons for missing evidence are
// dropped with the rest of the result.
std::vector<ContextEvidence> RAGCollector::collect(std::string_view prompt, TaskType taskType,
                                                   const std::filesystem::path& projectRoot,
                                                   const RAGCollectionOptions& options, std::stop_token stop) const {
    return collectDetailed(prompt, taskType, projectRoot, options, std::move(stop)).evidence;
}

}  // namespace tolvarine
