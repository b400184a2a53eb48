/*
 * Asks the Codex command-line program what it offers and builds the argument vectors used to
 * launch it. The executable path is resolved once at construction, and every command starts from
 * it. buildManifest ties the probes together: three run on threads of their own while the calling
 * thread generates schemas and looks at the disk, and their results are read only after all have
 * ended. A command that runs but fails gives an empty or false result, so one missing feature does
 * not cost the whole manifest. The command builders start nothing; they only return vectors.
 */
#include "codex/DelegatedCodexAdapter.hpp"

#include "agentsession/AgentProbeCancelled.hpp"
#include "foundation/HarnessAdapter.hpp"
#include "foundation/Paths.hpp"
#include "foundation/SecretRedactor.hpp"
#include "foundation/TolvarineError.hpp"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <future>
#include <utility>

namespace tolvarine {

namespace {

// The program sets no bound of its own; a hung probe would otherwise hold the capability refresh forever.
constexpr double probeTimeoutSeconds = 60;
// Applies to each of the two generator commands separately, so together they may take up to 600
// seconds.
constexpr double schemaTimeoutSeconds = 300;
// The feature listing of current versions is already over half the default cap; it is kept whole.
constexpr std::int64_t featureListingOutputLimit = 1'000'000;

// Looked up directly under the Codex home. unavailableCapabilities searches the detected names for
// "hooks.json" and "automations", so dropping either here would make it report that one as absent
// every time.
constexpr std::string_view localStateSurfaceNames[] = {
    "config.toml", "skills", "plugins", "automations", "memories", "sessions", "browser", "computer-use", "hooks.json",
};

ProcessRunOptions probeOptions(double timeoutSeconds,
                               std::int64_t outputLimit = ProcessRunOptions::defaultOutputLimit) {
    ProcessRunOptions options;
    options.timeoutSeconds = timeoutSeconds;
    options.outputLimit = outputLimit;
    return options;
}

// The visitor returns true to go on and false to stop. Lines are views into `text`, which must
// outlive the walk; "a\n\nb" visits "a" and "b".
template <typename Visit>
void forEachNonEmptyLine(std::string_view text, Visit visit) {
    while (!text.empty()) {
        const auto newline = text.find('\n');
        // Without a line feed the count is npos, which takes the whole rest as the last line.
        const auto line = text.substr(0, newline);
        text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
        if (!line.empty() && !visit(line)) return;
    }
}

bool contains(const std::vector<std::string>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

// The clock is kept as a pointer, so it must outlive the adapter; the resolver is used only during
// construction.
DelegatedCodexAdapter::DelegatedCodexAdapter(const std::optional<std::string>& codexPath,
                                             std::filesystem::path codexHome, std::shared_ptr<ProcessRunning> runner,
                                             const CodexExecutableResolver& resolver, const Clock& clock)
    : m_codexPath(resolver.fixedPath(codexPath)),
      m_codexHome(std::move(codexHome)),
      m_runner(std::move(runner)),
      m_clock(&clock) {
    assert(m_runner != nullptr);
}

std::vector<std::string> DelegatedCodexAdapter::command(std::vector<std::string> arguments,
                                                        const std::string& prompt) const {
    // A prompt of exactly the maximum is already refused: Linux counts the terminating zero byte,
    // which size() leaves out.
    if (prompt.size() >= maximumArgumentBytes) {
        throw TolvarineError::commandFailed("The prompt is too long to pass to Codex as one command-line argument (" +
                                            std::to_string(prompt.size()) + " bytes; Linux allows at most " +
                                            std::to_string(maximumArgumentBytes - 1) + ").");
    }
    std::vector<std::string> vector;
    // Three more than the arguments: the executable, the "--" and the prompt.
    vector.reserve(arguments.size() + 3);
    vector.push_back(m_codexPath);
    for (auto& argument : arguments) vector.push_back(std::move(argument));
    // Ends option parsing, so a prompt that begins with a dash is taken as text and not as a flag.
    vector.emplace_back("--");
    vector.push_back(prompt);
    return vector;
}

// An absent model or sandbox adds no flag at all. With model "m", folder /w and readOnly the
// result is: path, exec, --cd, /w, --model, m, --sandbox, read-only, --, prompt.
std::vector<std::string> DelegatedCodexAdapter::execCommand(const std::string& prompt, const std::filesystem::path& cwd,
                                                            const std::optional<std::string>& model,
                                                            std::optional<SandboxMode> sandbox) const {
    std::vector<std::string> arguments{"exec", "--cd", cwd.string()};
    if (model) {
        arguments.emplace_back("--model");
        arguments.push_back(*model);
    }
    if (sandbox) {
        arguments.emplace_back("--sandbox");
        arguments.emplace_back(sandboxArgument(*sandbox));
    }
    return command(std::move(arguments), prompt);
}

std::string_view DelegatedCodexAdapter::sandboxArgument(SandboxMode mode) {
    switch (mode) {
        case SandboxMode::workspaceWrite:
        // Full access is never passed on; it is narrowed to writing in the workspace.
        case SandboxMode::dangerFullAccess:
            return "workspace-write";
        case SandboxMode::readOnly:
        // Leaves the switch for the most restrictive answer, which a value outside the enumeration
        // would also get.
        case SandboxMode::externalSandbox:
            break;
    }
    return "read-only";
}

bool DelegatedCodexAdapter::isInsideGitRepository(const std::filesystem::path& folder) {
    if (!isDirectory(folder)) return false;
    // Walked by the folder's text, as the program walks it: a link to a folder inside a repository is
    // not inside one for the program.
    std::filesystem::path current = standardizedPath(folder.string());
    // Checks the folder itself first, then each parent: /a/b, /a and finally /.
    for (;;) {
        const auto dotGit = current / ".git";
        // A linked worktree or submodule has a ".git" file; an empty ".git" folder is no repository.
        if (isRegularFile(dotGit) || pathExists(dotGit / "HEAD")) return true;
        // Tested after the check, so the root is examined too. The parent of "/" is "/" again, and
        // without this exit the loop would never end.
        if (!current.has_relative_path()) return false;
        current = current.parent_path();
    }
}

// Returns the reason the folder cannot be used, or nothing when exec may run there.
std::optional<std::string> DelegatedCodexAdapter::execFolderRefusal(const std::filesystem::path& folder) {
    if (!isDirectory(folder)) return "Codex working directory is unavailable.";
    const auto standardized = standardizedExistingPath(folder.string());
    if (!isInsideGitRepository(standardized))
        return "Codex runs only inside a git repository, and " + standardized + " is not inside one.";
    return std::nullopt;
}

std::vector<std::string> DelegatedCodexAdapter::resumeCommand(const std::optional<std::string>& sessionID,
                                                              const std::string& prompt,
                                                              const std::filesystem::path& cwd) const {
    // "--last" takes the place of the session ID only when none is given; an ID that is present
    // but empty is passed as it is.
    return command({"exec", "--cd", cwd.string(), "resume", sessionID.value_or("--last")}, prompt);
}

std::vector<std::string> DelegatedCodexAdapter::cloudCommand(const std::string& environmentID,
                                                             const std::string& prompt, int attempts) const {
    return command({"cloud", "exec", "--env", environmentID, "--attempts", std::to_string(attempts)}, prompt);
}

// Yields the whole first line that mentions "codex-cli", not just the number. Standard output
// comes first in the joined text, so a match there wins over one in standard error.
std::optional<std::string> DelegatedCodexAdapter::codexVersion(std::stop_token stop) const {
    const auto result =
        m_runner->run(m_codexPath, {"--version"}, std::nullopt, probeOptions(probeTimeoutSeconds), std::move(stop));
    if (!result.succeeded()) return std::nullopt;
    // A line break between the two streams, so that unterminated output cannot merge into the version line.
    const auto output = result.stdout + "\n" + result.stderr;
    std::optional<std::string> version;
    forEachNonEmptyLine(output, [&version](std::string_view line) {
        if (line.find("codex-cli") == std::string_view::npos) return true;
        version = SecretRedactor{}.redact(line).text;
        return false;
    });
    return version;
}

std::vector<CapabilityFeature> DelegatedCodexAdapter::codexFeatures(std::stop_token stop) const {
    const auto result = m_runner->run(m_codexPath, {"features", "list"}, std::nullopt,
                                      probeOptions(probeTimeoutSeconds, featureListingOutputLimit), std::move(stop));
    // Callers cannot tell a failed listing from one without features; both are empty.
    if (!result.succeeded()) return {};
    std::string_view listing(result.stdout);
    if (listing.ends_with(ProcessResult::truncatedMarker)) {
        // The last kept line is cut short: its last word is not the program's flag.
        listing.remove_suffix(ProcessResult::truncatedMarker.size());
        const auto lastNewline = listing.rfind('\n');
        // "a x true\nb y tr" keeps only "a x true"; a single cut line leaves nothing.
        listing = lastNewline == std::string_view::npos ? std::string_view{} : listing.substr(0, lastNewline);
    }
    CapabilitySource source;
    source.label = "codex features list";
    source.command = m_codexPath + " features list";
    // Read once after the command has ended, then copied into every feature, so all of one listing
    // share the same time.
    source.collectedAt = m_clock->now();
    source.trustTier = TrustTier::gitDiffOrRuntime;
    return parseFeatures(listing, source);
}

bool DelegatedCodexAdapter::appServerHelp(std::stop_token stop) const {
    const auto result = m_runner->run(m_codexPath, {"app-server", "--help"}, std::nullopt,
                                      probeOptions(probeTimeoutSeconds), std::move(stop));
    // Success alone is not enough: the help text must also name the schema generator.
    return result.succeeded() && result.stdout.find("generate-json-schema") != std::string::npos;
}

// Both generators write into the same folder, and output of one stays there when the other fails.
// A folder that cannot be created throws, which buildManifest turns into false.
bool DelegatedCodexAdapter::generateProtocolSchemas(const std::filesystem::path& at, std::stop_token stop) const {
    std::filesystem::create_directories(at);
    const auto folder = at.string();
    const auto options = probeOptions(schemaTimeoutSeconds);
    const bool typeScript =
        m_runner->run(m_codexPath, {"app-server", "generate-ts", "--out", folder}, std::nullopt, options, stop)
            .succeeded();
    // The second command still runs after the first failed, but not once the caller has stopped.
    if (stop.stop_requested()) return false;
    const bool jsonSchema =
        m_runner->run(m_codexPath, {"app-server", "generate-json-schema", "--out", folder}, std::nullopt, options, stop)
            .succeeded();
    return typeScript && jsonSchema;
}

std::vector<CapabilityFeature> DelegatedCodexAdapter::parseFeatures(std::string_view text,
                                                                    const CapabilitySource& source) {
    std::vector<CapabilityFeature> features;
    forEachNonEmptyLine(text, [&](std::string_view line) {
        std::vector<std::string_view> pieces;
        std::size_t position = 0;
        while (position < line.size()) {
            const auto start = line.find_first_not_of(" \t", position);
            if (start == std::string_view::npos) break;
            // At the end of the line the search gives npos; min brings it back to the line's
            // length.
            const auto end = std::min(line.find_first_of(" \t", start), line.size());
            pieces.push_back(line.substr(start, end - start));
            position = end;
        }
        // A feature needs a name, at least one word of maturity and a flag; shorter lines are
        // skipped.
        if (pieces.size() < 3) return true;
        CapabilityFeature feature;
        feature.name = std::string(pieces.front());
        // Everything between the first and last word is maturity. "foo under development true"
        // gives name "foo", maturity "under development" and enabled true.
        for (std::size_t index = 1; index + 1 < pieces.size(); ++index) {
            if (index > 1) feature.maturity.push_back(' ');
            feature.maturity.append(pieces[index]);
        }
        // Only the exact word "true" enables a feature; any other last word counts as disabled.
        feature.enabled = pieces.back() == "true";
        feature.source = source;
        features.push_back(std::move(feature));
        return true;
    });
    return features;
}

std::vector<std::string> DelegatedCodexAdapter::detectLocalStateSurfaces() const {
    std::vector<std::string> surfaces;
    for (auto name : localStateSurfaceNames) {
        // Existence is enough, whether file or folder; the contents are not read. Results keep the
        // order of the table.
        if (pathExists(m_codexHome / name)) surfaces.emplace_back(name);
    }
    return surfaces;
}

std::vector<std::string> DelegatedCodexAdapter::unavailableCapabilities(const std::vector<std::string>& surfaces) {
    std::vector<std::string> unavailable;
    if (!contains(surfaces, "hooks.json")) {
        unavailable.emplace_back("User-level hooks file not present; inline config or plugin hooks may still exist.");
    }
    if (!contains(surfaces, "automations")) unavailable.emplace_back("Codex automations directory not detected.");
    return unavailable;
}

CapabilityManifest DelegatedCodexAdapter::buildManifest(const std::filesystem::path& projectRoot,
                                                        const std::optional<std::filesystem::path>& generateSchemasAt,
                                                        std::stop_token stop) const {
    if (stop.stop_requested()) throw AgentProbeCancelled("Codex");
    // Checked before any thread starts, so a missing program gives one clear error instead of
    // several failed probes.
    if (!isExecutableFile(m_codexPath)) throw TolvarineError::missingCodexBinary(m_codexPath);

    // Futures from std::async wait for their task when destroyed, so an early throw below still lets
    // every probe end before this function returns.
    auto version = std::async(std::launch::async, [this, stop] { return codexVersion(stop); });
    // The async policy forces a thread per probe; a deferred task would run only when waited for.
    // The runner must therefore accept overlapping calls, up to four when schemas are generated as
    // well.
    auto features = std::async(std::launch::async, [this, stop] { return codexFeatures(stop); });
    auto help = std::async(std::launch::async, [this, stop] { return appServerHelp(stop); });

    CapabilityManifest manifest;
    manifest.codexPath = m_codexPath;
    if (generateSchemasAt) {
        // Schemas are an optional extra, so an exception here only marks them as not generated.
        try {
            manifest.appServerSchemaGenerated = generateProtocolSchemas(*generateSchemasAt, stop);
        } catch (const std::exception&) {
            manifest.appServerSchemaGenerated = false;
        }
    }
    manifest.localStateSurfaces = detectLocalStateSurfaces();
    // Only the project itself: no shared governance folders are installed on Linux machines.
    manifest.harness = HarnessAdapter{}.detect(projectRoot.string());
    manifest.unavailable = unavailableCapabilities(manifest.localStateSurfaces);

    // A stopped probe only looks failed: the build is judged once every probe has ended, and a stop at
    // any point before that drops the whole manifest (and any launch failure) as cancelled.
    version.wait();
    features.wait();
    help.wait();
    if (stop.stop_requested()) throw AgentProbeCancelled("Codex");

    // get() rethrows what a probe threw, so a failure to launch ends the build here when no stop
    // was requested.
    manifest.codexVersion = version.get();
    manifest.appServerAvailable = help.get();
    manifest.features = features.get();
    manifest.generatedAt = m_clock->now();
    return manifest;
}

}  // namespace tolvarine
