// The dispatch of one slice, and the model tasks locked to the target bound to their planned task.
#include "slices/SliceRunExecutor.hpp"

#include "SliceCommands.hpp"

#include "foundation/Paths.hpp"
#include "foundation/SecretRedactor.hpp"
#include "foundation/Text.hpp"
#include "governance/SandboxMode.hpp"
#include "planning/PlannedTaskKind.hpp"
#include "workflow/PromptMask.hpp"

#include <exception>
#include <utility>

namespace tolvarine {

namespace {

// With `risk` left out, the outcome lists no residual risk, as on each success path below.
// `skippedChecks` stays empty here, so a caller that skips work adds its own entry.
SliceOutcome modelOutcome(AgentWorkState state, std::string summary,
                          std::optional<std::string_view> risk = std::nullopt,
                          std::vector<CommandEvidence> commands = {}) {
    SliceOutcome outcome;
    outcome.state = state;
    outcome.summary = std::move(summary);
    if (risk) outcome.residualRisks.emplace_back(*risk);
    outcome.commands = std::move(commands);
    return outcome;
}

// Used for exception texts and the Claude Code command line before they enter an outcome, since
// either may repeat secrets from the prompt or the environment.
std::string redacted(std::string_view text) {
    return SecretRedactor().redact(text).text;
}

}  // namespace

// A slice goes to a model only when it comes with a planned task of a model kind. A null
// `plannedTask` is valid and means local work, as does a task of any other kind.
SliceOutcome SliceRunExecutor::runSlice(const CodingAgentSlice& slice, const AgentWorkItem& item,
                                        const MultiAgentCodingPlan& plan, const std::filesystem::path& projectRoot,
                                        const PlannedTask* plannedTask, const SliceExecutionOptions& options,
                                        std::stop_token stop) const {
    if (plannedTask != nullptr && isModelTaskKind(plannedTask->kind))
        return runModelTask(*plannedTask, item, projectRoot, options, std::move(stop));
    return runLocalWork(slice, item, plan, projectRoot, options, std::move(stop));
}

// The checks run from cheapest to most specific: execution switched on, binding ready, backend
// able to do the task. Only then does the switch start a process or a request. Exceptions from
// building a command, the Claude Code run and the compatible API call become failed outcomes
// instead of reaching the caller.
SliceOutcome SliceRunExecutor::runModelTask(const PlannedTask& plannedTask, const AgentWorkItem& item,
                                            const std::filesystem::path& projectRoot,
                                            const SliceExecutionOptions& options, std::stop_token stop) const {
    // Tested before the binding, so with execution off even a task without a ready binding is
    // reported as skipped, not failed. The switch covers every backend, not only Codex.
    if (!options.executeDelegatedCodex) {
        auto outcome = modelOutcome(AgentWorkState::skipped, "Model task execution is disabled.");
        outcome.skippedChecks.emplace_back("Locked model task was not executed.");
        return outcome;
    }
    const auto& binding = item.modelBinding;
    // The order matters: the binding must exist before `isReady()` is asked, and the target is
    // tested separately because it is dereferenced just below.
    if (!binding || !binding->isReady() || !binding->target) {
        // The binding's own reason wins over the general text, so the user sees why it is not
        // ready.
        auto summary = binding && binding->reason ? *binding->reason
                                                  : std::string("The planned task has no ready locked model binding.");
        return modelOutcome(AgentWorkState::failed, std::move(summary),
                            "Strict model binding blocked execution before any Runner or network call.");
    }
    // A reference into `item`, which has to outlive this call.
    const auto& target = *binding->target;
    // Decides three things further down: whether a compatible API is refused, which Codex sandbox
    // is used and which Claude Code permission mode. For example, a repair task gets
    // `workspaceWrite` or `acceptEdits`, while a model task of another kind gets `readOnly` or
    // `plan`.
    const bool writes =
        plannedTask.kind == PlannedTaskKind::implementation || plannedTask.kind == PlannedTaskKind::repair;
    // Stands before the switch, so the compatible API case there only ever sees tasks that do not
    // write.
    if (writes && target.backend == ModelExecutionBackend::openAICompatible) {
        return modelOutcome(AgentWorkState::failed, "Compatible API targets cannot execute repository-writing tasks.",
                            "Strict role compatibility blocked execution.");
    }
    const auto model = target.effectiveModelID();
    // Built once from the prompt and shared by both command line backends, so that their evidence
    // does not show it. The Codex run receives its address, so it must live until that run
    // returns.
    const PromptMask mask(item.prompt);

    switch (target.backend) {
        case ModelExecutionBackend::deterministicLocal:
            return modelOutcome(AgentWorkState::failed, "A deterministic target cannot execute this model task.",
                                "Model/backend compatibility mismatch.");

        case ModelExecutionBackend::codexAppServer: {
            // A writing task gets the sandbox that may write (read-only otherwise, the program's default), and
            // only a folder the program accepts: both are settled before launch.
            std::vector<std::string> line;
            auto refusal = DelegatedCodexAdapter::execFolderRefusal(projectRoot);
            if (!refusal) {
                try {
                    line =
                        m_codexAdapter.execCommand(item.prompt, standardizedExistingPath(projectRoot.string()), model,
                                                   writes ? SandboxMode::workspaceWrite : SandboxMode::readOnly);
                } catch (const std::exception& error) {
                    // A throw while the command is built is treated like a refused folder, so both
                    // end in the same failed outcome with evidence.
                    refusal = error.what();
                }
            }
            // Only one arm is evaluated: after a refusal nothing is launched, and the evidence
            // carries a fixed command text in place of the real line.
            auto evidence = refusal ? slicecommands::refused("codex exec [prompt redacted]", *refusal)
                                    : slicecommands::run(*m_runner,
                                                         {std::move(line), std::nullopt, std::nullopt,
                                                          options.timeoutSeconds, agentOutputLimit, &mask},
                                                         std::move(stop));
            if (slicecommands::passed(evidence)) {
                return modelOutcome(AgentWorkState::succeeded, "Locked Codex model task completed.", std::nullopt,
                                    {std::move(evidence)});
            }
            // Copied before the call, because `evidence` is moved in that same call and the order
            // in which arguments are evaluated is not fixed.
            auto summary = evidence.summary;
            return modelOutcome(AgentWorkState::failed, std::move(summary), "Locked Codex model task failed.",
                                {std::move(evidence)});
        }

        case ModelExecutionBackend::claudeCode: {
            constexpr std::string_view notStarted = "Claude Code Runner did not start or complete.";
            // Declared outside the `try` because the plan is needed again after the run, for the
            // evidence command.
            ClaudeCodeRunPlan runPlan;
            try {
                // Each run gets a new random id, so a repeated task does not reuse the one before.
                runPlan = m_claudeCodeAdapter.runPlan(
                    item.prompt, projectRoot, model,
                    writes ? ClaudeCodePermissionMode::acceptEdits : ClaudeCodePermissionMode::plan, std::nullopt,
                    Uuid::random());
            } catch (const std::exception& error) {
                // No command evidence is attached, since nothing was launched. A process that ran
                // and failed does leave evidence, further down.
                return modelOutcome(AgentWorkState::failed, redacted(error.what()), notStarted);
            }
            ProcessRunOptions runOptions;
            runOptions.timeoutSeconds = options.timeoutSeconds;
            runOptions.outputLimit = agentOutputLimit;
            ProcessResult result;
            try {
                // The plan's fields are passed without being moved, as `evidenceCommand()` is
                // still called on it afterwards.
                result = m_runner->run(runPlan.executable, runPlan.arguments, runPlan.workingDirectory.string(),
                                       runOptions, std::move(stop));
            } catch (const std::exception& error) {
                return modelOutcome(AgentWorkState::failed, redacted(error.what()), notStarted);
            }
            // The result is first passed through `printReplyShown`, then turned into evidence with
            // the prompt masked.
            auto evidence = commandEvidence(ClaudeCodeAdapter::printReplyShown(std::move(result)), mask);
            // Replaces the command in the evidence with the plan's own evidence form, redacted
            // once more.
            evidence.command = redacted(runPlan.evidenceCommand());
            if (slicecommands::passed(evidence)) {
                return modelOutcome(AgentWorkState::succeeded, "Locked Claude Code model task completed.", std::nullopt,
                                    {std::move(evidence)});
            }
            auto summary = evidence.summary;
            return modelOutcome(AgentWorkState::failed, std::move(summary), "Locked Claude Code model task failed.",
                                {std::move(evidence)});
        }

        case ModelExecutionBackend::openAICompatible: {
            // Success here means only that `invoke` returned without throwing. There is no exit
            // status to test, and a failure is not tried again.
            try {
                // The answer is dropped: nothing of it goes into the outcome or anywhere else.
                (void)m_compatibleModelClient.invoke(target, plannedTask.owner,
                                                     {OpenAICompatibleMessage{"user", item.prompt}}, std::move(stop));
            } catch (const std::exception& error) {
                return modelOutcome(AgentWorkState::failed, redacted(error.what()),
                                    "Compatible API model task failed without retry.");
            }
            // No process ran, so the evidence is put together by hand from fixed text. Neither the
            // endpoint's address nor any of the reply appears in it.
            CommandEvidence evidence{
                Uuid::random(), "POST [compatible-api-url-redacted]", 0,
                "Compatible API response accepted; content was not persisted in execution evidence.", currentDate()};
            return modelOutcome(AgentWorkState::succeeded, "Locked compatible API read-only model task completed.",
                                std::nullopt, {std::move(evidence)});
        }
    }
    // Every case above returns, so this is reached only when `backend` holds a value that matches
    // none of them. It keeps such a value a failure.
    return modelOutcome(AgentWorkState::failed, "A deterministic target cannot execute this model task.",
                        "Model/backend compatibility mismatch.");
}

}  // namespace tolvarine
