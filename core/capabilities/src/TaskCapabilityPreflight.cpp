/*
 * Keeps the result of one capability check: what the local scan found, what the online step
 * reported, and a fingerprint tying both to one prompt in one project folder. matches() tells
 * whether the record belongs to a given prompt and project, allowsExecutionApproval() whether both
 * halves ended well; neither answer implies the other, so a caller that needs both must ask both.
 * contextEvidence() turns the stored results into evidence, sending candidate and online text
 * through the redactor first. The JSON functions carry the record, stored fingerprint included, so
 * matches() also works on one read back.
 */
#include "capabilities/TaskCapabilityPreflight.hpp"

#include "foundation/Crypto.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"

#include <algorithm>
#include <utility>

namespace tolvarine {

namespace {

// Takes the excerpt as a Redaction so that the text and its status arrive together and the item
// cannot carry a status that belongs to other text.
ContextEvidence preflightEvidence(std::string title, Redaction excerpt, std::string label,
                                  std::optional<std::string> command, Date collectedAt) {
    ContextEvidence evidence;
    evidence.id = Uuid::random();
    evidence.title = std::move(title);
    // Roughly four graphemes to a token and never less than one: 403 graphemes give 100, 3 give 1.
    // This has to come before the excerpt text is moved away below.
    evidence.tokenEstimate = std::max<std::int64_t>(static_cast<std::int64_t>(graphemeCount(excerpt.text)) / 4, 1);
    evidence.excerpt = std::move(excerpt.text);
    // The same trust tier applies to whatever is built here, local scan results as well as online
    // ones.
    evidence.source =
        CapabilitySource{std::move(label), std::nullopt, std::move(command), collectedAt, TrustTier::externalResearch};
    evidence.redactionStatus = excerpt.status;
    return evidence;
}

}  // namespace

// Counts are clamped, a visited count of -5 to 0 and a maximum of 0 to 1. The project path and the
// digest are stored as given, so they must come from resolvedProjectPath() and fingerprint(), or
// matches() will not recognise the record.
TaskCapabilityPreflight::TaskCapabilityPreflight(Uuid identifier, std::string project, std::string promptDigest,
                                                 std::vector<CapabilityCandidate> candidates,
                                                 LocalCapabilityScanStatus scanStatus, std::int64_t visited,
                                                 std::int64_t maximumVisited, CapabilityPreflightOnlineStatus online,
                                                 std::string summary, RedactionStatus redaction, Date created)
    : id(identifier),
      projectPath(std::move(project)),
      promptFingerprint(std::move(promptDigest)),
      localCandidates(std::move(candidates)),
      localScanStatus(scanStatus),
      localVisitedEntryCount(std::max<std::int64_t>(visited, 0)),
      localMaximumVisitedEntries(std::max<std::int64_t>(maximumVisited, 1)),
      onlineStatus(online),
      onlineSummary(std::move(summary)),
      queryRedactionStatus(redaction),
      createdAt(created) {}

// The one spelling of a project folder used for storing and comparing: a folder reached through a
// symbolic link and the folder itself give the same text.
std::string TaskCapabilityPreflight::resolvedProjectPath(const std::filesystem::path& projectRoot) {
    return resolvedPath(projectRoot.native());
}

// The line feed keeps the end of the path from running into the prompt: without it "/a" with "bc"
// and "/ab" with "c" would hash alike. Prompts " add tests" and "add tests" share a digest, while
// a change inside the prompt gives a new one.
std::string TaskCapabilityPreflight::fingerprint(std::string_view prompt, const std::filesystem::path& projectRoot) {
    // Hashed as it stands: the path is not trimmed, only the prompt is.
    return sha256Hex(resolvedProjectPath(projectRoot) + "\n" + trimmed(prompt));
}

// The path is compared first, which settles a different project without hashing the prompt.
bool TaskCapabilityPreflight::matches(std::string_view prompt, const std::filesystem::path& projectRoot) const {
    return resolvedProjectPath(projectRoot) == projectPath && fingerprint(prompt, projectRoot) == promptFingerprint;
}

// An incomplete scan is enough to refuse, and so is an online status of failed or unavailable. The
// evidence text for an incomplete scan tells the reader that approval stays locked, so the two
// must change together.
bool TaskCapabilityPreflight::allowsExecutionApproval() const {
    return localScanStatus == LocalCapabilityScanStatus::complete &&
           onlineStatus == CapabilityPreflightOnlineStatus::succeeded;
}

// The catalog scanner reports incomplete when its visits are used up, so both numbers are then
// equal, as in 500 / 500.
std::string TaskCapabilityPreflight::localScanStatusSummary() const {
    if (localScanStatus == LocalCapabilityScanStatus::complete) return "Complete";
    return "Incomplete \u00B7 " + std::to_string(localVisitedEntryCount) + " / " +
           std::to_string(localMaximumVisitedEntries);
}

// Gives up to three items in a fixed order: the scan warning, the installed candidates, the online
// summary. A part with nothing to say is left out, so the list may be empty.
std::vector<ContextEvidence> TaskCapabilityPreflight::contextEvidence(const SecretRedactor& redactor,
                                                                      Date collectedAt) const {
    std::vector<ContextEvidence> items;
    if (localScanStatus == LocalCapabilityScanStatus::incomplete) {
        // Numbers and fixed words only: nothing here needs the redactor.
        items.push_back(preflightEvidence(
            "Task preflight: local scan incomplete",
            {"Local capability scan stopped after " + std::to_string(localVisitedEntryCount) + " of " +
                 std::to_string(localMaximumVisitedEntries) +
                 " allowed entries. Installed matches may be incomplete, so execution approval remains locked.",
             RedactionStatus::clean},
            "bounded local Skill/plugin metadata scan", std::nullopt, collectedAt));
    }
    if (!localCandidates.empty()) {
        std::vector<std::string> rendered;
        // The scanner ranks candidates best first, so the cut drops the lowest ranked.
        const auto count = std::min(localCandidates.size(), maximumEvidenceCandidates);
        for (std::size_t index = 0; index < count; ++index) {
            const auto& candidate = localCandidates[index];
            rendered.push_back(enumString(candidate.kind) + ": " + candidate.name + " [" +
                               enumString(candidate.source) + "]\n" + candidate.summary);
        }
        // The entries are joined before redaction, so one status covers the whole excerpt.
        items.push_back(preflightEvidence("Task preflight: installed capabilities",
                                          redactor.redact(join(rendered, "\n\n")), "local Skill/plugin metadata",
                                          std::nullopt, collectedAt));
    }
    // The runner also writes a reason here when the research could not be done, so that reaches
    // the evidence too.
    if (!onlineSummary.empty()) {
        items.push_back(preflightEvidence("Task preflight: online capability research", redactor.redact(onlineSummary),
                                          "Codex plugin catalog and fixed official documentation probes",
                                          "codex plugin list --available --json; HEAD fixed official capability URLs",
                                          collectedAt));
    }
    return items;
}

// These keys are the stored form that from_json() reads back; renaming one here means renaming it
// there, and records already saved keep the old name.
void to_json(Json& out, const TaskCapabilityPreflight& preflight) {
    out = Json::object();
    out["id"] = json::encode(preflight.id);
    out["projectPath"] = preflight.projectPath;
    out["promptFingerprint"] = preflight.promptFingerprint;
    out["localCandidates"] = json::encode(preflight.localCandidates);
    out["localScanStatus"] = json::encode(preflight.localScanStatus);
    out["localVisitedEntryCount"] = preflight.localVisitedEntryCount;
    out["localMaximumVisitedEntries"] = preflight.localMaximumVisitedEntries;
    out["onlineStatus"] = json::encode(preflight.onlineStatus);
    out["onlineSummary"] = preflight.onlineSummary;
    out["queryRedactionStatus"] = json::encode(preflight.queryRedactionStatus);
    out["createdAt"] = json::encode(preflight.createdAt);
}

void from_json(const Json& in, TaskCapabilityPreflight& preflight) {
    preflight.id = json::required<Uuid>(in, "id");
    preflight.projectPath = json::required<std::string>(in, "projectPath");
    preflight.promptFingerprint = json::required<std::string>(in, "promptFingerprint");
    preflight.localCandidates = json::required<std::vector<CapabilityCandidate>>(in, "localCandidates");
    preflight.localScanStatus = json::required<LocalCapabilityScanStatus>(in, "localScanStatus");
    preflight.localVisitedEntryCount = json::required<std::int64_t>(in, "localVisitedEntryCount");
    preflight.localMaximumVisitedEntries = json::required<std::int64_t>(in, "localMaximumVisitedEntries");
    preflight.onlineStatus = json::required<CapabilityPreflightOnlineStatus>(in, "onlineStatus");
    preflight.onlineSummary = json::required<std::string>(in, "onlineSummary");
    preflight.queryRedactionStatus = json::required<RedactionStatus>(in, "queryRedactionStatus");
    preflight.createdAt = json::required<Date>(in, "createdAt");
}

}  // namespace tolvarine
