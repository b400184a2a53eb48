// Runs one capability preflight for a task: the local catalog scan, then the Codex plugin catalog, then
// three probes of official documentation pages, ending in one redacted research summary, an online
// status and the record that approval is bound to.
#pragma once

#include "capabilities/LocalCapabilityCatalogScanner.hpp"
#include "capabilities/TaskCapabilityPreflight.hpp"
#include "codex/CodexExecutableResolver.hpp"
#include "foundation/CloudSyncHTTPTransport.hpp"
#include "foundation/Dates.hpp"
#include "foundation/ProcessRunning.hpp"
#include "foundation/SecretRedactor.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace tolvarine {

/// Holds no state between runs; any number of runs may go at once.
///
/// Neither the catalog command nor the probes carry the prompt: it is only scanned locally, redacted to
/// learn its status, and fingerprinted.
class TaskCapabilityPreflightRunner {
public:
    /// Probed with HEAD, in this order (the summary lists them sorted by their text).
    static constexpr std::array<std::string_view, 3> officialDocumentationURLs{
        "https://developers.openai.com/docs/plugins",
        "https://developers.openai.com/docs/build-skills",
        "https://code.claude.com/docs/en/discover-plugins",
    };
    static constexpr std::string_view userAgent = "Tolvarine/v0.37.8";
    static constexpr double catalogTimeoutSeconds = 30;
    static constexpr std::int64_t catalogOutputLimit = 1'000'000;
    static constexpr double documentationTimeoutSeconds = 15;
    /// Catalog plugins listed in the recommendation.
    static constexpr std::size_t maximumRecommendedPlugins = 8;
    /// The recommendation of a catalog that named no plugin (as the command answers offline).
    static constexpr std::string_view emptyPluginCatalogText =
        "Codex plugin catalog: the catalog was empty or unreachable; no plugin name was searched.";
    /// The recommendation of a catalog none of whose plugins matched the prompt's terms.
    static constexpr std::string_view unmatchedPluginCatalogText =
        "Codex plugin catalog: no plugin name matched the current task terms.";

    /// The Codex program is `codexPath` when given, else the resolver's first executable candidate, else
    /// its first candidate, else "codex". A bare name (no "/") is looked up in the resolver's PATH and never
    /// started relative to a working folder: when PATH does not have it, every run reports the research
    /// unavailable. `clock` stamps the records and must outlive the runner.
    TaskCapabilityPreflightRunner(const std::optional<std::string>& codexPath, std::shared_ptr<ProcessRunning> runner,
                                  LocalCapabilityCatalogScanner scanner, SecretRedactor redactor,
                                  std::shared_ptr<CloudSyncHTTPTransport> httpTransport,
                                  const CodexExecutableResolver& resolver, const Clock& clock);

    /// The program the catalog command runs, or the bare name that could not be found.
    const std::string& codexPath() const { return m_codexPath; }
    const LocalCapabilityCatalogScanner& scanner() const { return m_scanner; }

    /// One whole preflight for `prompt` in `projectRoot` (standardised, links resolved). Never fails: a
    /// program that cannot start makes the research `unavailable`, any other shortfall `failed`. A stop
    /// request ends the catalog command or the probes at once, and the research counts as failed.
    TaskCapabilityPreflight run(std::string_view prompt, const std::filesystem::path& projectRoot,
                                std::stop_token stop = {}) const;

    /// The plugins of the catalog command's output (the "installed" list, then "available") that match
    /// the prompt's terms, best first, at most 8, as text; a line that says so when the catalog named no plugin or
    /// none matched; nothing when the output is no JSON object.
    static std::optional<std::string> pluginCatalogRecommendation(std::string_view fromJSON, std::string_view prompt);

private:
    struct DocumentationAvailability {
        bool allReachable = false;
        std::string summary;
    };

    /// The three HEAD probes at once; waits for all of them.
    DocumentationAvailability officialDocumentationAvailability(std::stop_token stop) const;

    std::string m_codexPath;
    /// False when the program is a bare name that PATH does not have.
    bool m_codexFound = true;
    std::shared_ptr<ProcessRunning> m_runner;
    LocalCapabilityCatalogScanner m_scanner;
    SecretRedactor m_redactor;
    std::shared_ptr<CloudSyncHTTPTransport> m_httpTransport;
    const Clock& m_clock;
};

}  // namespace tolvarine
