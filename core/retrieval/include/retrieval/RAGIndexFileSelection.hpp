// Which files of a project the index looks at, under which name, in which language, and how their
// bytes are fingerprinted. Pure rules of a path and its bytes: the index build's walk asks them for
// every entry it meets.
#pragma once

#include "foundation/SecretRedactor.hpp"
#include "retrieval/RAGDigest.hpp"
#include "retrieval/RAGIndexLanguage.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tolvarine {

struct RAGIndexFileSelection {
    RAGIndexFileSelection() = delete;

    /// Build output, dependency and tool folders; compared exactly, case-sensitive, with every
    /// component of a relative path (so also a file of that name).
    static constexpr std::array<std::string_view, 14> skippedFolderNames{
        ".git",      ".build", "node_modules", ".next", "dist",   "build",    "DerivedData",
        ".wrangler", "Pods",   ".venv",        "venv",  "vendor", "coverage", "generated"};

    /// The project-relative name of a file: both paths are standardised (".", ".." and repeated
    /// separators removed, symbolic links not resolved); the file's path after the root's path and
    /// one "/" when it lies under the root, else the file's last path component.
    static std::string relativePath(std::string_view file, std::string_view root);

    /// Whether an entry is left out of the index, decided on its project-relative path alone (never on
    /// the absolute path, so a project kept under a folder named like a secret is indexed): any
    /// component among the skipped folder names; any hidden component unless the whole path is an
    /// agent folder (".agents", ".claude", ".codex"), lies under one of their skill or rule folders
    /// (".agents/skills", ".claude/rules", ".claude/skills", ".codex/skills") or is
    /// ".claude/CLAUDE.md"; else exactly when the redactor blocks the path. The same answer for a
    /// folder and a file; the walk does not descend into a skipped folder.
    static bool shouldSkip(std::string_view relativePath, bool isDirectory, const SecretRedactor& redactor);

    /// The language of a file from the lower-cased extension of the file location's last component
    /// (the text after its last "."); nothing, so not indexed, for any other extension or none.
    static std::optional<RAGIndexLanguage> language(std::string_view file, std::string_view relativePath);

    /// The content hash of a file, a chunk or a digest's input: the SHA-256 of the bytes as they are.
    static RAGDigest hash(std::span<const std::uint8_t> bytes);
    static RAGDigest hash(std::string_view bytes);

    /// A plain, case-sensitive test (callers pass the lower-cased path): ends with ".json", ".jsonc",
    /// ".yaml", ".yml", ".toml" or "package.swift", or contains "config" or "wrangler".
    static bool isConfigurationPath(std::string_view path);
};

}  // namespace tolvarine
