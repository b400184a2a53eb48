/*
 * Carries out the capability check for a prompt and packs the outcome into a
 * TaskCapabilityPreflight. The constructor settles which codex program will be started; run() then
 * scans the local catalogs, asks that program for its plugin list, probes the documentation URLs
 * in parallel and derives one online status from the answers. The prompt is matched against the
 * plugin list locally and is put into neither the command nor the HTTP requests. A standard
 * exception from the process or from a probe becomes part of the status and summary instead of
 * reaching the caller.
 */
#include "capabilities/TaskCapabilityPreflightRunner.hpp"

#include "capabilities/TaskCapabilityResearchEvidencePolicy.hpp"
#include "foundation/Json.hpp"
#include "foundation/ProgramLookup.hpp"
#include "foundation/Text.hpp"
#include "foundation/TolvarineError.hpp"
#include "retrieval/RAGTextSearch.hpp"
#include "retrieval/TermMatchScore.hpp"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tolvarine {

namespace {

// One plugin of the catalog, scored against the prompt.
struct PluginCatalogMatch {
    std::string name;
    std::string pluginID;
    std::string marketplace;
    std::string version;
    // The entry's own flag if it has a boolean one, otherwise taken from the list it stood in.
    bool installed = false;
    std::int64_t score = 0;
};

// Fills the place of a marketplace or version that cannot be read from the entry, so the plugin is
// still listed.
constexpr std::string_view unknownCatalogValue = "unknown";

// The matches of one list of the catalog; nothing when it is not a list of objects only. Returns how many plugins the
// list named, matched or not.
std::size_t appendCatalogMatches(const Json& catalog, std::string_view key, bool installedList,
                                 const std::vector<std::string>& terms, std::vector<PluginCatalogMatch>& matches) {
    const Json* list = json::member(catalog, key);
    if (list == nullptr || !list->is_array()) return 0;
    // One entry that is not an object discards the whole list, which then counts as naming no
    // plugin, just as an empty list does.
    if (!std::all_of(list->begin(), list->end(), [](const Json& entry) { return entry.is_object(); })) return 0;
    std::size_t named = 0;
    for (const auto& entry : *list) {
        auto name = json::stringMember(entry, "name");
        auto pluginID = json::stringMember(entry, "pluginId");
        if (!name || !pluginID) continue;
        // Counted before scoring, so the caller can tell a catalog without plugins from one where
        // none fits the prompt.
        ++named;
        PluginCatalogMatch match;
        match.name = std::move(*name);
        match.pluginID = std::move(*pluginID);
        match.marketplace = json::stringMember(entry, "marketplaceName").value_or(std::string(unknownCatalogValue));
        match.version = json::stringMember(entry, "version").value_or(std::string(unknownCatalogValue));
        const Json* installed = json::member(entry, "installed");
        // An entry of the "available" list that says "installed": true is therefore shown as
        // installed.
        match.installed = installed != nullptr && installed->is_boolean() ? installed->get<bool>() : installedList;
        // The version is left out of the scored text; it is only shown.
        match.score =
            TermMatchScore::of(lowercased(match.name + " " + match.pluginID + " " + match.marketplace), terms).value();
        if (match.score > 0) matches.push_back(std::move(match));
    }
    return named;
}

// Uses the overload that reports through an error code, so a missing temporary folder leads to the
// fallback and not to an exception.
std::string temporaryFolder() {
    std::error_code error;
    auto folder = std::filesystem::temp_directory_path(error);
    return error ? std::string("/tmp") : folder.string();
}

}  // namespace

// A path containing a slash is kept as the resolver gives it, with no check here that the file
// exists. A bare name such as "codex" is replaced by the first executable found on the search
// path.
TaskCapabilityPreflightRunner::TaskCapabilityPreflightRunner(
    const std::optional<std::string>& codexPath, std::shared_ptr<ProcessRunning> runner,
    LocalCapabilityCatalogScanner scanner, SecretRedactor redactor,
    std::shared_ptr<CloudSyncHTTPTransport> httpTransport, const CodexExecutableResolver& resolver, const Clock& clock)
    : m_codexPath(resolver.fixedPath(codexPath)),
      m_runner(std::move(runner)),
      m_scanner(std::move(scanner)),
      m_redactor(redactor),
      m_httpTransport(std::move(httpTransport)),
      m_clock(clock) {
    // A name without a folder would be started from the workbench's own working folder, which may well be
    // a project that holds a program of that name; only PATH may say where it lives.
    if (m_codexPath.find('/') == std::string::npos) {
        // An empty name has nothing to look up and goes straight to not found.
        auto found = m_codexPath.empty() ? std::nullopt
                                         : ProgramLookup::firstExecutable(
                                               ProgramLookup::searchPathCandidates(resolver.environment, m_codexPath));
        if (found) {
            m_codexPath = std::move(*found);
        } else {
            // The bare name stays in m_codexPath, so run() can put it into the missing-program
            // message.
            m_codexFound = false;
        }
    }
}

// The online part has three outcomes: unavailable when the catalog command could not be run,
// failed when it ran but something was missing, succeeded when every piece was there. The local
// scan result is returned in each case.
TaskCapabilityPreflight TaskCapabilityPreflightRunner::run(std::string_view prompt,
                                                           const std::filesystem::path& projectRoot,
                                                           std::stop_token stop) const {
    // Resolved once, so the scan, the fingerprint and the stored path start from the same folder;
    // matches() depends on the last two agreeing.
    const auto root = TaskCapabilityPreflight::resolvedProjectPath(projectRoot);
    // The scan runs to its end before anything goes online.
    const auto scan = m_scanner.scan(prompt, root);
    // Just the status is kept. The scan and the catalog matching work on the prompt as given.
    const auto queryRedactionStatus = m_redactor.redact(prompt).status;

    auto onlineStatus = CapabilityPreflightOnlineStatus::unavailable;
    std::string onlineSummary;
    auto unavailable = [&onlineSummary](std::string_view reason) {
        onlineSummary = TaskCapabilityResearchEvidencePolicy::onlineSummary(
            "Online capability research was unavailable: " + std::string(reason));
    };
    // Without a program the documentation is not probed either, and the status stays unavailable.
    if (!m_codexFound) {
        unavailable(TolvarineError::missingCodexBinary(m_codexPath).description());
    } else {
        // Declared outside the try block, so that the handler covers the process run alone and not
        // the evaluation of its output further down.
        std::optional<ProcessResult> catalog;
        try {
            ProcessRunOptions options;
            options.timeoutSeconds = catalogTimeoutSeconds;
            options.outputLimit = catalogOutputLimit;
            catalog = m_runner->run(m_codexPath, {"plugin", "list", "--available", "--json"}, temporaryFolder(),
                                    options, stop);
        } catch (const std::exception& error) {
            unavailable(error.what());
        }
        if (catalog) {
            // The output is read whatever the exit code, so matches from a failed command still
            // reach the summary, though the status will be failed.
            const auto recommendation = pluginCatalogRecommendation(catalog->stdout, prompt);
            const auto documentation = officialDocumentationAvailability(stop);
            std::vector<std::string> research;
            if (recommendation) research.push_back(*recommendation);
            research.push_back(documentation.summary);
            if (!catalog->succeeded()) {
                research.push_back("Codex plugin catalog failed with exit code " + std::to_string(catalog->exitCode) +
                                   ".");
            }
            onlineSummary = TaskCapabilityResearchEvidencePolicy::onlineSummary(join(research, "\n\n"));
            // The recommendation is tested for being present, not for naming a plugin. With exit
            // code 0 and every URL reachable, a catalog with no match still succeeds, because the
            // text saying so is a value; output that is not a JSON object gives none and the
            // status is failed.
            onlineStatus = catalog->succeeded() && documentation.allReachable && recommendation
                               ? CapabilityPreflightOnlineStatus::succeeded
                               : CapabilityPreflightOnlineStatus::failed;
        }
    }

    // The creation time is read here, after the online step, not when the run began.
    return TaskCapabilityPreflight(Uuid::random(), root, TaskCapabilityPreflight::fingerprint(prompt, root),
                                   scan.candidates, scan.status, scan.visitedEntryCount, scan.maximumVisitedEntries,
                                   onlineStatus, std::move(onlineSummary), queryRedactionStatus, m_clock.now());
}

// Gives nothing when the text is not a JSON object. Otherwise there is always a text: a fixed one
// when no plugin was named, another when none scored, or the list of best matches.
std::optional<std::string> TaskCapabilityPreflightRunner::pluginCatalogRecommendation(std::string_view fromJSON,
                                                                                      std::string_view prompt) {
    // A number too large for a double elsewhere in the catalog must not hide its plugins.
    const auto catalog = json::tryParseOverflowAsNull(fromJSON);
    if (!catalog || !catalog->is_object()) return std::nullopt;
    const auto terms = RAGTextSearch::terms(prompt);
    std::vector<PluginCatalogMatch> scored;
    const auto named = appendCatalogMatches(*catalog, "installed", true, terms, scored) +
                       appendCatalogMatches(*catalog, "available", false, terms, scored);
    // Offline, the command still answers, with empty lists: no plugin name was there to match.
    if (named == 0) return std::string(emptyPluginCatalogText);

    // One match per plugin id: a later one replaces it only with a strictly higher score.
    std::vector<PluginCatalogMatch> matches;
    std::unordered_map<std::string, std::size_t> positions;
    for (auto& match : scored) {
        // The map holds the plugin's index in matches. For scores 2, 5, 5 under one id, the first
        // takes a new slot, the second overwrites that slot and the third is dropped. emplace
        // copies the id, so moving the match afterwards leaves the key intact.
        const auto [position, inserted] = positions.emplace(match.pluginID, matches.size());
        if (inserted) {
            matches.push_back(std::move(match));
        } else if (match.score > matches[position->second].score) {
            matches[position->second] = std::move(match);
        }
    }
    if (matches.empty()) return std::string(unmatchedPluginCatalogText);
    // Ids are unique by now, so the tie-break settles every pair and the order does not depend on
    // the catalog's own.
    std::sort(matches.begin(), matches.end(), [](const auto& a, const auto& b) {
        return a.score != b.score ? a.score > b.score : a.pluginID < b.pluginID;
    });

    std::vector<std::string> lines;
    for (std::size_t index = 0; index < std::min(matches.size(), maximumRecommendedPlugins); ++index) {
        const auto& match = matches[index];
        lines.push_back("- " + match.name + " [" + match.marketplace + ", " + match.version +
                        "]: " + (match.installed ? "installed" : "available; separate installation required"));
    }
    return "Codex plugin catalog matches:\n" + join(lines, "\n");
}

// Sends one HEAD request per URL, each on its own thread, so the transport must accept concurrent
// calls to send().
TaskCapabilityPreflightRunner::DocumentationAvailability
TaskCapabilityPreflightRunner::officialDocumentationAvailability(std::stop_token stop) const {
    constexpr auto count = officialDocumentationURLs.size();
    // Each thread writes its own element, which needs no lock in an array of bool. A
    // std::vector<bool> packs its elements into shared words, and the same writes would be a data
    // race.
    std::array<bool, count> reachable{};
    auto probe = [this, &stop](std::string_view url) {
        HTTPRequest request;
        request.method = "HEAD";
        request.url = std::string(url);
        request.headers = {{"User-Agent", std::string(userAgent)}};
        request.timeoutSeconds = documentationTimeoutSeconds;
        // A HEAD answer has no body; a server that sends one anyway is not read far.
        request.responseSizeLimit = 64 * 1024;
        try {
            // Every redirect is an ordinary answer outside 2xx: the transport never follows one.
            const auto response = m_httpTransport->send(request, stop);
            // Both ends count: 200 and 299 are reachable, 301 and 404 are not.
            return response.statusCode >= 200 && response.statusCode <= 299;
        } catch (const std::exception&) {
            // The exception has to stop here: one leaving a thread's function would terminate the
            // program.
            return false;
        }
    };
    {
        // The jthreads join when this block ends. That makes it right to read the results below
        // without a lock, and keeps the captured references valid for as long as a probe runs.
        std::vector<std::jthread> probes;
        for (std::size_t index = 0; index < count; ++index) {
            try {
                // The index is captured by value because the loop moves on while the thread runs.
                probes.emplace_back(
                    [&reachable, &probe, index] { reachable[index] = probe(officialDocumentationURLs[index]); });
            } catch (const std::system_error&) {
                // No thread to be had: probe here instead.
                reachable[index] = probe(officialDocumentationURLs[index]);
            }
        }
    }

    std::vector<std::pair<std::string_view, bool>> results;
    for (std::size_t index = 0; index < count; ++index)
        results.emplace_back(officialDocumentationURLs[index], reachable[index]);
    // Sorting by URL gives the summary the same line order on each run.
    std::sort(results.begin(), results.end());
    DocumentationAvailability availability;
    // One unreachable URL makes this false, and run() then reports the research as failed.
    availability.allReachable = std::all_of(reachable.begin(), reachable.end(), [](bool value) { return value; });
    std::vector<std::string> lines;
    for (const auto& [url, isReachable] : results) {
        lines.push_back("- " + std::string(isReachable ? "reachable" : "unavailable") + ": " + std::string(url));
    }
    availability.summary = "Official capability documentation:\n" + join(lines, "\n");
    return availability;
}

}  // namespace tolvarine
