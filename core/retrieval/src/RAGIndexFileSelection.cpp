/*
 * Decides which paths the retrieval index takes in and how a file is labelled. A file's path is
 * reduced to its part below the root, the skip test judges that relative form, and the language
 * comes from the extension alone. The skip test needs the relative form because its exceptions for
 * hidden folders match from the first character of the path.
 */
#include "retrieval/RAGIndexFileSelection.hpp"

#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"

#include <algorithm>
#include <utility>

namespace tolvarine {

namespace {

// The agents' own guidance inside their hidden folders stays in the index.
bool isAdmittedHiddenPath(std::string_view path) {
    // These match as whole paths only: .claude itself passes, while .claude/settings.json does
    // not.
    for (std::string_view exact : {".agents", ".claude", ".codex", ".claude/CLAUDE.md"}) {
        if (path == exact) return true;
    }
    for (std::string_view folder : {".agents/skills", ".claude/rules", ".claude/skills", ".codex/skills"}) {
        // The slash check keeps lookalikes out: .claude/skills/a.md passes,
        // .claude/skills-old/a.md does not.
        if (path == folder || (path.starts_with(folder) && path.substr(folder.size()).starts_with('/'))) return true;
    }
    return false;
}

// Keys are lower case and carry no dot, because language() looks them up in that form.
constexpr std::pair<std::string_view, RAGIndexLanguage> languageByExtension[] = {
    {"swift", RAGIndexLanguage::swift},       {"js", RAGIndexLanguage::javascript},
    {"jsx", RAGIndexLanguage::javascript},    {"ts", RAGIndexLanguage::typescript},
    {"tsx", RAGIndexLanguage::tsx},           {"mjs", RAGIndexLanguage::mjs},
    {"py", RAGIndexLanguage::python},         {"md", RAGIndexLanguage::markdown},
    {"markdown", RAGIndexLanguage::markdown}, {"json", RAGIndexLanguage::json},
    {"jsonc", RAGIndexLanguage::json},        {"yaml", RAGIndexLanguage::yaml},
    {"yml", RAGIndexLanguage::yaml},          {"toml", RAGIndexLanguage::toml},
    {"sh", RAGIndexLanguage::shell},          {"bash", RAGIndexLanguage::shell},
    {"zsh", RAGIndexLanguage::shell},         {"html", RAGIndexLanguage::html},
    {"htm", RAGIndexLanguage::html},          {"css", RAGIndexLanguage::css},
    {"scss", RAGIndexLanguage::css},          {"txt", RAGIndexLanguage::text},
};

}  // namespace

std::string RAGIndexFileSelection::relativePath(std::string_view file, std::string_view root) {
    // Both sides are standardized before the comparison, so two spellings of one folder still
    // match. A file outside the root is reduced to its bare name.
    const std::string filePath = standardizedPath(file);
    if (const auto below = pathBelow(filePath, standardizedPath(root))) return std::string(*below);
    return lastPathComponent(filePath);
}

bool RAGIndexFileSelection::shouldSkip(std::string_view relativePath, bool /*isDirectory*/,
                                       const SecretRedactor& redactor) {
    bool hidden = false;
    std::string_view rest = relativePath;
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const auto component = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (component.empty()) continue;
        // Every component is tested, the last one included, and a skipped name wins even inside an
        // admitted hidden folder.
        if (std::find(skippedFolderNames.begin(), skippedFolderNames.end(), component) != skippedFolderNames.end()) {
            return true;
        }
        hidden = hidden || component.front() == '.';
    }
    // One dot-led component anywhere hides the path, and the exceptions look at the whole path:
    // .agents/skills/x.md stays, src/.agents/skills/x.md is skipped.
    if (hidden && !isAdmittedHiddenPath(relativePath)) return true;
    return redactor.status(relativePath) == RedactionStatus::blocked;
}

std::optional<RAGIndexLanguage> RAGIndexFileSelection::language(std::string_view file,
                                                                std::string_view /*relativePath*/) {
    const std::string name = lastPathComponent(file);
    const auto dot = name.rfind('.');
    // The last dot counts, so a.test.TS gives "ts" and is TypeScript, while Makefile has no dot
    // and no language.
    if (dot == std::string::npos) return std::nullopt;
    const std::string extension = lowercased(std::string_view(name).substr(dot + 1));
    for (const auto& [candidate, language] : languageByExtension) {
        if (candidate == extension) return language;
    }
    return std::nullopt;
}

RAGDigest RAGIndexFileSelection::hash(std::span<const std::uint8_t> bytes) {
    return RAGDigest::of(bytes);
}

RAGDigest RAGIndexFileSelection::hash(std::string_view bytes) {
    return RAGDigest::of(bytes);
}

bool RAGIndexFileSelection::isConfigurationPath(std::string_view path) {
    // Suffixes are compared case-sensitively, so Package.swift matches only if the caller passes
    // the path in lower case.
    for (std::string_view suffix : {".json", ".jsonc", ".yaml", ".yml", ".toml", "package.swift"}) {
        if (path.ends_with(suffix)) return true;
    }
    return contains(path, "config") || contains(path, "wrangler");
}

}  // namespace tolvarine
