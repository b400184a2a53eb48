/*
 * Looks for a harness, meaning a fixed set of skill and script files, and builds the commands that
 * use it. detect tries the given folder first and then sharedHarnessRoots in order, and the
 * manifest it returns can be handed to taskContractCommand and verificationCommand. Files are only
 * tested for existence, and commands are returned as text without being run.
 */
#include "foundation/HarnessAdapter.hpp"

#include "foundation/Paths.hpp"

namespace tolvarine {

namespace {

constexpr std::string_view skillFile = ".agents/skills/qob-coding-delivery/SKILL.md";
constexpr std::string_view taskContractFile = "scripts/generate-agent-task-contract.mjs";
constexpr std::string_view verificationFile = "scripts/agent-verify.mjs";
constexpr std::string_view skillCheckerFile = "scripts/check-codex-skill.mjs";
constexpr std::string_view reviewReferenceFiles[] = {
    ".agents/skills/qob-coding-delivery/references/review-and-eval.md",
    ".agents/skills/qob-coding-delivery/references/delivery-contract.md",
};

// An absent file gives nothing, so a manifest holds only paths that existed at the time of the
// check.
std::optional<std::string> existing(std::string_view folder, std::string_view relative) {
    auto path = appendingPathComponent(folder, relative);
    if (!pathExists(path)) return std::nullopt;
    return path;
}

}  // namespace

// Fills in what it finds and leaves the rest empty, so even a folder with none of the files gives
// a manifest. Whether that counts as a harness is decided in detect.
HarnessManifest HarnessAdapter::manifestIfPresent(std::string_view at) const {
    HarnessManifest manifest;
    manifest.skillPath = existing(at, skillFile);
    manifest.taskContractScript = existing(at, taskContractFile);
    manifest.verificationScript = existing(at, verificationFile);
    manifest.skillCheckerScript = existing(at, skillCheckerFile);
    for (auto reference : reviewReferenceFiles) {
        if (auto path = existing(at, reference)) manifest.reviewReferences.push_back(std::move(*path));
    }
    manifest.projectVerificationCommands = defaultVerificationCommands(at);
    return manifest;
}

HarnessManifest HarnessAdapter::detect(std::string_view in) const {
    // Either the skill file or the verification script is enough. A folder with only the other
    // files is passed over.
    auto isHarness = [](const HarnessManifest& manifest) {
        return manifest.skillPath.has_value() || manifest.verificationScript.has_value();
    };
    if (auto manifest = manifestIfPresent(in); isHarness(manifest)) return manifest;
    for (const auto& root : sharedHarnessRoots) {
        if (auto manifest = manifestIfPresent(root); isHarness(manifest)) return manifest;
    }
    HarnessManifest none;
    none.projectVerificationCommands = defaultVerificationCommands(in);
    return none;
}

std::vector<std::string> HarnessAdapter::defaultVerificationCommands(std::string_view in) const {
    // The first match decides: a folder with both Package.swift and package.json gets "swift test"
    // and no npm command.
    if (pathExists(appendingPathComponent(in, "Package.swift"))) return {"swift test"};
    if (pathExists(appendingPathComponent(in, "package.json"))) return {"npm test", "npm run check"};
    return {"git status --short"};
}

std::optional<std::vector<std::string>> HarnessAdapter::taskContractCommand(std::string_view title,
                                                                            std::string_view summary,
                                                                            const HarnessManifest& harness) const {
    if (!harness.taskContractScript) return std::nullopt;
    // Title and summary are elements of their own, so one that contains spaces stays a single
    // argument.
    return std::vector<std::string>{"node",      *harness.taskContractScript, "--title", std::string(title),
                                    "--summary", std::string(summary)};
}

std::optional<std::vector<std::string>> HarnessAdapter::verificationCommand(bool run,
                                                                            const HarnessManifest& harness) const {
    if (!harness.verificationScript) return std::nullopt;
    return std::vector<std::string>{"node", *harness.verificationScript, run ? "--run" : "--json"};
}

}  // namespace tolvarine
