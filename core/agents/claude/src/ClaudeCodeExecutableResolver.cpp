/*
 * Works out where the `claude` program may lie and picks one that can be run. The environment, an
 * override variable and a list of known locations go to ProgramLookup, which does the search. The
 * inputs are fixed at construction, so resolve() works from the same environment and locations on
 * each call.
 */
#include "claude/ClaudeCodeExecutableResolver.hpp"

#include "foundation/Paths.hpp"
#include "foundation/ProgramLookup.hpp"

namespace tolvarine {

namespace {

constexpr std::string_view programName = "claude";
constexpr std::string_view overrideVariable = "TOLVARINE_CLAUDE_PATH";

}  // namespace

// Without `locations` the defaults for the home directory apply. A list that is given but empty
// stays empty.
ClaudeCodeExecutableResolver::ClaudeCodeExecutableResolver(std::map<std::string, std::string> environmentVariables,
                                                           std::optional<std::vector<std::string>> locations)
    : environment(std::move(environmentVariables)),
      knownLocations(locations ? std::move(*locations) : defaultKnownLocations(homeDirectory())) {}

std::vector<std::string> ClaudeCodeExecutableResolver::candidatePaths() const {
    return ProgramLookup::candidatePaths(environment, overrideVariable, programName, knownLocations);
}

std::optional<std::string> ClaudeCodeExecutableResolver::resolve() const {
    return ProgramLookup::firstExecutable(candidatePaths());
}

std::vector<std::string> ClaudeCodeExecutableResolver::defaultKnownLocations(const std::string& homeDirectory) {
    return ProgramLookup::defaultKnownLocations(homeDirectory, programName);
}

}  // namespace tolvarine
