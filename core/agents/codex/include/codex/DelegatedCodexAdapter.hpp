// The workbench's handle on the Codex program outside live app-server sessions: the argument vectors of
// the one-shot command lines, and the probes that build the capability manifest.
#pragma once

#include "agentsession/AgentProbeCancelled.hpp"
#include "codex/CapabilityFeature.hpp"
#include "codex/CapabilityManifest.hpp"
#include "codex/CodexExecutableResolver.hpp"
#include "context/CapabilitySource.hpp"
#include "foundation/Dates.hpp"
#include "foundation/ProcessRunning.hpp"
#include "governance/SandboxMode.hpp"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarine {

/// Holds no mutable state: any number of threads may build commands and run probes at once.
///
/// Command vectors: element 0 is the program path, the others its arguments, each passed whole without
/// a shell; the prompt is always the last element, unchanged, preceded by "--", so that the program never
/// reads it as an option (a prompt beginning with "-") or as a subcommand (a prompt such as "help" or
/// "review"). Linux refuses to start a program with a
/// single argument of more than 131,071 bytes (MAX_ARG_STRLEN, 131,072 with the terminating NUL), so a
/// longer prompt makes the builders throw TolvarineError::commandFailed instead of returning a vector
/// that can only fail at launch; nothing else is checked.
class DelegatedCodexAdapter {
public:
    /// The largest argument Linux passes to a new program, its terminating NUL included.
    static constexpr std::size_t maximumArgumentBytes = ProcessRunning::maximumArgumentBytes;

    /// The program path is `codexPath` unchanged when given, else fixed by `resolver.fixedPath()`.
    /// `codexHome` is the agent's home folder (the user's home joined with ".codex"). `runner` runs the
    /// probes; `clock` stamps manifests and feature sources and must outlive the adapter.
    DelegatedCodexAdapter(const std::optional<std::string>& codexPath, std::filesystem::path codexHome,
                          std::shared_ptr<ProcessRunning> runner, const CodexExecutableResolver& resolver,
                          const Clock& clock);

    const std::string& codexPath() const { return m_codexPath; }
    const std::filesystem::path& codexHome() const { return m_codexHome; }
    const std::shared_ptr<ProcessRunning>& runner() const { return m_runner; }

    /// path, "exec", "--cd", folder, ["--model", model,] ["--sandbox", `sandboxArgument(sandbox)`,] "--",
    /// prompt. A present model is passed even when empty. Without a sandbox the program runs read-only,
    /// so a run that is to change the project must be given one that may write.
    std::vector<std::string> execCommand(const std::string& prompt, const std::filesystem::path& cwd,
                                         const std::optional<std::string>& model = std::nullopt,
                                         std::optional<SandboxMode> sandbox = std::nullopt) const;
    /// path, "exec", "--cd", folder, "resume", session id (or "--last"), "--", prompt. The folder goes
    /// before "resume": the program accepts "--cd" only as an option of "exec".
    std::vector<std::string> resumeCommand(const std::optional<std::string>& sessionID, const std::string& prompt,
                                           const std::filesystem::path& cwd) const;
    /// path, "cloud", "exec", "--env", environment id, "--attempts", attempts in decimal, "--", prompt.
    std::vector<std::string> cloudCommand(const std::string& environmentID, const std::string& prompt,
                                          int attempts) const;

    /// The program's "--sandbox" value for a sandbox mode: "workspace-write" for the modes that may write
    /// (full access is never handed on: such a run may still write only in the project), "read-only"
    /// for the others.
    static std::string_view sandboxArgument(SandboxMode mode);

    /// Whether the program's "exec" runs in this folder rather than refusing it with "Not inside a
    /// trusted directory": the folder or one above it (by the folder's absolute text, links not
    /// resolved) has a ".git" file or a ".git" folder holding "HEAD". False for a folder that does not
    /// exist.
    static bool isInsideGitRepository(const std::filesystem::path& folder);

    /// Why "exec" cannot be run in this project folder, checked before launch because the program would
    /// refuse it only after starting, with a message about trust that says nothing of the cause: "Codex
    /// working directory is unavailable." for a path that is not a folder, else "Codex runs only inside
    /// a git repository, and <folder> is not inside one." (the folder standardised) outside a repository;
    /// nothing when the folder will do.
    static std::optional<std::string> execFolderRefusal(const std::filesystem::path& folder);

    /// Runs the version, feature and app-server help probes concurrently while generating the protocol
    /// schemas into `generateSchemasAt` (when given; a failure there only makes the schema flag false)
    /// and checking the home folder and the project's harness. Throws AgentProbeCancelled ("The Codex
    /// capability probe was cancelled.") when `stop` was requested before or during the build: a stop
    /// ends the running commands' groups at once, starts no further command and never yields a
    /// manifest. Otherwise throws TolvarineError::missingCodexBinary before anything runs when the
    /// program path is not an executable file, and rethrows a launch failure of any of the three probes
    /// (after all of them ended).
    CapabilityManifest buildManifest(const std::filesystem::path& projectRoot,
                                     const std::optional<std::filesystem::path>& generateSchemasAt,
                                     std::stop_token stop) const;

    /// The probes below end their command at once when `stop` is requested, and then count as failed.

    /// The first line of "--version" output (standard output, then standard error) that contains
    /// "codex-cli", redacted; nothing when the program failed or printed no such line. Launch failures throw.
    std::optional<std::string> codexVersion(std::stop_token stop = {}) const;
    /// The parsed "features list" output; empty when the program failed. Launch failures throw.
    std::vector<CapabilityFeature> codexFeatures(std::stop_token stop = {}) const;
    /// Whether "app-server --help" succeeded and mentions "generate-json-schema". Launch failures throw.
    bool appServerHelp(std::stop_token stop = {}) const;
    /// Creates the folder (throwing when that fails, before anything runs), then runs "app-server
    /// generate-ts" and "app-server generate-json-schema" into it, one after the other (the second not
    /// after a stop); true when both succeeded. Launch failures throw.
    bool generateProtocolSchemas(const std::filesystem::path& at, std::stop_token stop = {}) const;

    /// One feature per line of at least three words (split at spaces and tabs): the first word is the
    /// name, the last says whether it is on (exactly "true"), the words between are the maturity. Lines
    /// with fewer words are skipped; order and repeats are kept.
    static std::vector<CapabilityFeature> parseFeatures(std::string_view text, const CapabilitySource& source);

private:
    std::vector<std::string> detectLocalStateSurfaces() const;
    static std::vector<std::string> unavailableCapabilities(const std::vector<std::string>& surfaces);
    std::vector<std::string> command(std::vector<std::string> arguments, const std::string& prompt) const;

    std::string m_codexPath;
    std::filesystem::path m_codexHome;
    std::shared_ptr<ProcessRunning> m_runner;
    const Clock* m_clock;
};

}  // namespace tolvarine
