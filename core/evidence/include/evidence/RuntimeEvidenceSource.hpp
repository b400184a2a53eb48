// Evidence of the project's runtime side: its delivery harness and, for release tasks, the live health
// of the deployed service named in the project's metadata.
#pragma once

#include "context/ContextEvidence.hpp"
#include "evidence/CommandEvidenceSource.hpp"
#include "foundation/HarnessManifest.hpp"
#include "foundation/Json.hpp"

#include <cstddef>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarine {

class RuntimeEvidenceSource {
public:
    /// At most this many addresses are probed, one after another.
    static constexpr std::size_t maximumProbes = 4;
    /// The metadata file is left unread above this size.
    static constexpr std::size_t maximumMetadataBytes = 1024 * 1024;
    static constexpr std::string_view metadataPath = "docs/project-metadata.json";

    explicit RuntimeEvidenceSource(CommandEvidenceSource commands);

    /// "Harness detection": one line per present part of the manifest (skill, the three scripts, the
    /// references, the default commands), or "No local or shared harness scripts detected for " the
    /// project folder's path and ".". Never fails.
    static ContextEvidence harnessEvidence(const HarnessManifest& manifest, const std::filesystem::path& projectRoot);

    /// Nothing when docs/project-metadata.json is missing, unreadable or not a JSON object; the
    /// "Live health probe" item when it names no usable address; else one "Live health: " item per
    /// probe of the first four addresses with `curl -fsS`, in order. Never throws.
    std::vector<ContextEvidence> releaseEvidence(const std::filesystem::path& projectRoot,
                                                 std::stop_token stop = {}) const;

    /// The addresses of "liveHealthURL" and "liveHealthURLs", at the top level and then inside
    /// "deployment", without repeats, keeping only absolute http or https URLs with a host: metadata
    /// is the repository's to write, and anything else handed to curl could read or write local files
    /// or pass it options. Never fails.
    static std::vector<std::string> liveHealthURLs(const Json& metadata);

    /// The command that probes one address; curl reads no configuration file of the user's.
    static std::vector<std::string> probeCommand(const std::string& address);

    const CommandEvidenceSource& commands() const { return m_commands; }

private:
    CommandEvidenceSource m_commands;
};

}  // namespace tolvarine
