// The bounded, deterministic search keys of one prompt: words, Chinese n-grams, code symbols, project
// paths, hashed error signatures, test names and module names, with the prompt's fingerprint and
// task type. Retrieval never sees the prompt itself, only this plan.
#pragma once

#include "context/RAGQueryPlanSummary.hpp"
#include "foundation/Json.hpp"
#include "foundation/TaskType.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tolvarine {

/// Within each list the entries are trimmed, not empty, distinct when lower-cased, in order of first
/// appearance.
struct RAGQueryPlan {
    /// PromptPrivacy's fingerprint of the prompt before redaction.
    std::string promptFingerprint;
    TaskType taskType = TaskType::question;
    /// Search terms with at least one character that is not a Han scalar.
    std::vector<std::string> terms;
    /// Search terms made only of Han scalars: whole runs and their two- and three-character pieces.
    std::vector<std::string> chineseNGrams;
    /// Identifiers in backticks and dotted names.
    std::vector<std::string> symbols;
    /// Relative paths (each with a "/") that stay inside the project folder.
    std::vector<std::string> pathHints;
    /// The lowercase hex SHA-256 of each error text, never the text.
    std::vector<std::string> errorSignatures;
    std::vector<std::string> testTargets;
    std::vector<std::string> targetModules;
    /// How many candidates the caps left out; never negative.
    std::int64_t omittedCount = 0;
    /// True only for a plan widened by the loopback query expansion.
    bool usedLocalExpansion = false;

    static constexpr std::size_t maximumTerms = 64;
    static constexpr std::size_t maximumChineseNGrams = 64;
    static constexpr std::size_t maximumSymbols = 24;
    static constexpr std::size_t maximumPathHints = 16;
    static constexpr std::size_t maximumErrorSignatures = 16;
    static constexpr std::size_t maximumTestTargets = 16;
    static constexpr std::size_t maximumTargetModules = 8;

    /// The memberwise constructor: stores the larger of `omittedCount` and 0.
    static RAGQueryPlan make(std::string promptFingerprint, TaskType taskType, std::vector<std::string> terms,
                             std::vector<std::string> chineseNGrams, std::vector<std::string> symbols,
                             std::vector<std::string> pathHints, std::vector<std::string> errorSignatures,
                             std::vector<std::string> testTargets, std::vector<std::string> targetModules,
                             std::int64_t omittedCount, bool usedLocalExpansion);

    /// The count-only form that travels in the context pack; `targetModules` are not counted.
    RAGQueryPlanSummary summary() const;

    /// Every key of the plan in one list: terms, Chinese n-grams, symbols, path hints, error
    /// signatures, test targets and target modules, in this order, through `unique`.
    std::vector<std::string> allSearchTerms() const;

    /// Order-preserving de-duplication: each text trimmed of surrounding whitespace and newlines, empty
    /// ones dropped, and a text whose lower-cased form came before dropped; the kept texts are the
    /// trimmed first occurrences, in their own letter case.
    static std::vector<std::string> unique(const std::vector<std::string>& texts);

    friend bool operator==(const RAGQueryPlan&, const RAGQueryPlan&) = default;
};

void to_json(Json& out, const RAGQueryPlan& plan);
/// Every key is required (a missing key, a null or a value of the wrong type fails); other keys are
/// ignored. A negative `omittedCount` reads as 0.
void from_json(const Json& in, RAGQueryPlan& plan);

}  // namespace tolvarine
