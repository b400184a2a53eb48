// Looks for installed skills and plugins that could serve a task's prompt: seven catalog folders, three
// in the project and four in the two agents' home folders, walked under one visit budget.
#pragma once

#include "capabilities/CapabilityCandidate.hpp"
#include "capabilities/LocalCapabilityScanResult.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace tolvarine {

/// A value that a scan never changes: one scanner may be copied and serve any number of scans at once.
///
/// A scan reads skill manifests (`SKILL.md`) and plugin manifests (`plugin.json`) of at most 64,000
/// bytes and scores them against the prompt's retrieval terms; it starts no program, opens no network
/// connection and writes nothing. Every catalog folder is first enumerated without following a
/// symbolic link; then the skills folders are walked again, this time through links (skills are often
/// installed as links to a checkout elsewhere), breadth first, at most 16 levels deep, listing each
/// physical folder once, so that a link back to an ancestor ends. Each entry met costs one visit in
/// either walk; when none is left, the scan stops and says `incomplete`. A folder that cannot be read is
/// passed over, a file is opened only when it is a regular file and never waits on a pipe, and a walk
/// never enters `.git`, `node_modules`, `.build`, `dist` or `build` below a catalog folder.
struct LocalCapabilityCatalogScanner {
    /// The visit budget and result limit the application uses.
    static constexpr std::int64_t applicationVisitBudget = 24'000;
    static constexpr std::int64_t applicationResultLimit = 16;
    /// The largest manifest read.
    static constexpr std::uintmax_t maximumManifestBytes = 64'000;
    /// Folders deeper below a skills folder than this are not listed by the walk through links.
    static constexpr int maximumLinkedDepth = 16;
    /// Lines of front matter read after the opening "---".
    static constexpr std::size_t maximumFrontMatterLines = 80;

    /// The Codex agent's home folder (the user's home joined with ".codex").
    std::filesystem::path codexHome;
    /// The Claude Code agent's home folder (the user's home joined with ".claude").
    std::filesystem::path claudeHome;
    /// Visits one scan may spend across both walks; a value below 1 counts as 1.
    std::int64_t maximumVisitedFiles = applicationVisitBudget;
    /// The most candidates one scan returns; a value below 1 counts as 1.
    std::int64_t maximumResults = applicationResultLimit;

    /// Stores the four values, a limit below 1 as 1.
    LocalCapabilityCatalogScanner(std::filesystem::path codexHome, std::filesystem::path claudeHome,
                                  std::int64_t maximumVisitedFiles = applicationVisitBudget,
                                  std::int64_t maximumResults = applicationResultLimit);

    /// The ranked candidates for `prompt` from the catalogs of `projectRoot` and the two home folders.
    /// A prompt without retrieval terms touches no file and gives an empty, complete result. Never
    /// fails: every file-system failure only leaves something out.
    LocalCapabilityScanResult scan(std::string_view prompt, const std::filesystem::path& projectRoot) const;

    /// The candidates of `scan`.
    std::vector<CapabilityCandidate> candidates(std::string_view prompt,
                                                const std::filesystem::path& projectRoot) const;

    friend bool operator==(const LocalCapabilityCatalogScanner&, const LocalCapabilityCatalogScanner&) = default;
};

}  // namespace tolvarine
