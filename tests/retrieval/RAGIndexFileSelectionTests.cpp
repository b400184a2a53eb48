#include "retrieval/RAGIndexFileSelection.hpp"

#include "foundation/Crypto.hpp"

#include <gtest/gtest.h>

using namespace tolvarine;

TEST(RAGIndexFileSelection, NamesFilesRelativeToTheStandardisedRoot) {
    struct Case {
        std::string file, root, expected;
    };
    const Case cases[] = {
        {"/projects/demo/Sources/App/main.swift", "/projects/demo", "Sources/App/main.swift"},
        {"/projects/demo/./src/a.ts", "/projects/demo/", "src/a.ts"},
        {"/projects/demo//src//x/../a.ts", "/projects/./demo", "src/a.ts"},
        // Outside the root, or a sibling that merely shares the root's text: the last component.
        {"/elsewhere/b.ts", "/projects/demo", "b.ts"},
        {"/projects/demo-old/c.ts", "/projects/demo", "c.ts"},
        {"/projects/demo", "/projects/demo", "demo"},
        // A project at the file-system root names its files by their whole path.
        {"/etc/app/d.md", "/", "etc/app/d.md"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RAGIndexFileSelection::relativePath(c.file, c.root), c.expected) << c.file << " in " << c.root;
    }
}

TEST(RAGIndexFileSelection, SkipsBuildOutputHiddenPathsAndSecretBearingNames) {
    const SecretRedactor redactor;
    struct Case {
        std::string path;
        bool skipped;
    };
    const Case cases[] = {
        {"Sources/App/main.swift", false},
        {"build", true},
        {"Build/x.swift", false},  // the folder names are case-sensitive
        {"src/generated/api.ts", true},
        {"packages/web/node_modules/react/index.js", true},
        {"coverage", true},
        {".git/config", true},
        {"/.venv//lib/", true},
        // The agents' own guidance stays; other hidden paths go.
        {".codex", false},
        {".codex/skills", false},
        {".codex/skills/lint/SKILL.md", false},
        {".codex/skills/.cache/x", false},
        {".codex/config.toml", true},
        {".codex/skillset/x.md", true},
        {".agents", false},
        {".agents/skills/review/SKILL.md", false},
        {".agents/notes.md", true},
        {".claude", false},
        {".claude/CLAUDE.md", false},
        {".claude/rules/style.md", false},
        {".claude/settings.json", true},
        {".github/workflows/ci.yml", true},
        {".gitignore", true},
        {"docs/.notes/x.md", true},
        // Secret-bearing names, even under an admitted folder.
        {"src/tokenizer/lexer.js", true},
        {"config/.env", true},
        {".claude/skills/secret-notes/SKILL.md", true},
        {"Secrets/keys.txt", true},
        {"config/app.json", false},
    };
    for (const auto& c : cases) {
        for (bool isDirectory : {false, true}) {
            EXPECT_EQ(RAGIndexFileSelection::shouldSkip(c.path, isDirectory, redactor), c.skipped) << c.path;
        }
    }
}

TEST(RAGIndexFileSelection, TellsTheLanguageFromTheLowerCasedExtension) {
    struct Case {
        std::string file;
        std::optional<RAGIndexLanguage> expected;
    };
    using L = RAGIndexLanguage;
    const Case cases[] = {
        {"/p/README.MD", L::markdown},  {"/p/notes.markdown", L::markdown},
        {"/p/app.jsx", L::javascript},  {"/p/a.js", L::javascript},
        {"/p/a.ts", L::typescript},     {"/p/a.tsx", L::tsx},
        {"/p/a.mjs", L::mjs},           {"/p/a.py", L::python},
        {"/p/a.swift", L::swift},       {"/p/settings.jsonc", L::json},
        {"/p/a.json", L::json},         {"/p/a.yml", L::yaml},
        {"/p/a.YAML", L::yaml},         {"/p/a.toml", L::toml},
        {"/p/a.sh", L::shell},          {"/p/a.bash", L::shell},
        {"/p/a.zsh", L::shell},         {"/p/a.htm", L::html},
        {"/p/a.html", L::html},         {"/p/a.scss", L::css},
        {"/p/a.css", L::css},           {"/p/a.txt", L::text},
        {"/p/Makefile", std::nullopt},  {"/p/Dockerfile", std::nullopt},
        {"/p/script.rb", std::nullopt}, {"/p/archive.tar.gz", std::nullopt},
        {"/p/trailing.", std::nullopt}, {"/p/v1.2/notes", std::nullopt},
        {"/p/a.md.bak", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RAGIndexFileSelection::language(c.file, "ignored.txt"), c.expected) << c.file;
    }
}

TEST(RAGIndexFileSelection, HashesBytesAsTheyAre) {
    EXPECT_EQ(RAGIndexFileSelection::hash(std::string_view()).hex(),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_NE(RAGIndexFileSelection::hash("line\n"), RAGIndexFileSelection::hash("line"));
    EXPECT_NE(RAGIndexFileSelection::hash("a\r\nb"), RAGIndexFileSelection::hash("a\nb"));
    EXPECT_EQ(RAGIndexFileSelection::hash(" x ").hex(), sha256Hex(" x "));
}

TEST(RAGIndexFileSelection, RecognisesConfigurationPaths) {
    for (std::string_view path : {"package.json", "swiftlint.yml", "src/configuration/routes.ts", "package.swift",
                                  "a/b.jsonc", "c.yaml", "pyproject.toml", "wrangler.jsonc", "deploy/wrangler/x.md"}) {
        EXPECT_TRUE(RAGIndexFileSelection::isConfigurationPath(path)) << path;
    }
    for (std::string_view path : {"sources/app/main.swift", "Package.swift", "Config/x.ts", "docs/json.md"}) {
        EXPECT_FALSE(RAGIndexFileSelection::isConfigurationPath(path)) << path;
    }
}
