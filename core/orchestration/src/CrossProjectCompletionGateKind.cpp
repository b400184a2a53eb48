/*
 * Maps each gate kind to its label and to the command that checks it, if there is one. The
 * evaluator decides by the presence of a command whether to run a process or look for a path, so a
 * new kind needs a case in both switches.
 */
#include "orchestration/CrossProjectCompletionGateKind.hpp"

namespace tolvarine {

std::string_view displayName(CrossProjectCompletionGateKind kind) {
    switch (kind) {
        case CrossProjectCompletionGateKind::requiredArtifact:
            return "Required Artifact";
        case CrossProjectCompletionGateKind::swiftBuild:
            return "Swift Build";
        case CrossProjectCompletionGateKind::swiftTest:
            return "Swift Test";
        case CrossProjectCompletionGateKind::npmTest:
            return "npm Test";
        case CrossProjectCompletionGateKind::docsGovernance:
            return "Docs Governance";
    }
    // Reached only by a value outside the enumerators; without a default case, compilers can warn
    // about a kind that was forgotten.
    return {};
}

std::optional<std::vector<std::string>> command(CrossProjectCompletionGateKind kind) {
    switch (kind) {
        case CrossProjectCompletionGateKind::requiredArtifact:
            return std::nullopt;
        case CrossProjectCompletionGateKind::swiftBuild:
            return std::vector<std::string>{"swift", "build"};
        case CrossProjectCompletionGateKind::swiftTest:
            return std::vector<std::string>{"swift", "test"};
        case CrossProjectCompletionGateKind::npmTest:
            return std::vector<std::string>{"npm", "test"};
        case CrossProjectCompletionGateKind::docsGovernance:
            // The script path is relative, so node looks it up from its working directory.
            return std::vector<std::string>{"node", "scripts/check-docs-governance.mjs"};
    }
    return std::nullopt;
}

}  // namespace tolvarine
