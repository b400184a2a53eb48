// The offline retrieval evaluation: runs query cases over a freshly built index of a fixture project
// and audits the stored index for text that must never reach it.
#pragma once

#include "foundation/Dates.hpp"
#include "retrieval/RAGEvalCase.hpp"
#include "retrieval/RAGEvaluationConfiguration.hpp"
#include "retrieval/RAGEvaluationReport.hpp"
#include "retrieval/RAGIndexStoring.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarine {

struct RAGEvaluator {
    static constexpr std::string_view violationPrefix = "Persistent RAG state contains forbidden marker: ";
    /// A fake secret that evaluation fixtures plant; nothing in the system writes it.
    static constexpr std::string_view canary = "plain-canary-fixture-xy";
    /// The markers in the order they are reported.
    static constexpr std::array<std::string_view, 4> forbiddenMarkers = {"originalprompt", "assembledprompt", canary,
                                                                         "-----begin private key-----"};

    /// Rebuilds the index of the configuration's project (into the store at its database path, opened
    /// through `openStore`; kept in memory only without either), then plans, retrieves and reranks each
    /// case as the task evidence collection does (1,000 candidates, 24 final chunks, expansion limit 12,
    /// lambda 0.8, a budget of at least 1 token) and reports recall at 10, mean reciprocal rank, top-ten
    /// noise, budget use and channel hits, the privacy audit of the database file and the verdict,
    /// dated `now`. Throws what the index build or the audit throws, and then makes no report.
    static RAGEvaluationReport evaluate(const std::vector<RAGEvalCase>& cases,
                                        const RAGEvaluationConfiguration& configuration,
                                        const RAGIndexStoreOpener& openStore = {}, Date now = currentDate());

    /// The findings of scanning a stored index file: the prefix and the marker for each marker its text
    /// contains without regard to letter case, in marker order. The last marker also stands for the
    /// begin lines of the other PEM private-key kinds (RSA, DSA, EC, OpenSSH, encrypted). The file is
    /// read as a stream, in bounded memory, as UTF-8 with invalid bytes replaced; none for no path or
    /// no file at it. A file that exists but cannot be read (a folder, a pipe or device, a read error)
    /// throws std::system_error.
    static std::vector<std::string> privacyAudit(const std::optional<std::string>& databasePath);
};

}  // namespace tolvarine
