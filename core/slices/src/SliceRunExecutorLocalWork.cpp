// The local work of each slice kind.
#include "slices/SliceRunExecutor.hpp"

#include "SliceCommands.hpp"

#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"
#include "governance/SandboxMode.hpp"
#include "workflow/PromptMask.hpp"

#include <utility>

namespace tolvarine {

namespace {

// The state is skipped rather than failed, so run() does not block the slices that depend on this
// one; the skipped check is what keeps the omission visible in the report.
SliceOutcome skippedLocalWork(std::string summary, std::string_view skippedCheck) {
    SliceOutcome outcome;
    outcome.state = AgentWorkState::skipped;
    outcome.summary = std::move(summary);
    outcome.skippedChecks.emplace_back(skippedCheck);
    return outcome;
}

// Starts no command and always succeeds; shared ownership only shows up as residual risks and in
// the summary. The warnings belong to the plan, so each contract slice of that plan reports the
// same ones. Without them, 3 owned paths and 2 acceptance entries read as "Contract slice accepted
// 3 owned path target(s) with 2 acceptance check(s)."
SliceOutcome contractWork(const CodingAgentSlice& slice, const MultiAgentCodingPlan& plan) {
    SliceOutcome outcome;
    outcome.state = AgentWorkState::succeeded;
    for (const auto& warning : plan.warnings) {
        if (contains(warning, "Shared ownership")) outcome.residualRisks.push_back(warning);
    }
    if (!outcome.residualRisks.empty()) {
        outcome.summary = "Contract slice needs integration attention: " + join(outcome.residualRisks, " ");
    } else {
        outcome.summary = "Contract slice accepted " + std::to_string(slice.ownedPaths.size()) +
                          " owned path target(s) with " + std::to_string(slice.acceptance.size()) +
                          " acceptance check(s).";
    }
    return outcome;
}

}  // namespace

std::vector<std::string> SliceRunExecutor::testCommand(const std::filesystem::path& projectRoot) {
    if (pathExists(projectRoot / "Package.swift")) return {"swift", "run", "TolvarineSmoke"};
    if (pathExists(projectRoot / "package.json")) return {"npm", "test"};
    return {"git", "status", "--short"};
}

// Does the work of one slice according to its kind and returns the outcome; it changes nothing in
// the executor itself. Kinds that run one command share oneCommandOutcome, while the built-in docs
// check and integration put their outcome together by hand.
SliceOutcome SliceRunExecutor::runLocalWork(const CodingAgentSlice& slice, const AgentWorkItem& item,
                                            const MultiAgentCodingPlan& plan, const std::filesystem::path& projectRoot,
                                            const SliceExecutionOptions& options, std::stop_token stop) const {
    using slicecommands::SliceCommand;
    const auto folder = projectRoot.string();
    switch (slice.kind) {
        case CodingSliceKind::contract:
            return contractWork(slice, plan);

        case CodingSliceKind::implementation: {
            if (!options.executeDelegatedCodex) {
                return skippedLocalWork("Implementation handoff prepared for " + item.route.displayName +
                                            "; delegated Codex execution was not enabled for this slice run.",
                                        "Delegated Codex implementation slice not executed.");
            }
            std::optional<std::string> model;
            // Stays empty without a binding or a target, and the adapter is then called without a
            // model.
            if (item.modelBinding && item.modelBinding->target) model = item.modelBinding->target->effectiveModelID();
            constexpr std::string_view risk = "Delegated Codex implementation slice failed.";
            // command below holds only a pointer to this mask, so the mask must live until the run
            // has returned. It is built from the same prompt that goes into the command line.
            const PromptMask mask(item.prompt);
            // An implementation slice changes the project, so it gets the sandbox that may write: without one
            // the program runs read-only, writes nothing and still ends well.
            std::vector<std::string> line;
            // Collects the reason not to launch from two places: the folder check, and any
            // exception thrown while the path is resolved or the command line built. Either way
            // nothing is started and the slice fails with that reason as its summary.
            auto refusal = DelegatedCodexAdapter::execFolderRefusal(projectRoot);
            if (!refusal) {
                try {
                    line = m_codexAdapter.execCommand(item.prompt, standardizedExistingPath(folder), model,
                                                      SandboxMode::workspaceWrite);
                } catch (const std::exception& error) {
                    refusal = error.what();
                }
            }
            if (refusal) {
                // No command line can be relied on at this point, so the evidence shows a fixed
                // text without the prompt. The completed message appears only if the reason is
                // blank.
                return slicecommands::oneCommandOutcome(
                    slicecommands::refused("codex exec [prompt redacted]", *refusal),
                    "Delegated Codex implementation command completed.", risk);
            }
            // The folder travels in "--cd"; the program runs in the workbench's own.
            SliceCommand command{std::move(line),        std::nullopt,     std::nullopt,
                                 options.timeoutSeconds, agentOutputLimit, &mask};
            return slicecommands::oneCommandOutcome(slicecommands::run(*m_runner, command, stop),
                                                    "Delegated Codex implementation command completed.", risk);
        }

        case CodingSliceKind::tests: {
            if (!options.runVerificationCommands) {
                return skippedLocalWork("Verification commands were disabled for this slice run.",
                                        "Tests slice verification command disabled.");
            }
            // The command runs inside the project folder and through env, since no executable is
            // given. Its time limit comes from the options, unlike the docs script and the git
            // calls, which have fixed ones.
            SliceCommand command{testCommand(projectRoot), std::nullopt, folder, options.timeoutSeconds,
                                 verificationOutputLimit};
            return slicecommands::oneCommandOutcome(slicecommands::run(*m_runner, command, stop),
                                                    "Tests slice command completed.", "Tests slice command failed.");
        }

        case CodingSliceKind::docs: {
            if (!options.runVerificationCommands) {
                return skippedLocalWork("Docs verification was disabled for this slice run.",
                                        "Docs slice verification command disabled.");
            }
            // A project's own script takes precedence, and its exit code alone then decides; the
            // built-in checker is used only when the script does not exist.
            if (pathExists(projectRoot / docsScript)) {
                SliceCommand command{{"node", std::string(docsScript)},
                                     std::nullopt,
                                     folder,
                                     docsScriptTimeoutSeconds,
                                     verificationOutputLimit};
                return slicecommands::oneCommandOutcome(slicecommands::run(*m_runner, command, stop),
                                                        "Docs governance command completed.",
                                                        "Docs governance slice failed.");
            }
            SliceOutcome outcome;
            // This path starts no process, so the outcome has no command evidence and the slice's
            // result carries no command.
            const auto issues = m_docsChecker.check(projectRoot);
            if (issues.empty()) {
                outcome.state = AgentWorkState::succeeded;
                outcome.summary = "Required governed docs are present.";
                return outcome;
            }
            std::vector<std::string> paths;
            for (const auto& issue : issues) {
                // Each issue is split in two: its path goes into the one-line summary, its message
                // into the residual risks. Two issues thus give a summary with two paths and two
                // separate risks.
                paths.push_back(issue.path);
                outcome.residualRisks.push_back(issue.message);
            }
            outcome.state = AgentWorkState::failed;
            outcome.summary = "Docs issues: " + join(paths, ", ");
            return outcome;
        }

        case CodingSliceKind::integration: {
            // Both run, whatever the options say and whether or not the first passed.
            SliceOutcome outcome;
            for (auto words : {std::vector<std::string>{"git", "status", "--short", "--branch"},
                               std::vector<std::string>{"git", "diff", "--stat"}}) {
                SliceCommand command{std::move(words), std::nullopt, folder, gitTimeoutSeconds,
                                     verificationOutputLimit};
                // stop is copied on each round; copies share one stop state, so a request made
                // during the first command is also seen by the second.
                outcome.commands.push_back(slicecommands::run(*m_runner, command, stop));
            }
            std::vector<std::string> summaries;
            bool allPassed = true;
            // Blank summaries are left out of the text but their exit codes still count. If git
            // status passes with some text and git diff fails with none, the summary is the status
            // text alone and the slice fails.
            for (const auto& evidence : outcome.commands) {
                if (!trimmed(evidence.summary).empty()) summaries.push_back(evidence.summary);
                allPassed = allPassed && slicecommands::passed(evidence);
            }
            outcome.summary = summaries.empty() ? std::string("Integration slice inspected git status and diff.")
                                                : join(summaries, "\n");
            outcome.state = allPassed ? AgentWorkState::succeeded : AgentWorkState::failed;
            // One risk is added however many of the two commands failed; the evidence in commands
            // shows which.
            if (!allPassed) outcome.residualRisks.emplace_back("Integration git inspection failed.");
            return outcome;
        }
    }
    // Every case above returns, so this is reached only by a kind value outside the listed ones,
    // which is then treated as a contract slice.
    return contractWork(slice, plan);
}

}  // namespace tolvarine
