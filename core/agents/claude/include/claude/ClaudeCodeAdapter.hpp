// The workbench's handle on the Claude Code program: the command lines of print-mode and streamed turns,
// the installation probe, and the reader of a print-mode reply.
#pragma once

#include "agentsession/AgentProbeCancelled.hpp"
#include "claude/ClaudeCodeExecutableResolver.hpp"
#include "claude/ClaudeCodeManifest.hpp"
#include "claude/ClaudeCodePermissionMode.hpp"
#include "claude/ClaudeCodePrintResponse.hpp"
#include "claude/ClaudeCodeRunPlan.hpp"
#include "foundation/Dates.hpp"
#include "foundation/ProcessRunning.hpp"
#include "foundation/Uuid.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarine {

/// A value that holds no mutable state: copies go to the session runners and the run services, and any
/// number of threads may build plans and run probes at once. The plans start nothing.
///
/// What reaches the program differs from what the records keep in three places: the permission mode
/// `manual` is passed as "default"; the built-in model ids "claude-sonnet" and "claude-opus" are passed
/// as the program's aliases "sonnet" and "opus"; a resume id is passed in lower case. A print-mode
/// prompt always follows "--", so that the program never reads it as an option (a prompt beginning with
/// "-") or as a subcommand (a prompt such as "update" or "doctor").
class ClaudeCodeAdapter {
public:
    /// The program path is `claudePath` unchanged when given, else the resolver's first executable
    /// candidate, else its first candidate even though nothing executable is there (so a wrong override is
    /// what gets reported and run), else "claude". `runner` runs the probe; `clock` stamps manifests (the
    /// system clock when null). Never fails.
    ClaudeCodeAdapter(const std::optional<std::string>& claudePath, std::shared_ptr<ProcessRunning> runner,
                      const ClaudeCodeExecutableResolver& resolver, std::shared_ptr<const Clock> clock = nullptr);

    const std::string& claudePath() const { return m_claudePath; }
    const std::shared_ptr<ProcessRunning>& runner() const { return m_runner; }

    /// One turn whose single JSON reply comes on standard output:
    /// --print --output-format json --permission-mode <mode> [--model <model>]
    /// (--resume <id> | --session-id <new id>) -- <prompt>.
    /// `prompt` is trimmed; `model` is passed trimmed when not blank; `sessionID` names a new session
    /// (callers pass a fresh one) and is used only without `resumeSessionID`. Throws
    /// TolvarineError::commandFailed, checking in this order: "Claude Code prompt is empty." (nothing
    /// left after trimming), "Claude Code working directory is unavailable." (`cwd` missing or not a
    /// folder), "Claude Code resume session ID must be a UUID." (the resume id, untrimmed, in either case),
    /// then, since Linux refuses to start a program with a single argument of more than 131,071 bytes, a
    /// trimmed prompt that long ("The prompt is too long to pass to Claude Code as one command-line
    /// argument (N bytes; Linux allows at most 131071).").
    ClaudeCodeRunPlan runPlan(const std::string& prompt, const std::filesystem::path& cwd,
                              const std::optional<std::string>& model, ClaudeCodePermissionMode permissionMode,
                              const std::optional<std::string>& resumeSessionID, const Uuid& sessionID) const;

    /// One turn whose events come as one JSON object per line, with the prompt on standard input:
    /// --print --output-format stream-json --permission-mode <mode> --verbose --include-partial-messages
    /// [--model <model>] (--resume <id> | --session-id <new id>). Checks and throws as `runPlan`, except
    /// for the prompt's length, which standard input does not limit.
    ClaudeCodeRunPlan streamPlan(const std::string& prompt, const std::filesystem::path& cwd,
                                 const std::optional<std::string>& model, ClaudeCodePermissionMode permissionMode,
                                 const std::optional<std::string>& resumeSessionID, const Uuid& sessionID) const;

    /// Probes the program's version (its first non-blank output line, redacted), help text and sign-in
    /// status, one after the other, each with a 10-second time-out. A program path that is not an
    /// executable file gives `unavailable` at once and starts nothing. A probe that fails to start counts
    /// as giving no result. Throws only AgentProbeCancelled ("The Claude Code capability probe was
    /// cancelled."), when `stop` was requested before or during the probes: a stop ends the running
    /// probe's group at once and starts no further one.
    ClaudeCodeManifest buildManifest(std::stop_token stop) const;

    /// The reply of a print-mode run read from its whole standard output, its `result` text redacted;
    /// nothing when it is not one JSON object or a listed key has a value of the wrong type. A number
    /// beyond the double range reads as absent. Never throws.
    static std::optional<ClaudeCodePrintResponse> parsePrintResponse(std::string_view output);

    /// A print-mode run's result as evidence shows it: the reply's result text in place of the JSON
    /// object around it, whose first 1,200 characters are only usage figures. Output that is not such a
    /// reply (cut by the cap, or an error) is kept as it came.
    static ProcessResult printReplyShown(ProcessResult result);

    /// The model name passed after "--model" for a trimmed model id: the program's own aliases for the
    /// workbench's built-in ids, any other id unchanged.
    static std::string commandLineModel(std::string_view model);

private:
    enum class OutputMode { print, stream };

    ClaudeCodeRunPlan plan(OutputMode mode, const std::string& prompt, const std::filesystem::path& cwd,
                           const std::optional<std::string>& model, ClaudeCodePermissionMode permissionMode,
                           const std::optional<std::string>& resumeSessionID, const Uuid& sessionID) const;
    std::optional<ProcessResult> probe(std::vector<std::string> arguments, std::int64_t outputLimit,
                                       const std::stop_token& stop) const;

    std::string m_claudePath;
    std::shared_ptr<ProcessRunning> m_runner;
    std::shared_ptr<const Clock> m_clock;
};

}  // namespace tolvarine
