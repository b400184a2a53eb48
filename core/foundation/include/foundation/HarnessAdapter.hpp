// Finds the delivery harness of a project (in the project, else in shared governance folders) by fixed
// relative paths, and builds the command lines that run its scripts. Never reads or runs the files.
#pragma once

#include "foundation/HarnessManifest.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarine {

struct HarnessAdapter {
    /// Folders searched, in order, after the project folder.
    std::vector<std::string> sharedHarnessRoots;

    /// The manifest of the first of the project folder and the shared roots that has the skill file or
    /// the verification script; else a manifest with no harness and the project's default commands.
    HarnessManifest detect(std::string_view in) const;

    /// The manifest of one folder: each harness file's path when something exists there.
    HarnessManifest manifestIfPresent(std::string_view at) const;

    /// "swift test" with a Package.swift; else "npm test", "npm run check" with a package.json; else
    /// "git status --short".
    std::vector<std::string> defaultVerificationCommands(std::string_view in) const;

    /// "node", the script, "--title", title, "--summary", summary; nothing without the script.
    std::optional<std::vector<std::string>> taskContractCommand(std::string_view title, std::string_view summary,
                                                                const HarnessManifest& harness) const;

    /// "node", the script, then "--run" or "--json"; nothing without the script.
    std::optional<std::vector<std::string>> verificationCommand(bool run, const HarnessManifest& harness) const;

    friend bool operator==(const HarnessAdapter&, const HarnessAdapter&) = default;
};

}  // namespace tolvarine
