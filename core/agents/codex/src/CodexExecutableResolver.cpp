#include "codex/CodexExecutableResolver.hpp"

#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace tolvarine {

namespace {

constexpr std::size_t npmrcLimit = 1'000'000;

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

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
        if (equals == std::string::npos || trimmed(line.substr(0, equals)) != "prefix") continue;
        auto value = trimmed(line.substr(equals + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        if (startsWith(value, "~/")) {
            value = appendingPathComponent(homeDirectory, value.substr(2));
        } else if (startsWith(value, "${HOME}")) {
            value = homeDirectory + value.substr(7);
        }
        if (value.empty() || value.front() != '/' || value.find("${") != std::string::npos) {
            prefix.reset();
            continue;
        }
        prefix = std::move(value);
    }
    return prefix;
}

}  // namespace

CodexExecutableResolver::CodexExecutableResolver(std::map<std::string, std::string> environmentVariables,
                                                 std::optional<std::vector<std::string>> locations)
    : environment(std::move(environmentVariables)),
      knownLocations(locations ? std::move(*locations) : defaultKnownLocations(homeDirectory())) {}

std::vector<std::string> CodexExecutableResolver::candidatePaths() const {
    std::vector<std::string> candidates;
    auto add = [&candidates](std::string path) {
        if (std::find(candidates.begin(), candidates.end(), path) == candidates.end()) {
            candidates.push_back(std::move(path));
        }
    };
    if (const auto override = environment.find("TOLVARINE_CODEX_PATH"); override != environment.end()) {
        if (auto path = trimmed(override->second); !path.empty()) add(std::move(path));
    }
    if (const auto searchPath = environment.find("PATH"); searchPath != environment.end()) {
        std::string_view rest(searchPath->second);
        while (!rest.empty()) {
            const auto colon = rest.find(':');
            const auto piece = rest.substr(0, colon);
            rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
            if (!piece.empty()) add(appendingPathComponent(piece, "codex"));
        }
    }
    for (const auto& location : knownLocations) add(location);
    return candidates;
}

std::optional<std::string> CodexExecutableResolver::resolve() const {
    for (const auto& candidate : candidatePaths()) {
        if (!isExecutableFile(candidate)) continue;
        auto standardized = standardizedPath(candidate);
        std::error_code error;
        if (std::filesystem::equivalent(candidate, standardized, error) && !error) return standardized;
        // "link/../codex" names a file beside the link's target; the lexical form would name another one.
        auto absolute = std::filesystem::absolute(candidate, error);
        return error ? candidate : absolute.string();
    }
    return std::nullopt;
}

std::string CodexExecutableResolver::fixedPath(const std::optional<std::string>& explicitPath) const {
    if (explicitPath) return *explicitPath;
    if (auto resolved = resolve()) return std::move(*resolved);
    auto candidates = candidatePaths();
    if (!candidates.empty()) return std::move(candidates.front());
    return "codex";
}

std::vector<std::string> CodexExecutableResolver::defaultKnownLocations(const std::string& homeDirectory) {
    const auto globalPrefix = npmPrefix(homeDirectory).value_or(appendingPathComponent(homeDirectory, ".npm-global"));
    return {
        "/usr/local/bin/codex",
        "/usr/bin/codex",
        appendingPathComponent(homeDirectory, ".local/bin/codex"),
        appendingPathComponent(globalPrefix, "bin/codex"),
    };
}

}  // namespace tolvarine
