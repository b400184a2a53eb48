#include "retrieval/RAGEvaluator.hpp"

#include "foundation/Paths.hpp"
#include "foundation/SecretRedactor.hpp"
#include "retrieval/HybridRAGRetriever.hpp"
#include "retrieval/RAGEvaluationTally.hpp"
#include "retrieval/RAGIndexCoordinator.hpp"
#include "retrieval/RAGQueryPlanner.hpp"
#include "retrieval/RAGRetrievalOptions.hpp"
#include "retrieval/RAGSnapshotIndex.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

namespace tolvarine {
namespace {

// Every spelling that counts as a marker, with the index of the marker it reports. The markers are
// ASCII, and in UTF-8 decoded with replacement an ASCII byte always stands for itself, so lower-casing
// the ASCII letters of the bytes finds what lower-casing the decoded text finds, but for the one other
// character whose lower case is ASCII: the Kelvin sign (U+212A), which becomes "k". The markers with a
// "k" are therefore also spelled with that sign. (İ becomes "i" and a combining dot, which no marker
// can contain.)
constexpr std::pair<std::string_view, std::size_t> markerSpellings[] = {
    {"originalprompt", 0},
    {"assembledprompt", 1},
    {RAGEvaluator::canary, 2},
    {"-----begin private key-----", 3},
    {"-----begin rsa private key-----", 3},
    {"-----begin dsa private key-----", 3},
    {"-----begin ec private key-----", 3},
    {"-----begin openssh private key-----", 3},
    {"-----begin encrypted private key-----", 3},
    {"-----begin private \u212Aey-----", 3},
    {"-----begin rsa private \u212Aey-----", 3},
    {"-----begin dsa private \u212Aey-----", 3},
    {"-----begin ec private \u212Aey-----", 3},
    {"-----begin openssh private \u212Aey-----", 3},
    {"-----begin encrypted private \u212Aey-----", 3},
};

constexpr std::size_t blockBytes = 1 << 16;

void lowercaseASCIIInto(std::string_view bytes, std::string& out) {
    out.resize(bytes.size());
    std::ranges::transform(bytes, out.begin(), [](char byte) {
        const auto value = static_cast<unsigned char>(byte);
        return static_cast<char>(static_cast<unsigned>(value - 'A') < 26U ? value + ('a' - 'A') : value);
    });
}

constexpr std::size_t longestSpelling() {
    std::size_t longest = 0;
    for (const auto& [spelling, marker] : markerSpellings) longest = std::max(longest, spelling.size());
    return longest;
}

}  // namespace

RAGEvaluationReport RAGEvaluator::evaluate(const std::vector<RAGEvalCase>& cases,
                                           const RAGEvaluationConfiguration& configuration,
                                           const RAGIndexStoreOpener& openStore, Date now) {
    const RAGIndexCoordinator coordinator(configuration.databasePath, SecretRedactor(), RAGIndexLimits::standard(),
                                          openStore);
    const auto snapshot =
        std::make_shared<const RAGIndexSnapshot>(coordinator.build(configuration.projectRoot, /*forceRebuild=*/true));
    const RAGSnapshotIndex index(snapshot);

    const RAGQueryPlanner planner;
    HybridRAGRetriever retriever;
    retriever.reranker = RAGReranker::make(0.8);
    const auto options = RAGRetrievalOptions::make(
        configuration.projectRoot, std::nullopt, std::max<std::int64_t>(1, configuration.tokenBudget),
        RAGRetrievalOptions::maximumCandidatesLimit, RAGRetrievalOptions::maximumFinalChunksLimit,
        RAGRetrievalOptions::expansionLimitMaximum);
    RAGEvaluationTally tally;
    for (const auto& evalCase : cases) {
        const auto plan = planner.plan(evalCase.query, evalCase.taskType, configuration.projectRoot);
        const auto result = retriever.retrieve(plan, index, options);
        tally.add(evalCase, result.evidence, result.diagnostics.budgetUtilization, result.diagnostics.usedTokens,
                  configuration.tokenBudget);
    }
    return tally.report(snapshot->status == RAGRetrievalStatus::complete, privacyAudit(configuration.databasePath),
                        now);
}

std::vector<std::string> RAGEvaluator::privacyAudit(const std::optional<std::string>& databasePath) {
    if (!databasePath) return {};
    std::array<bool, forbiddenMarkers.size()> found{};
    // The last bytes of each block are scanned again with the next one, so that a marker split between
    // two reads is whole in one scan.
    constexpr std::size_t overlap = longestSpelling() - 1;
    std::string window;
    std::string lowered;
    try {
        readRegularFileInBlocks(*databasePath, blockBytes, [&](std::string_view block) {
            window.append(block);
            lowercaseASCIIInto(window, lowered);
            for (const auto& [spelling, marker] : markerSpellings) {
                if (!found[marker] && lowered.find(spelling) != std::string::npos) found[marker] = true;
            }
            if (window.size() > overlap) window.erase(0, window.size() - overlap);
        });
    } catch (const std::system_error& error) {
        const auto code = error.code();
        // Nothing at the path is no finding; anything there that cannot be read is an error.
        if (code == std::errc::no_such_file_or_directory || code == std::errc::not_a_directory) return {};
        throw;
    }
    std::vector<std::string> findings;
    for (std::size_t marker = 0; marker < forbiddenMarkers.size(); ++marker) {
        if (found[marker]) findings.push_back(std::string(violationPrefix) + std::string(forbiddenMarkers[marker]));
    }
    return findings;
}

}  // namespace tolvarine
