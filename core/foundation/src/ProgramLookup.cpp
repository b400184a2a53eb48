/*
 * Builds ordered lists of paths where a program may be and picks the first that is executable.
 * candidatePaths joins an override variable, the PATH directories and known locations, such as
 * those from defaultKnownLocations; firstExecutable or fixedPath then chooses from such a list.
 * onSearchPathOr is the shorter way, with PATH and one fallback, and serves git and gh. Order is
 * priority throughout, and the environment and home directory come in as arguments.
 */
#include "foundation/ProgramLookup.hpp"

#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"

#include <algorithm>

namespace tolvarine {

namespace {

// Size limit handed to readRegularFile for the ".npmrc".
constexpr std::size_t npmrcLimit = 1'000'000;

/// npm's global prefix as the user's ".npmrc" sets it: the last "prefix" line wins, as in npm's own
/// ini reading. Only "~/" and "${HOME}" are expanded; any other variable makes the value unusable.
std::optional<std::string> npmPrefix(const std::string& homeDirectory) {
    const auto contents = readRegularFile(appendingPathComponent(homeDirectory, ".npmrc"), npmrcLimit);
    if (!contents) return std::nullopt;
    std::optional<std::string> prefix;
    std::string_view rest(*contents);
    while (!rest.empty()) {
        const auto newline = rest.find('\n');
        const auto line = trimmed(rest.substr(0, newline));
        rest = newline == std::string_view::npos ? std::string_view{} : rest.substr(newline + 1);
        const auto equals = line.find('=');
        // The whole key must match, so "prefix = /opt/x" counts and "my-prefix=/opt/x" does not.
        if (equals == std::string::npos || trimmed(line.substr(0, equals)) != "prefix") continue;
        auto value = trimmed(line.substr(equals + 1));
        // One pair of matching quotes is taken off. The size test keeps a lone quote character
        // from being counted as both ends.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        if (startsWith(value, "~/")) {
            value = appendingPathComponent(homeDirectory, value.substr(2));
        } else if (startsWith(value, "${HOME}")) {
            // "${HOME}" is 7 characters long, so with the home directory /home/u, "${HOME}/npm"
            // becomes /home/u/npm.
            value = homeDirectory + value.substr(7);
        }
        // An unusable later line also discards a good earlier one, so the caller falls back to its
        // default instead of using a prefix that the file has overridden.
        if (value.empty() || value.front() != '/' || value.find("${") != std::string::npos) {
            prefix.reset();
            continue;
        }
        prefix = std::move(value);
    }
    return prefix;
}

}  // namespace

// The override is taken as a complete path, without the program name appended, and is ignored when
// blank. A path found twice keeps its first, higher place.
std::vector<std::string> ProgramLookup::candidatePaths(const std::map<std::string, std::string>& environment,
                                                       std::string_view overrideVariable, std::string_view programName,
                                                       const std::vector<std::string>& knownLocations) {
    std::vector<std::string> candidates;
    auto add = [&candidates](std::string path) {
        if (std::find(candidates.begin(), candidates.end(), path) == candidates.end()) {
            candidates.push_back(std::move(path));
        }
    };
    if (const auto override = environment.find(std::string(overrideVariable)); override != environment.end()) {
        if (auto path = trimmed(override->second); !path.empty()) add(std::move(path));
    }
    for (auto& path : searchPathCandidates(environment, programName)) add(std::move(path));
    for (const auto& location : knownLocations) add(location);
    return candidates;
}

// An empty piece of PATH is skipped instead of standing for the current directory: "/a::/b" gives
// candidates in /a and /b only. Without PATH the list is empty.
std::vector<std::string> ProgramLookup::searchPathCandidates(const std::map<std::string, std::string>& environment,
                                                             std::string_view programName) {
    std::vector<std::string> candidates;
    const auto searchPath = environment.find("PATH");
    if (searchPath == environment.end()) return candidates;
    std::string_view rest(searchPath->second);
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const auto piece = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
        if (piece.empty()) continue;
        auto path = appendingPathComponent(piece, programName);
        if (std::find(candidates.begin(), candidates.end(), path) == candidates.end())
            candidates.push_back(std::move(path));
    }
    return candidates;
}

// The result is in the form standardizedExistingPath gives it, so it need not equal the entry it
// came from.
std::optional<std::string> ProgramLookup::firstExecutable(const std::vector<std::string>& candidates) {
    for (const auto& candidate : candidates) {
        if (isExecutableFile(candidate)) return standardizedExistingPath(candidate);
    }
    return std::nullopt;
}

// Yields a path even when nothing executable was found: the first candidate, or the bare program
// name if there are none. An explicit path is returned unchecked, so the caller must be ready for
// a failing start.
std::string ProgramLookup::fixedPath(const std::optional<std::string>& explicitPath,
                                     const std::vector<std::string>& candidates, std::string_view programName) {
    if (explicitPath) return *explicitPath;
    if (auto resolved = firstExecutable(candidates)) return std::move(*resolved);
    if (!candidates.empty()) return candidates.front();
    return std::string(programName);
}

// The system directories come before the user's own. Without a usable npm prefix the last entry
// lies under ".npm-global" in the home directory.
std::vector<std::string> ProgramLookup::defaultKnownLocations(const std::string& homeDirectory,
                                                              std::string_view programName) {
    const auto globalPrefix = npmPrefix(homeDirectory).value_or(appendingPathComponent(homeDirectory, ".npm-global"));
    const std::string inBin = "bin/" + std::string(programName);
    return {
        appendingPathComponent("/usr/local", inBin),
        appendingPathComponent("/usr", inBin),
        appendingPathComponent(homeDirectory, ".local/" + inBin),
        appendingPathComponent(globalPrefix, inBin),
    };
}

// The fallback is tested last, like any candidate, and is returned unchanged if nothing in the
// list is executable.
std::string ProgramLookup::onSearchPathOr(const std::map<std::string, std::string>& environment,
                                          std::string_view programName, const std::string& fallback) {
    auto candidates = searchPathCandidates(environment, programName);
    candidates.push_back(fallback);
    return firstExecutable(candidates).value_or(fallback);
}

std::string ProgramLookup::gitPath(const std::map<std::string, std::string>& environment) {
    return onSearchPathOr(environment, "git", "/usr/bin/git");
}

std::string ProgramLookup::gitHubCLIPath(const std::map<std::string, std::string>& environment) {
    return onSearchPathOr(environment, "gh", "/usr/bin/gh");
}

}  // namespace tolvarine
