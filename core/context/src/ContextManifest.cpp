/*
 * Builds the record of what context was put together for a task and derives the fingerprints that
 * identify it. forCollectedEvidence turns evidence into references and calls make, which picks out
 * the selected local memory and fingerprints it. contextFingerprint summarises the evidence list,
 * and approvalBindingFingerprint combines that with the task, query, index, policy, memory, tool
 * and sandbox values. Those two are computed on demand and not stored in the JSON, whereas the
 * memory fingerprint is a stored field.
 */
#include "context/ContextManifest.hpp"

#include "context/PromptPrivacy.hpp"
#include "foundation/Text.hpp"

#include <algorithm>
#include <utility>

namespace tolvarine {

namespace {

// Sorted by Unicode scalar order (byte order of UTF-8), duplicates kept, joined by line feeds.
std::string fingerprintOfSortedLines(std::vector<std::string> lines) {
    // Sorting makes the result independent of input order, while a repeated line still counts: the
    // lines a, b and b, a give the same text, but a, b, b gives another.
    std::sort(lines.begin(), lines.end());
    return PromptPrivacy::fingerprint(join(lines, "\n"));
}

}  // namespace

ContextManifest ContextManifest::make(Uuid id, Uuid taskID, ContextBudgetPlan budget,
                                      std::vector<ContextEvidenceReference> evidence, std::string queryFingerprint,
                                      std::string indexFingerprint, std::string policyHash,
                                      std::string toolCatalogFingerprint, std::string sandboxFingerprint,
                                      ContextManifestState state, Date assembledAt) {
    ContextManifest manifest;
    manifest.id = id;
    manifest.taskID = taskID;
    manifest.budget = budget;
    manifest.evidence = std::move(evidence);
    std::vector<std::string> memoryFingerprints;
    // Walks the manifest's own list, because the parameter was moved from just above.
    for (const auto& reference : manifest.evidence) {
        // Memory has to pass both tests, so a local memory item excluded as sensitive stays in the
        // evidence list but enters neither the memory list nor its fingerprint.
        if (reference.disposition != ContextSelectionDisposition::selected) continue;
        if (reference.sourceType != TrustTier::localMemory) continue;
        manifest.memory.push_back(MemoryReference::fromReference(reference));
        memoryFingerprints.push_back(reference.contentFingerprint);
    }
    manifest.memoryFingerprint = fingerprintOfSortedLines(std::move(memoryFingerprints));
    manifest.queryFingerprint = std::move(queryFingerprint);
    manifest.indexFingerprint = std::move(indexFingerprint);
    manifest.policyHash = std::move(policyHash);
    manifest.toolCatalogFingerprint = std::move(toolCatalogFingerprint);
    manifest.sandboxFingerprint = std::move(sandboxFingerprint);
    manifest.state = state;
    manifest.assembledAt = assembledAt;
    return manifest;
}

ContextManifest ContextManifest::forCollectedEvidence(Uuid taskID, ContextBudgetPlan budget,
                                                      const std::vector<ContextEvidence>& evidence,
                                                      std::string queryFingerprint, std::string indexFingerprint,
                                                      std::string policyHash, std::string toolCatalogFingerprint,
                                                      std::string sandboxFingerprint, Date assembledAt) {
    std::vector<ContextEvidenceReference> references;
    references.reserve(evidence.size());
    for (const auto& item : evidence) {
        // Each item is proposed as selected, but fromEvidence changes that for blocked content.
        // Such items are kept in the list with their new disposition rather than dropped.
        references.push_back(
            ContextEvidenceReference::fromEvidence(item, ContextSelectionDisposition::selected, "ranked"));
    }
    // The id is new on each call, yet it does not enter the approval binding, and neither does the
    // assembly time. Assembling the same inputs again thus keeps the binding's inputs the same.
    return make(Uuid::random(), taskID, budget, std::move(references), std::move(queryFingerprint),
                std::move(indexFingerprint), std::move(policyHash), std::move(toolCatalogFingerprint),
                std::move(sandboxFingerprint), ContextManifestState::assembled, assembledAt);
}

std::string ContextManifest::contextFingerprint() const {
    std::vector<std::string> lines;
    lines.reserve(evidence.size());
    for (const auto& reference : evidence) {
        // Covers excluded references as well as selected ones, so an item that moves from selected
        // to excludedSensitive changes the fingerprint even if its content does not. Location,
        // reason code and token estimate have no influence.
        lines.push_back(reference.id.text() + ":" + reference.contentFingerprint + ":" +
                        enumString(reference.disposition));
    }
    return fingerprintOfSortedLines(std::move(lines));
}

std::string ContextManifest::approvalBindingFingerprint() const {
    // The context part is recomputed from the current evidence, but memoryFingerprint is the value
    // stored by make or read from JSON. Evidence edited afterwards changes the first and not the
    // second. Budget and state are left out of the binding.
    return PromptPrivacy::compositeFingerprint({taskID.text(), queryFingerprint, indexFingerprint, policyHash,
                                                contextFingerprint(), memoryFingerprint, toolCatalogFingerprint,
                                                sandboxFingerprint});
}

bool ContextManifest::isUsableForModelCall() const {
    // Both tests are needed: forCollectedEvidence marks a manifest as assembled whatever its
    // budget says, so the budget status is what holds back a plan that exceeds its total.
    return budget.status == ContextBudgetStatus::ready && state == ContextManifestState::assembled;
}

void to_json(Json& out, const ContextManifest& manifest) {
    out = Json::object();
    out["id"] = json::encode(manifest.id);
    out["taskID"] = json::encode(manifest.taskID);
    out["budget"] = json::encode(manifest.budget);
    out["evidence"] = json::encode(manifest.evidence);
    out["memory"] = json::encode(manifest.memory);
    out["queryFingerprint"] = manifest.queryFingerprint;
    out["indexFingerprint"] = manifest.indexFingerprint;
    out["policyHash"] = manifest.policyHash;
    out["memoryFingerprint"] = manifest.memoryFingerprint;
    out["toolCatalogFingerprint"] = manifest.toolCatalogFingerprint;
    out["sandboxFingerprint"] = manifest.sandboxFingerprint;
    out["state"] = json::encode(manifest.state);
    out["assembledAt"] = json::encode(manifest.assembledAt);
}

// The memory list and its fingerprint are read as stored, not derived again from the evidence, and
// a missing key is not replaced by a default.
void from_json(const Json& in, ContextManifest& manifest) {
    manifest.id = json::required<Uuid>(in, "id");
    manifest.taskID = json::required<Uuid>(in, "taskID");
    manifest.budget = json::required<ContextBudgetPlan>(in, "budget");
    manifest.evidence = json::required<std::vector<ContextEvidenceReference>>(in, "evidence");
    manifest.memory = json::required<std::vector<MemoryReference>>(in, "memory");
    manifest.queryFingerprint = json::required<std::string>(in, "queryFingerprint");
    manifest.indexFingerprint = json::required<std::string>(in, "indexFingerprint");
    manifest.policyHash = json::required<std::string>(in, "policyHash");
    manifest.memoryFingerprint = json::required<std::string>(in, "memoryFingerprint");
    manifest.toolCatalogFingerprint = json::required<std::string>(in, "toolCatalogFingerprint");
    manifest.sandboxFingerprint = json::required<std::string>(in, "sandboxFingerprint");
    manifest.state = json::required<ContextManifestState>(in, "state");
    manifest.assembledAt = json::required<Date>(in, "assembledAt");
}

}  // namespace tolvarine
