// Policy evaluation of a 100-rule project policy over 80,000 generated repository paths, and the path
// matcher on patterns that make backtracking matchers explode.
#include "governance/LocalPolicyEngine.hpp"
#include "governance/PathGlob.hpp"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

namespace {

using namespace tolvarine;

// Paths shaped like a large mixed-language monorepo: packages, apps, docs, tests and vendored code,
// two to eight levels deep. No secret-bearing names, so every path reaches the project rules.
std::vector<std::string> repositoryPaths(std::size_t count) {
    const std::vector<std::string> roots{"src",  "Sources", "Tests", "docs",          "scripts", "packages",
                                         "apps", "vendor",  "tools", "build-support", "assets",  "config"};
    const std::vector<std::string> folders{
        "core",    "ui",        "network", "storage", "models", "views",   "internal", "generated", "fixtures",
        "api",     "client",    "server",  "common",  "utils",  "widgets", "layout",   "parser",    "render",
        "reports", "billing",   "search",  "index",   "cache",  "auth2",   "events",   "queue",     "workers",
        "legacy",  "migration", "i18n",    "themes",  "icons",  "images",  "schemas",  "proto",     "bench"};
    const std::vector<std::string> stems{
        "main",       "Module",  "helpers",  "ViewController", "index",       "README", "package", "Service",
        "store",      "reducer", "types",    "schema",         "AppDelegate", "router", "client",  "server",
        "test_utils", "config",  "Makefile", "build",          "lint",        "format", "release", "changelog"};
    const std::vector<std::string> extensions{".swift", ".cpp", ".hpp", ".h",     ".c",    ".ts",  ".tsx",  ".js",
                                              ".py",    ".go",  ".rs",  ".md",    ".json", ".yml", ".lock", ".png",
                                              ".svg",   ".sh",  ".txt", ".proto", ".sql",  ".css", ".html", ""};
    std::mt19937 random(80000);
    std::vector<std::string> paths;
    paths.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::string path = roots[random() % roots.size()];
        if (path == "packages" || path == "apps") path += "/pkg-" + std::to_string(random() % 60);
        const auto depth = 1 + random() % 6;
        for (std::size_t level = 0; level < depth; ++level) path += "/" + folders[random() % folders.size()];
        path += "/" + stems[random() % stems.size()] + std::to_string(random() % 100) +
                extensions[random() % extensions.size()];
        paths.push_back(std::move(path));
    }
    return paths;
}

// One hundred deny and approval rules on writes, with patterns of the kinds projects write. Only a few
// match any path, so most evaluations try every pattern against every path.
PolicyLoadResult hundredRules() {
    const std::vector<std::string> patternPool{
        "vendor/**/*.lock",
        "**/generated/**/*.pb.go",
        "docs/*.md",
        "Sources/*/internal/*.swift",
        "packages/*/src/**/*.rs",
        "apps/*/config/*.yml",
        "**/fixtures/**/*.bin",
        "scripts/release?.sh",
        "config/**/prod*.json",
        "**/migration/**/*.sql",
        "tools/**/Makefile",
        "assets/**/*.psd",
        "src/legacy/**",
        "**/*.xcodeproj/**",
        "Tests/**/snapshots/*.png",
        "build-support/*/ci.yml",
        "**/proto/**/*.proto.bak",
        "apps/pkg-7/**",
        "src/core/*/main?.cpp",
        "packages/pkg-1?/api/**",
    };
    ProjectPolicyDocument document{1, {}};
    for (int i = 0; i < 100; ++i) {
        std::vector<std::string> patterns;
        for (int p = 0; p <= i % 3; ++p) {
            auto pattern = patternPool[(i * 7 + p * 3) % patternPool.size()];
            // Vary literals so rules differ while keeping realistic shapes.
            if (i >= 20) pattern += std::to_string(i);
            patterns.push_back(pattern);
        }
        document.rules.push_back(PolicyRule::make("rule-" + std::to_string(i),
                                                  i % 4 == 0 ? PolicyEffect::deny : PolicyEffect::requireApproval,
                                                  {PolicyAction::localWrite, PolicyAction::commandExecute}, patterns,
                                                  {}, {}, {}, "Project rule " + std::to_string(i) + "."));
    }
    return {std::move(document), std::string(64, 'a'), std::nullopt};
}

const std::vector<std::string>& paths() {
    static const auto generated = repositoryPaths(80'000);
    return generated;
}

// One write that touches all 80,000 paths: 100 rules x 80,000 paths in a single evaluation.
void EvaluateHundredRulesOverAllPathsAtOnce(benchmark::State& state) {
    const LocalPolicyEngine engine{};
    const auto policy = hundredRules();
    const auto context = PolicyContext::make(PolicyAction::localWrite, AgentRole::implementer, paths());
    for (auto _ : state) {
        auto decision = engine.evaluate(context, policy);
        benchmark::DoNotOptimize(decision);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(paths().size()));
}
BENCHMARK(EvaluateHundredRulesOverAllPathsAtOnce)->Unit(benchmark::kMillisecond);

// 80,000 separate decisions, one path each: the whole cost per decision (secret-path check, rules,
// redaction of the explanation, fingerprint).
void EvaluateHundredRulesPathByPath(benchmark::State& state) {
    const LocalPolicyEngine engine{};
    const auto policy = hundredRules();
    std::vector<PolicyContext> contexts;
    contexts.reserve(paths().size());
    for (const auto& path : paths())
        contexts.push_back(PolicyContext::make(PolicyAction::localWrite, std::nullopt, {path}));
    for (auto _ : state) {
        std::size_t denied = 0;
        for (const auto& context : contexts) denied += engine.evaluate(context, policy).effect == PolicyEffect::deny;
        benchmark::DoNotOptimize(denied);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(contexts.size()));
}
BENCHMARK(EvaluateHundredRulesPathByPath)->Unit(benchmark::kMillisecond);

// The matcher alone: every pattern of the 100 rules against every path.
void MatchRulePatternsAgainstAllPaths(benchmark::State& state) {
    const auto policy = hundredRules();
    std::vector<PathGlob> globs;
    for (const auto& rule : policy.document->rules) {
        for (const auto& pattern : rule.pathPatterns) globs.emplace_back(pattern);
    }
    for (auto _ : state) {
        std::size_t matches = 0;
        for (const auto& glob : globs) {
            for (const auto& path : paths()) matches += glob.matches(path);
        }
        benchmark::DoNotOptimize(matches);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(globs.size() * paths().size()));
}
BENCHMARK(MatchRulePatternsAgainstAllPaths)->Unit(benchmark::kMillisecond);

// "**a**a**a...**b*" against "aaaa...": exponential for a backtracking matcher, linear here. (The
// trailing "*" keeps the quick suffix check from refusing the path before the automaton runs.)
void MatchBacktrackingPattern(benchmark::State& state) {
    std::string pattern;
    for (int i = 0; i < 30; ++i) pattern += "**a";
    pattern += "**b*";
    const PathGlob glob(pattern);
    const std::string path(static_cast<std::size_t>(state.range(0)), 'a');
    for (auto _ : state) benchmark::DoNotOptimize(glob.matches(path));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(MatchBacktrackingPattern)->Arg(1'000)->Arg(64'000);

// The same with more than 64 tokens, so state sets span several machine words.
void MatchLongBacktrackingPattern(benchmark::State& state) {
    std::string pattern;
    for (int i = 0; i < 100; ++i) pattern += "**a";
    pattern += "**b*";
    const PathGlob glob(pattern);
    const std::string path(static_cast<std::size_t>(state.range(0)), 'a');
    for (auto _ : state) benchmark::DoNotOptimize(glob.matches(path));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(MatchLongBacktrackingPattern)->Arg(64'000);

}  // namespace
