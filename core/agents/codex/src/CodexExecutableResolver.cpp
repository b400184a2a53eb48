/*
 * Finds the codex executable by handing ProgramLookup the environment, the override variable, the
 * program name and a list of known locations. Both resolve and fixedPath start from the same
 * candidatePaths list.
 */
#include "codex/CodexExecutableResolver.hpp"

#include "foundation/Paths.hpp"
#include "foundation/ProgramLookup.hpp"

namespace tolvarine {

namespace {

constexpr std::string_view programName = "codex";
constexpr std::string_view overrideVariable = "TOLVARINE_CODEX_PATH";

}  // namespace

// The home directory is consulted only when no locations are given. An empty list counts as given
// and leaves no known locations, which keeps a lookup independent of the defaults.
CodexExecutableResolver::CodexExecutableResolver(std::map<std::string, std::string> environmentVariables,
                                                 std::optional<std::vector<std::string>> locations)
    : environment(std::move(environmentVariables)),
      knownLocations(locations ? std::move(*locations) : defaultKnownLocations(homeDirectory())) {}

std::vector<std::string> CodexExecutableResolver::candidatePaths() const {
    return ProgramLookup::candidatePaths(environment, overrideVariable, programName, knownLocations);
}

// Builds the candidates anew on each call, so no result is cached.
std::optional<std::string> CodexExecutableResolver::resolve() const {
    return ProgramLookup::firstExecutable(candidatePaths());
}

std::string CodexExecutableResolver::fixedPath(const std::optional<std::string>& explicitPath) const {
    return ProgramLookup::fixedPath(explicitPath, candidatePaths(), programName);
}

std::vector<std::string> CodexExecutableResolver::defaultKnownLocations(const std::string& homeDirectory) {
    return ProgramLookup::defaultKnownLocations(homeDirectory, programName);
}

}  // namespace tolvarine
