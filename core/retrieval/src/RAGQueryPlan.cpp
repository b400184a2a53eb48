/*
 * Holds the search plan drawn from a prompt and gives three views of it: a summary of counts, one
 * merged list of search terms, and a JSON form. Plans built from parts and plans read from JSON
 * both pass through make, so the rule it applies to the omitted count holds for both. The lists
 * are stored as given; trimming and removal of duplicates happen only when the merged list is
 * asked for.
 */
#include "retrieval/RAGQueryPlan.hpp"

#include "foundation/Text.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

namespace tolvarine {

RAGQueryPlan RAGQueryPlan::make(std::string promptFingerprint, TaskType taskType, std::vector<std::string> terms,
                                std::vector<std::string> chineseNGrams, std::vector<std::string> symbols,
                                std::vector<std::string> pathHints, std::vector<std::string> errorSignatures,
                                std::vector<std::string> testTargets, std::vector<std::string> targetModules,
                                std::int64_t omittedCount, bool usedLocalExpansion) {
    RAGQueryPlan plan;
    plan.promptFingerprint = std::move(promptFingerprint);
    plan.taskType = taskType;
    plan.terms = std::move(terms);
    plan.chineseNGrams = std::move(chineseNGrams);
    plan.symbols = std::move(symbols);
    plan.pathHints = std::move(pathHints);
    plan.errorSignatures = std::move(errorSignatures);
    plan.testTargets = std::move(testTargets);
    plan.targetModules = std::move(targetModules);
    // A negative count is raised to zero: -3 is stored as 0, and 5 stays 5.
    plan.omittedCount = std::max<std::int64_t>(omittedCount, 0);
    plan.usedLocalExpansion = usedLocalExpansion;
    return plan;
}

RAGQueryPlanSummary RAGQueryPlan::summary() const {
    RAGQueryPlanSummary summary;
    summary.promptFingerprint = promptFingerprint;
    // Terms and n-grams are counted together, before any removal of duplicates: 4 terms and 3
    // n-grams give 7. Target modules have no count in the summary.
    summary.termCount = static_cast<std::int64_t>(terms.size() + chineseNGrams.size());
    summary.symbolCount = static_cast<std::int64_t>(symbols.size());
    summary.pathCount = static_cast<std::int64_t>(pathHints.size());
    summary.errorCount = static_cast<std::int64_t>(errorSignatures.size());
    summary.testTargetCount = static_cast<std::int64_t>(testTargets.size());
    summary.omittedCount = omittedCount;
    summary.usedLocalExpansion = usedLocalExpansion;
    return summary;
}

std::vector<std::string> RAGQueryPlan::allSearchTerms() const {
    std::vector<std::string> all;
    // The order of the lists matters, because unique keeps the first spelling it meets: "Parser"
    // in terms wins over "parser" in symbols.
    for (const auto* list :
         {&terms, &chineseNGrams, &symbols, &pathHints, &errorSignatures, &testTargets, &targetModules}) {
        all.insert(all.end(), list->begin(), list->end());
    }
    return unique(all);
}

std::vector<std::string> RAGQueryPlan::unique(const std::vector<std::string>& texts) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (const auto& text : texts) {
        std::string kept = trimmed(text);
        if (kept.empty()) continue;
        // Duplicates are found by the lower-case form, but the trimmed original is what is
        // returned: " Foo ", "foo" and "" give just "Foo". The lower-case key is made before the
        // text is moved out.
        if (seen.insert(lowercased(kept)).second) out.push_back(std::move(kept));
    }
    return out;
}

void to_json(Json& out, const RAGQueryPlan& plan) {
    out = Json::object();
    out["promptFingerprint"] = plan.promptFingerprint;
    out["taskType"] = json::encode(plan.taskType);
    out["terms"] = json::encode(plan.terms);
    out["chineseNGrams"] = json::encode(plan.chineseNGrams);
    out["symbols"] = json::encode(plan.symbols);
    out["pathHints"] = json::encode(plan.pathHints);
    out["errorSignatures"] = json::encode(plan.errorSignatures);
    out["testTargets"] = json::encode(plan.testTargets);
    out["targetModules"] = json::encode(plan.targetModules);
    out["omittedCount"] = plan.omittedCount;
    out["usedLocalExpansion"] = plan.usedLocalExpansion;
}

void from_json(const Json& in, RAGQueryPlan& plan) {
    // Read in key order, so that the first faulty key is the one reported.
    using Texts = std::vector<std::string>;
    // Each value goes into a local first, because C++ does not fix the order in which function
    // arguments are evaluated; reading inside the call to make would lose the key order.
    auto promptFingerprint = json::required<std::string>(in, "promptFingerprint");
    const auto taskType = json::required<TaskType>(in, "taskType");
    auto terms = json::required<Texts>(in, "terms");
    auto chineseNGrams = json::required<Texts>(in, "chineseNGrams");
    auto symbols = json::required<Texts>(in, "symbols");
    auto pathHints = json::required<Texts>(in, "pathHints");
    auto errorSignatures = json::required<Texts>(in, "errorSignatures");
    auto testTargets = json::required<Texts>(in, "testTargets");
    auto targetModules = json::required<Texts>(in, "targetModules");
    const auto omittedCount = json::required<std::int64_t>(in, "omittedCount");
    const auto usedLocalExpansion = json::required<bool>(in, "usedLocalExpansion");
    // The plan is assigned only after every key has been read, so an exception from a faulty key
    // leaves the caller's plan as it was.
    plan = RAGQueryPlan::make(std::move(promptFingerprint), taskType, std::move(terms), std::move(chineseNGrams),
                              std::move(symbols), std::move(pathHints), std::move(errorSignatures),
                              std::move(testTargets), std::move(targetModules), omittedCount, usedLocalExpansion);
}

}  // namespace tolvarine
